"""An identity keeps opening what was made for it: after its certificate has
expired (the clock moved three days past its end with libfaketime), and
whatever value the keyring holds for the key-encryption entry (a wrong value
is "damaged", never "no identities", and nothing is written under it). Runs
in a D-Bus session and gnome-keyring of its own."""

import base64
import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from service_user import in_private_session  # noqa: E402

in_private_session(__file__)

import gui_host  # noqa: E402
from gui_host import Certificates, Env, encrypt_args  # noqa: E402

CERTS = None
KEK_SERVICE = "org.corvalen.dovez/certificate-keys"
DAMAGED = "TAVRIN_ERROR_CERTIFICATE_KEY_STORE_DAMAGED"
EXPIRED = "TAVRIN_ERROR_CERTIFICATE_EXPIRED"
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
OTHER = ("0b05", "Other Key")  # other_key.p12


def short_lived(folder, name, cn):
    """A certificate (DER) and PKCS#12 (password "pw") that end in two days."""
    key, pem = folder / f"{name}.key.pem", folder / f"{name}.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(pem),
                    "-days", "2", "-subj", f"/CN={cn}", "-addext", "keyUsage=keyEncipherment"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-in", str(pem), "-outform", "DER", "-out", str(folder / f"{name}.der")],
                   check=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(pem), "-passout", "pass:pw",
                    "-out", str(folder / f"{name}.p12")], check=True)
    return str(folder / f"{name}.p12"), str(folder / f"{name}.der")


def kek_entry(account):
    out = subprocess.run(["secret-tool", "lookup", "service", KEK_SERVICE, "account", account], capture_output=True,
                         timeout=30)
    return out.stdout


def store_kek(account, value):
    subprocess.run(["secret-tool", "store", "--label=x", "service", KEK_SERVICE, "account", account],
                   input=value, check=True, timeout=30)


