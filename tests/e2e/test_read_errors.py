"""A file that is there but cannot be read is an error, never "nothing there":
read errors injected by strace on one path (the settings file, the certificate
folder), and two command hosts saving into one settings file."""

import json
import os
import subprocess
import unittest

import gui_host
from gui_host import IPC, Certificates, Env, encrypt_args, read

CERTS = None
ALICE = ("0a1b", "Alice Martin")  # rsa_ku.p12: an identity
CHOSEN = {"cipherAlgo": "CHACHA20-POLY1305", "pbkdfAlgo": "ARGON2id", "encryptedFileFormat": "zip",
          "myLanguage": "de"}
SAVE_FAILED = {"success": False, "settings": None, "errorKey": "settingsSave"}


def failing(paths, call="openat", when=None):
    """strace making every `call` on `paths` (from the `when`th on, e.g. "2+")
    fail with EIO (a failing disk, a network home); nothing else is touched."""
    args = ["strace", "-f", "-qq", "-o", "/dev/null"]
    for p in paths:
        args += ["-P", str(p)]
    return args + ["-e", f"trace={call}", "-e", f"inject={call}:error=EIO" + (f":when={when}" if when else "")]


class ReadErrorEnv(Env):
    def settings_path(self):
        found = list((self.root / "config").rglob("settings.json"))
        assert len(found) == 1, found
        return found[0]

    def certificate_folder(self):
        found = [p for p in (self.root / "data").rglob("certificates") if p.is_dir()]
        assert len(found) == 1, found
        return found[0]

    def under(self, wrapper, *calls):
        self.wrapper = wrapper
        try:
            return self.run(*calls)
        finally:
            self.wrapper = []

    def import_identity(self):
        answer = self.call("import_p12_certificate", {"filePath": CERTS.path("rsa_ku.p12"), "password": "pw"})
        assert answer["success"], answer
        return answer["certificate"]


class SettingsReadErrorTest(unittest.TestCase):
    def setUp(self):
        self.env = ReadErrorEnv()
        self.src = self.env.file("letter.txt", os.urandom(2000))

    def tearDown(self):
        self.env.close()

    def test_unreadable_settings_stop_encryption_and_saves(self):
        identity = self.env.import_identity()
        self.env.run(self.env.settings(**CHOSEN), ("save_identity", {"certificate": identity}))
        settings = self.env.settings_path()
        before = read(settings)
        stored = json.loads(before)
        earlier_zip = self.env.file("out.zip", b"the user's earlier archive")
        listing = self.env.listing()
        for call in ("openat", "read"):
            with self.subTest(call=call):
                got = self.env.under(
                    failing([settings], call),
                    ("get_settings", {}),
                    ("encrypt_file", encrypt_args(self.src)),
                    ("encrypt_file", encrypt_args(self.src, output=earlier_zip)),
                    ("encrypt_file", encrypt_args(self.src, mode="CERTIFICATE")),
                    self.env.settings(myLanguage="fr"),
                    ("save_identity", {"certificate": identity}),
                    ("save_identity", {"certificate": None}))
                # get_settings never fails; it cannot know more than the defaults.
                self.assertTrue(got[0]["success"], got[0])
                for answer in got[1:4]:
                    self.assertFalse(answer["success"], answer)
                    self.assertEqual(answer["errorKey"], "TAVRIN_ERROR_IO", answer)
                    self.assertIn(str(settings), answer["errorMessage"])
                    self.assertIn("Input/output error", answer["errorMessage"])
                for answer in got[4:]:
                    self.assertEqual(answer, SAVE_FAILED)
                self.assertEqual(read(settings), before)
                self.assertEqual(read(earlier_zip), b"the user's earlier archive")
                self.assertEqual(self.env.listing(), listing)
        # Readable again, the choices are all there and used.
        got = self.env.run(("get_settings", {}), ("encrypt_file", encrypt_args(self.src)))
        self.assertEqual({k: got[0]["settings"][k] for k in stored}, stored)
        self.assertTrue(got[1]["success"], got[1])
        self.assertTrue(got[1]["outputPath"].endswith(".zip"), got[1])

    def test_failed_oversized_save_keeps_a_hand_made_oversized_file(self):
        self.env.run(self.env.settings())
        settings = self.env.settings_path()
        hand_made = json.dumps({"note": "x" * 70000}).encode()
        settings.write_bytes(hand_made)
        answer = self.env.call("save_settings", {"settings": dict(gui_host.DEFAULT_SETTINGS, myLanguage="y" * 70000)})
        self.assertEqual(answer, SAVE_FAILED)
        self.assertEqual(read(settings), hand_made)


