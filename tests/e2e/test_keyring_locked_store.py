"""The certificate store against a keyring as desktops have it: locked (its
unlock prompt dismissed or accepted, answered on a private X display), a
store id or key-encryption entry gone or damaged, no keyring service at all.
Whatever happens, the key-encryption secret stays the one there was and no
identity loses its key. Runs in a D-Bus session and gnome-keyring of its own,
since it locks the keyring."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from service_user import ServiceTestCase, ServiceUser, in_private_session, plant_saved, stored_token  # noqa: E402

in_private_session(__file__)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures" / "keyring"))
import gui_host  # noqa: E402
from gui_host import Certificates, Env, encrypt_args  # noqa: E402
from keyring_lock import lock, unlock  # noqa: E402
from keyring_prompt import PromptAnswerer, prompt_display  # noqa: E402

CERTS = None
KEK_SERVICE = "org.corvalen.dovez/certificate-keys"
ALICE = ("0a1b", "Alice Martin")  # rsa_ku.p12
OTHER = ("0b05", "Other Key")  # other_key.p12
LOCKED = "TAVRIN_ERROR_KEYRING_LOCKED"
DAMAGED = "TAVRIN_ERROR_CERTIFICATE_KEY_STORE_DAMAGED"
UNAVAILABLE = "TAVRIN_ERROR_KEYRING_UNAVAILABLE"


def kek_entries():
    """(account, secret) of every key-encryption entry; the keyring unlocked."""
    out = subprocess.run(["secret-tool", "search", "--all", "service", KEK_SERVICE], capture_output=True, text=True,
                         timeout=30)
    entries, account, secret = [], None, None
    for line in out.stdout.splitlines() + out.stderr.splitlines():
        if line.startswith("secret = "):
            secret = line[len("secret = "):]
        elif line.startswith("attribute.account = "):
            account = line[len("attribute.account = "):]
        if account is not None and secret is not None:
            entries.append((account, secret))
            account = secret = None
    return sorted(entries)


def serials(listing):
    return [c["serialNumber"] for c in listing["certificates"]]


class LockedKeyringStoreTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.store = self.env.root / "data" / "org.corvalen.dovez" / "certificates"

    def tearDown(self):
        unlock()
        for account, _ in kek_entries():
            subprocess.run(["secret-tool", "clear", "service", KEK_SERVICE, "account", account], check=False)
        self.env.close()

    def import_p12(self, name):
        return self.env.call("import_p12_certificate", {"filePath": CERTS.path(name), "password": "pw"})

    def with_alice(self):
        """Alice imported with the keyring unlocked; the key-encryption entries then."""
        self.assertTrue(self.import_p12("rsa_ku.p12")["success"])
        entries = kek_entries()
        self.assertEqual(len(entries), 1)
        return entries

    def key_files(self):
        return sorted(p.name for p in self.store.glob("*.key"))

    def test_import_with_the_prompt_dismissed_or_accepted(self):
        before = self.with_alice()
        for answers, expected_key in (([False, True], LOCKED), ([True], None)):
            with self.subTest(answers=answers):
                lock()
                with PromptAnswerer(answers) as prompts:
                    answer = self.import_p12("other_key.p12")
                self.assertEqual(answer["errorKey"], expected_key, answer)
                self.assertEqual(answer["success"], expected_key is None)
                # One prompt: a dismissed one is not followed by a second.
                self.assertEqual(prompts.seen, 1)
                unlock()
                self.assertEqual(kek_entries(), before)
                listed = self.env.call("list_identity_certificates")
                self.assertTrue(listed["success"], listed)
                self.assertEqual(serials(listed), ["0a1b"] if expected_key else ["0a1b", "0b05"])
        self.assertEqual(len(self.key_files()), 2)

    def test_locked_listing_marks_the_identity_and_asks_nothing(self):
        self.with_alice()
        lock()
        with PromptAnswerer([]) as prompts:
            listed = self.env.call("list_identity_certificates")
            recipients = self.env.call("list_certificates")
        self.assertEqual(prompts.seen, 0)
        self.assertTrue(listed["success"], listed)
        self.assertEqual(serials(listed), ["0a1b"])
        self.assertIs(listed["certificates"][0].get("keyLocked"), True)
        self.assertNotIn("keyLocked", recipients["certificates"][0])
        unlock()
        self.assertNotIn("keyLocked", self.env.call("list_identity_certificates")["certificates"][0])

    def encrypted_for_alice_and_other(self):
        self.with_alice()
        self.assertTrue(self.import_p12("other_key.p12")["success"])
        self.env.file("plain.txt", b"locked keyring", self.env.home / "src")
        recipient = {"recipientSerialNumber": OTHER[0], "recipientCommonName": OTHER[1]}
        _, done = self.env.run(
            self.env.settings(myIdSerialNumber=ALICE[0], myIdCommonName=ALICE[1]),
            ("encrypt_file", encrypt_args(self.env.home / "src/plain.txt", mode="CERTIFICATE", params=recipient)))
        self.assertTrue(done["success"], done)
        return done["outputPath"]

    def test_decryption_asks_once_or_says_locked(self):
        document = self.encrypted_for_alice_and_other()
        before = kek_entries()
        out = self.env.home / "out"
        out.mkdir()
        for accept in (False, True):
            with self.subTest(accept=accept):
                lock()
                with PromptAnswerer([accept]) as prompts:
                    answer = self.env.call("decrypt_file_with_any_certificate",
                                           {"filePath": document, "p12Password": None,
                                            "outputPath": str(out / f"plain-{accept}.txt")})
                # Two identities to try, one prompt.
                self.assertEqual(prompts.seen, 1)
                self.assertEqual(answer["success"], accept, answer)
                if accept:
                    self.assertEqual((out / "plain-True.txt").read_bytes(), b"locked keyring")
                else:
                    self.assertEqual(answer["errorKey"], LOCKED)
                    self.assertFalse((out / "plain-False.txt").exists())
                unlock()
        self.assertEqual(kek_entries(), before)

    def test_encryption_never_goes_on_without_a_sender_it_could_not_check(self):
        self.with_alice()
        self.assertTrue(self.import_p12("other_key.p12")["success"])
        before = kek_entries()
        self.env.file("plain.txt", b"sender", self.env.home / "src")
        recipient = {"recipientSerialNumber": OTHER[0], "recipientCommonName": OTHER[1]}
        # Even a user who allows documents without a sender's copy gets none
        # made because the keyring was locked.
        self.env.call(*self.env.settings(myIdSerialNumber=ALICE[0], myIdCommonName=ALICE[1],
                                         allowEncryptionWithoutSenderCert=True))
        for accept in (False, True):
            with self.subTest(accept=accept):
                lock()
                with PromptAnswerer([accept]) as prompts:
                    answer = self.env.call("encrypt_file", encrypt_args(
                        self.env.home / "src/plain.txt", mode="CERTIFICATE", params=recipient,
                        output=self.env.home / f"out-{accept}.cry"))
                self.assertEqual(prompts.seen, 1)
                self.assertEqual(answer["success"], accept, answer)
                if not accept:
                    self.assertEqual(answer["errorKey"], LOCKED)
                    self.assertFalse((self.env.home / "out-False.cry").exists())
                unlock()
        info = self.env.call("decrypt_file_with_certificate", {
            "filePath": str(self.env.home / "out-True.cry"), "certificateSerialNumber": ALICE[0],
            "certificateCommonName": ALICE[1], "certificatePassword": None,
            "outputPath": str(self.env.home / "back.txt")})
        self.assertTrue(info["success"], info)  # the sender's own copy is there
        self.assertEqual(kek_entries(), before)

    def test_store_id_or_entry_missing_or_damaged_is_an_error_not_a_new_key(self):
        before = self.with_alice()
        keys = self.key_files()
        store_id = (self.store / ".store-id").read_bytes()
        account = before[0][0]
        cases = [
            ("store id removed", lambda: (self.store / ".store-id").unlink()),
            ("store id damaged", lambda: (self.store / ".store-id").write_bytes(b"not an id\n")),
            ("entry of the wrong length", lambda: subprocess.run(
                ["secret-tool", "store", "--label=x", "service", KEK_SERVICE, "account", account],
                input=b"c2hvcnQ=", check=True)),
            ("entry not base64", lambda: subprocess.run(
                ["secret-tool", "store", "--label=x", "service", KEK_SERVICE, "account", account],
                input=b"%%%%", check=True)),
            ("entry removed", lambda: subprocess.run(
                ["secret-tool", "clear", "service", KEK_SERVICE, "account", account], check=True)),
        ]
        for name, damage in cases:
            with self.subTest(name):
                damage()
                entries, id_file = kek_entries(), (self.store / ".store-id")
                id_before = id_file.read_bytes() if id_file.exists() else None
                imported, listed = self.env.run(
                    ("import_p12_certificate", {"filePath": CERTS.path("other_key.p12"), "password": "pw"}),
                    ("list_identity_certificates", {}))
                self.assertEqual(imported["errorKey"], DAMAGED, imported)
                self.assertEqual((listed["success"], listed["errorKey"], listed["certificates"]),
                                 (False, DAMAGED, []))
                # Nothing was made or replaced.
                self.assertEqual(kek_entries(), entries)
                self.assertEqual(id_file.read_bytes() if id_file.exists() else None, id_before)
                self.assertEqual(self.key_files(), keys)
                # Put back as it was: Alice's key opens again.
                (self.store / ".store-id").write_bytes(store_id)
                subprocess.run(["secret-tool", "store", "--label=x", "service", KEK_SERVICE, "account", account],
                               input=before[0][1].encode(), check=True)
                self.assertEqual(serials(self.env.call("list_identity_certificates")), ["0a1b"])

    def test_no_keyring_service(self):
        before = self.with_alice()
        self.env.vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + str(self.env.root / "no-bus")
        imported, listed, decrypted = self.env.run(
            ("import_p12_certificate", {"filePath": CERTS.path("other_key.p12"), "password": "pw"}),
            ("list_identity_certificates", {}),
            ("decrypt_file_with_any_certificate", {"filePath": str(self.env.file("x.cry", b"{}")),
                                                   "p12Password": None, "outputPath": None}))
        self.assertEqual(imported["errorKey"], UNAVAILABLE, imported)
        self.assertEqual((listed["success"], listed["errorKey"]), (False, UNAVAILABLE))
        self.assertFalse(decrypted["success"])
        self.env.vars["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self.assertEqual(kek_entries(), before)
        self.assertEqual(serials(self.env.call("list_identity_certificates")), ["0a1b"])


class SignInWithLockedKeyringTest(ServiceTestCase):
    """Sign-in, automatic sign-in and sign-out say what the keyring did."""

    ALICE = {"email": "alice@example.com", "password": "Secret-Pass-1", "username": "alice"}

    def setUp(self):
        self.svc.set_script({"accounts": [self.ALICE]})
        self.user = ServiceUser(self.svc, prefix="keyring-sign-in-")
        self.user.values(("logout", {}), ("clear_stored_credentials", {}))

    def tearDown(self):
        unlock()
        self.user.values(("logout", {}), ("clear_stored_credentials", {}))
        self.user.close()

    def test_sign_in_with_the_prompt_dismissed_then_accepted(self):
        login = ("login", {"email": self.ALICE["email"], "password": self.ALICE["password"]})
        for accept, expected in ((False, {"success": False, "user": None, "errorKey": LOCKED}), (True, None)):
            with self.subTest(accept=accept):
                lock()
                with PromptAnswerer([accept]) as prompts:
                    answer = self.user.value(*login)
                self.assertEqual(prompts.seen, 1)
                if expected:
                    self.assertEqual(answer, expected)
                    unlock()
                    self.assertIsNone(stored_token())
                else:
                    self.assertTrue(answer["success"], answer)
                    self.assertTrue(stored_token())
        # Signed in: a sign-out while locked says so and keeps the session.
        lock()
        with PromptAnswerer([]) as prompts:
            self.assertEqual(self.user.value("logout"), {"success": False, "errorKey": LOCKED})
        self.assertEqual(prompts.seen, 0)
        unlock()
        self.assertTrue(stored_token())

    def test_automatic_sign_in_says_the_keyring_is_locked_or_absent(self):
        plant_saved("user-email", self.ALICE["email"])
        plant_saved("user-password", self.ALICE["password"])
        lock()
        with PromptAnswerer([]) as prompts:
            self.assertEqual(self.user.value("auto_login"), {"success": False, "user": None, "errorKey": LOCKED})
        self.assertEqual(prompts.seen, 0)
        unlock()
        self.user.vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + str(self.user.root / "no-bus")
        self.assertEqual(self.user.value("auto_login"), {"success": False, "user": None, "errorKey": UNAVAILABLE})
        self.user.vars["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self.assertTrue(self.user.value("auto_login")["success"])


if __name__ == "__main__":
    CERTS = Certificates()
    try:
        with prompt_display():
            gui_host.main()
    finally:
        CERTS.close()