def second_collection_with(account, value):
    """A second, unlocked collection holding its own value of the entry, as a
    second keyring on the desktop would; its path."""
    import dbus
    bus = dbus.SessionBus()
    obj = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
    _, session = dbus.Interface(obj, "org.freedesktop.Secret.Service").OpenSession("plain", dbus.String("", variant_level=1))
    internal = dbus.Interface(obj, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")
    path = internal.CreateWithMasterPassword({"org.freedesktop.Secret.Collection.Label": "second"},
                                             (session, dbus.ByteArray(b""), dbus.ByteArray(b"second"), "text/plain"))
    collection = dbus.Interface(bus.get_object("org.freedesktop.secrets", path), "org.freedesktop.Secret.Collection")
    attributes = dbus.Dictionary({"service": KEK_SERVICE, "account": account}, signature="ss")
    collection.CreateItem({"org.freedesktop.Secret.Item.Label": "x", "org.freedesktop.Secret.Item.Attributes": attributes},
                          (session, dbus.ByteArray(b""), dbus.ByteArray(value), "text/plain"), True)
    return collection


class Lifetime(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.store = self.env.root / "data" / "org.corvalen.dovez" / "certificates"

    def tearDown(self):
        subprocess.run(["secret-tool", "clear", "service", KEK_SERVICE], check=False)
        self.env.close()

    def later(self, days=3):
        """The program's wall clock moved `days` on; its monotonic clock left alone."""
        self.env.vars.update(LD_PRELOAD=FAKETIME, FAKETIME=f"+{days}d", FAKETIME_DONT_FAKE_MONOTONIC="1",
                             FAKETIME_NO_CACHE="1")

    def now(self):
        for name in ("LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC", "FAKETIME_NO_CACHE"):
            self.env.vars.pop(name, None)

    def import_p12(self, path):
        return self.env.call("import_p12_certificate", {"filePath": path, "password": "pw"})

    def encrypt(self, name, recipient=None, **settings):
        params = {"recipientSerialNumber": recipient[0], "recipientCommonName": recipient[1]} if recipient else None
        _, done = self.env.run(self.env.settings(**settings), ("encrypt_file", encrypt_args(
            self.env.home / "plain.txt", mode="CERTIFICATE", params=params, output=self.env.home / name)))
        return done

    def decrypt_both(self, document, identity):
        out = self.env.home / "out"
        out.mkdir(exist_ok=True)
        for f in out.iterdir():
            f.unlink()
        return self.env.run(
            ("decrypt_file_with_any_certificate", {"filePath": document, "p12Password": None,
                                                   "outputPath": str(out / "any.txt")}),
            ("decrypt_file_with_certificate", {"filePath": document, "certificateSerialNumber": identity[0],
                                               "certificateCommonName": identity[1], "certificatePassword": "pw",
                                               "outputPath": str(out / "named.txt")}))

    def test_expired_identity_still_opens_its_documents(self):
        folder = self.env.root / "certs"
        folder.mkdir()
        p12, _ = short_lived(folder, "short", "Short Lived")
        _, recipient_der = short_lived(folder, "peer", "Short Peer")
        imported = self.import_p12(p12)
        self.assertTrue(imported["success"], imported)
        me = (imported["certificate"]["serialNumber"], "Short Lived")
        self.assertTrue(self.env.call("import_certificate", {"filePath": recipient_der})["success"])
        peer = next((c["serialNumber"], c["commonName"]) for c in self.env.call("list_certificates")["certificates"]
                    if c["commonName"] == "Short Peer")
        self.env.file("plain.txt", b"made while it was valid")
        done = self.encrypt("for-me.cry", recipient=me)
        self.assertTrue(done["success"], done)
        document = done["outputPath"]
        self.assertTrue(self.encrypt("to-peer.cry", recipient=peer)["success"])

        self.later()
        for answer in self.decrypt_both(document, me):
            self.assertTrue(answer["success"], answer)
        self.assertEqual({p.read_bytes() for p in (self.env.home / "out").iterdir()}, {b"made while it was valid"})
        # Not offered as one's own identity any more, nor as a recipient.
        listed = self.env.call("list_identity_certificates")
        self.assertEqual((listed["success"], listed["certificates"]), (True, []))
        # Nothing new is made for it or with it, and the answer says why.
        cases = [("recipient", dict(recipient=me), "recipientCertificateExpired"),
                 ("peer", dict(recipient=peer), "recipientCertificateExpired"),
                 ("sender", dict(myIdSerialNumber=me[0], myIdCommonName=me[1]), "senderCertificateExpired"),
                 ("sender required", dict(recipient=(OTHER[0], "Nobody"), myIdSerialNumber=me[0],
                                          myIdCommonName=me[1]), "senderCertificateExpired")]
        for name, args, key in cases:
            with self.subTest(name):
                done = self.encrypt(f"{name}.cry", **args)
                self.assertEqual((done["success"], done["errorKey"]), (False, key), done)
        # Imported again: said expired, and it still opens.
        again = self.import_p12(p12)
        self.assertEqual((again["success"], again["errorKey"]), (False, EXPIRED))
        self.assertTrue(all(a["success"] for a in self.decrypt_both(document, me)))

    def test_expired_pkcs12_is_kept_with_its_key(self):
        folder = self.env.root / "certs"
        folder.mkdir()
        p12, der = short_lived(folder, "short", "Short Lived")
        self.assertTrue(self.import_p12(p12)["success"])
        me = next((c["serialNumber"], c["commonName"])
                  for c in self.env.call("list_identity_certificates")["certificates"])
        self.env.file("plain.txt", b"kept")
        document = self.encrypt("for-me.cry", recipient=me)["outputPath"]
        # A store that never saw the identity before it expired.
        for f in self.store.iterdir():
            f.unlink()
        subprocess.run(["secret-tool", "clear", "service", KEK_SERVICE], check=True)
        self.later()
        answer = self.import_p12(p12)
        self.assertEqual((answer["success"], answer["errorKey"]), (False, EXPIRED))
        self.assertEqual(len(list(self.store.glob("*.key"))), 1)
        self.assertTrue(all(a["success"] for a in self.decrypt_both(document, me)))
        # A recipient's expired certificate is not added.
        ders = sorted(self.store.glob("*.der"))
        self.assertEqual(self.env.call("import_certificate", {"filePath": der})["errorKey"], EXPIRED)
        self.assertEqual(sorted(self.store.glob("*.der")), ders)

    def test_a_wrong_key_encryption_value_is_damage_and_nothing_is_written(self):
        self.now()
        for name in ("rsa_ku.p12", "other_key.p12"):
            self.assertTrue(self.import_p12(CERTS.path(name))["success"])
        account = (self.store / ".store-id").read_text()
        right = kek_entry(account)
        self.assertTrue(right)
        self.env.file("plain.txt", b"under the right key")
        document = self.encrypt("doc.cry", recipient=OTHER)["outputPath"]
        files = sorted(p.name for p in self.store.iterdir())

        # An older keyring backup, or a folder copied from another account.
        store_kek(account, base64.b64encode(os.urandom(32)))
        listed, imported, recipients, decrypted = self.env.run(
            ("list_identity_certificates", {}),
            ("import_p12_certificate", {"filePath": CERTS.path("keyenc.p12"), "password": "pw"}),
            ("list_certificates", {}),
            ("decrypt_file_with_any_certificate", {"filePath": document, "p12Password": None,
                                                   "outputPath": str(self.env.home / "x.txt")}))
        self.assertEqual((listed["success"], listed["errorKey"], listed["certificates"]), (False, DAMAGED, []))
        self.assertEqual((imported["success"], imported["errorKey"]), (False, DAMAGED))
        self.assertEqual((decrypted["success"], decrypted["errorKey"]), (False, DAMAGED), decrypted)
        # What needs no private key goes on.
        self.assertTrue(recipients["success"])
        self.assertEqual(len(recipients["certificates"]), 2)
        self.assertEqual(sorted(p.name for p in self.store.iterdir()), files)

        # The right value back: both identities return and the document opens.
        store_kek(account, right)
        listed = self.env.call("list_identity_certificates")
        self.assertEqual(len(listed["certificates"]), 2, listed)
        self.assertTrue(self.env.call("decrypt_file_with_any_certificate", {
            "filePath": document, "p12Password": None, "outputPath": str(self.env.home / "y.txt")})["success"])
        self.assertEqual((self.env.home / "y.txt").read_bytes(), b"under the right key")

        # A second keyring with another value: the one that opens the keys is used.
        second = second_collection_with(account, base64.b64encode(os.urandom(32)))
        try:
            listed = self.env.call("list_identity_certificates")
            self.assertEqual((listed["success"], len(listed["certificates"])), (True, 2), listed)
            imported = self.import_p12(CERTS.path("keyenc.p12"))
            self.assertTrue(imported["success"], imported)
        finally:
            second.Delete()
        self.assertEqual(len(self.env.call("list_identity_certificates")["certificates"]), 3)


if __name__ == "__main__":
    CERTS = Certificates()
    try:
        gui_host.main()
    finally:
        CERTS.close()