class StoreReadErrorTest(unittest.TestCase):
    def setUp(self):
        self.env = ReadErrorEnv()
        self.src = self.env.file("letter.txt", os.urandom(2000))

    def tearDown(self):
        self.env.close()

    def test_an_unreadable_store_is_a_failed_listing_and_keeps_the_identity(self):
        identity = self.env.import_identity()
        self.env.run(self.env.settings(), ("save_identity", {"certificate": identity}))
        folder = self.env.certificate_folder()
        settings = self.env.settings_path()
        before = read(settings)
        listing_failed = {"success": False, "certificates": [], "errorKey": "TAVRIN_ERROR_CERTIFICATE_IMPORT"}
        got = self.env.under(
            failing([folder]),
            ("list_certificates", {}),
            ("list_identity_certificates", {}),
            ("get_settings", {}),
            ("save_identity", {"certificate": identity}),
            ("encrypt_file", encrypt_args(self.src, mode="CERTIFICATE")))
        self.assertEqual(got[0], listing_failed)
        self.assertEqual(got[1], listing_failed)
        for answer in got[2:4]:
            self.assertTrue(answer["success"], answer)
            self.assertEqual(answer["settings"]["myIdSerialNumber"], ALICE[0])
        self.assertEqual(json.loads(read(settings)), json.loads(before))
        self.assertFalse(got[4]["success"], got[4])
        self.assertEqual(got[4]["errorKey"], "TAVRIN_ERROR_IO", got[4])
        self.assertIn(str(folder), got[4]["errorMessage"])

        # Nor is a store whose folder could not be read taken for one without
        # keys: an import then makes no new store id (nor key-encryption key).
        store_id = read(folder / ".store-id")
        answer = self.env.under(failing([folder, folder / ".store-id"]),
                                ("import_p12_certificate", {"filePath": CERTS.path("other_key.p12"), "password": "pw"}))
        self.assertFalse(answer[0]["success"], answer)
        self.assertEqual(read(folder / ".store-id"), store_id)
        self.assertEqual(len(self.env.call("list_identity_certificates")["certificates"]), 1)


class DocumentReadErrorTest(unittest.TestCase):
    def setUp(self):
        self.env = ReadErrorEnv()

    def tearDown(self):
        self.env.close()

    def test_a_document_that_cannot_be_read_is_an_io_error(self):
        small = self.env.file("small.txt", os.urandom(2000))
        large = self.env.file("large.bin", os.urandom(4 * 1024 * 1024))
        made = self.env.run(("encrypt_file", encrypt_args(small)), ("encrypt_file", encrypt_args(large)))
        for answer in made:
            self.assertTrue(answer["success"], answer)
            doc = answer["outputPath"]
            for call in ("openat", "read"):
                with self.subTest(document=doc, call=call):
                    got = self.env.under(failing([doc], call), gui_host.decrypt_call(doc, answer["password"]))[0]
                    self.assertFalse(got["success"], got)
                    self.assertEqual(got["errorKey"], "TAVRIN_ERROR_IO", got)

    def test_a_zip_that_cannot_be_read_is_an_io_error(self):
        self.env.run(self.env.settings(encryptedFileFormat="zip"))
        made = self.env.call("encrypt_file", encrypt_args(self.env.file("small.txt", os.urandom(2000))))
        archive = made["outputPath"]
        # The archive's records, then its entry's data.
        for when in (None, "3+"):
            with self.subTest(when=when):
                got = self.env.under(failing([archive], "pread64", when),
                                     gui_host.decrypt_call(archive, made["password"]))
                self.assertFalse(got[0]["success"], got[0])
                self.assertEqual(got[0]["errorKey"], "TAVRIN_ERROR_IO", got[0])
                self.assertIn("Input/output error", got[0]["errorMessage"])
        # get_file_info rejects with its text: the reading failure, not "Invalid ZIP file".
        for call in ("pread64", "read"):
            with self.subTest(info=call):
                self.env.wrapper = failing([archive], call)
                try:
                    error = self.env.reject("get_file_info", {"filePath": str(archive)})
                finally:
                    self.env.wrapper = []
                self.assertIn("I/O error: Input/output error", error)


def named(path):
    return ("decrypt_file_with_certificate", {"filePath": str(path), "certificateSerialNumber": ALICE[0],
                                              "certificateCommonName": ALICE[1], "certificatePassword": None,
                                              "outputPath": None})


def any_identity(path):
    return ("decrypt_file_with_any_certificate", {"filePath": str(path), "p12Password": None, "outputPath": None})


class CertificateReadErrorTest(unittest.TestCase):
    """A store file that fails to read while a document is opened with an
    identity is an I/O error naming that file, never a wrong or missing key."""

    def setUp(self):
        self.env = ReadErrorEnv()

    def tearDown(self):
        self.env.close()

    def test_a_store_file_that_cannot_be_read_is_an_io_error(self):
        identity = self.env.import_identity()
        src = self.env.file("letter.txt", os.urandom(2000))
        _, _, made = self.env.run(self.env.settings(), ("save_identity", {"certificate": identity}),
                                  ("encrypt_file", encrypt_args(src, mode="CERTIFICATE")))
        self.assertTrue(made["success"], made)
        doc = made["outputPath"]
        folder = self.env.certificate_folder()
        (key,) = folder.glob("*.key")
        cases = [
            # The listing reads the key; the later read, at the unwrapping, fails.
            (key, "openat", "2+"),
            (key, "read", "2+"),
            (folder / ".store-id", "openat", None),
            (folder / ".store-id", "read", "2+"),
        ]
        for path, call, when in cases:
            with self.subTest(file=path.name, call=call, when=when):
                got = self.env.under(failing([path], call, when), named(doc), any_identity(doc))
                for answer in got:
                    self.assertFalse(answer["success"], answer)
                    self.assertEqual(answer["errorKey"], "TAVRIN_ERROR_IO", answer)
                    self.assertIn(str(path), answer["errorMessage"])
        self.assertTrue(self.env.call(*named(doc))["success"])


class ConsoleReasonTest(unittest.TestCase):
    """A chunked decryption whose threads cannot start (as when memory for
    their stacks runs out) ends with a reason, or runs without them."""

    def setUp(self):
        self.env = ReadErrorEnv()

    def tearDown(self):
        self.env.close()

    def test_a_failure_to_start_threads_keeps_its_reason(self):
        plain = os.urandom(4 * 1024 * 1024 + 5)
        src = self.env.file("big.bin", plain)
        doc = self.env.home / "big.cry"
        made = self.env.vault("encrypt", "-i", str(src), "-o", str(doc), "-p", "pw", "--kdf", "pbkdf2")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.env.wrapper = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=clone3",
                            "-e", "inject=clone3:error=EAGAIN"]
        try:
            out = self.env.vault("decrypt", "-i", str(doc), "-o", str(self.env.home / "out.bin"), "-p", "pw")
        finally:
            self.env.wrapper = []
        if out.returncode == 0:
            self.assertEqual(read(self.env.home / "out.bin"), plain)
        else:
            self.assertNotIn(b'Io("")', out.stderr)
            self.assertIn(b"os error 11", out.stderr)


class Host:
    """A command host kept running, fed one call at a time."""

    def __init__(self, env):
        self.proc = subprocess.Popen([str(IPC), "--script", "/dev/stdin"], env=env.vars, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def call(self, name, args):
        self.proc.stdin.write(f"{name} {json.dumps(args)}\n")
        self.proc.stdin.flush()
        line = json.loads(self.proc.stdout.readline())
        assert line["ok"], line
        return line["value"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=120)
        self.proc.stdout.close()


class TwoWindowsTest(unittest.TestCase):
    def setUp(self):
        self.env = ReadErrorEnv()

    def tearDown(self):
        self.env.close()

    def test_a_save_keeps_what_the_other_window_saved(self):
        identity = self.env.import_identity()
        self.env.run(self.env.settings())
        b = Host(self.env)
        a = Host(self.env)
        try:
            self.assertEqual(b.call("get_settings", {})["settings"]["myLanguage"], "en")  # B has loaded
            self.assertTrue(a.call("save_settings", {"settings": dict(gui_host.DEFAULT_SETTINGS, **CHOSEN)})["success"])
            reply = b.call("save_identity", {"certificate": identity})
            # B's reply is the file as it is now, for the page's follow-up save.
            self.assertTrue(reply["success"], reply)
            for k, v in CHOSEN.items():
                self.assertEqual(reply["settings"][k], v, k)
            self.assertEqual(reply["settings"]["myIdSerialNumber"], ALICE[0])
            # And A's next save of its own keys keeps B's identity.
            self.assertTrue(a.call("save_settings", {"settings": dict(gui_host.DEFAULT_SETTINGS, **CHOSEN)})["success"])
        finally:
            a.close()
            b.close()
        stored = json.loads(read(self.env.settings_path()))
        for k, v in CHOSEN.items():
            self.assertEqual(stored[k], v, k)
        self.assertEqual(stored["myIdSerialNumber"], ALICE[0])
        self.assertEqual(stored["myIdCommonName"], ALICE[1])


def setUpModule():
    global CERTS
    CERTS = Certificates()


def tearDownModule():
    CERTS.close()


if __name__ == "__main__":
    gui_host.main()
