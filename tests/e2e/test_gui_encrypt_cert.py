"""encrypt_file in certificate mode: the content key wrapped for the sender's
identity and/or a recipient, checked with the openssl tool."""

import datetime
import os
import time

import gui_host
from gui_host import Certificates, Env, cryref, encrypt_args, failure, read
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import BestAvailableEncryption, pkcs12
from cryptography.x509.oid import NameOID

CERTS = None
ALICE = ("0a1b", "Alice Martin")  # rsa_ku: identity, key rsa1
OTHER = ("0b05", "Other Key")  # other_key: recipient, key rsa2


def short_lived_identity(path, seconds):
    """A PKCS#12 identity (password "pw") whose certificate ends `seconds`
    from now; gives the end as a UTC time."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Brief")])
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    end = now + datetime.timedelta(seconds=seconds)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(0x5e5).not_valid_before(now - datetime.timedelta(minutes=1)).not_valid_after(end)
            .sign(key, hashes.SHA256()))
    path.write_bytes(pkcs12.serialize_key_and_certificates(b"brief", key, cert, None, BestAvailableEncryption(b"pw")))
    return end


def params(serial, cn):
    return {"recipientSerialNumber": serial, "recipientCommonName": cn}


class CertificateEncryptTest(gui_host.unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.src = self.env.file("letter.txt", os.urandom(3000))

    def tearDown(self):
        self.env.close()

    def import_identity(self, name="rsa_ku.p12"):
        answer = self.env.call("import_p12_certificate", {"filePath": CERTS.path(name), "password": "pw"})
        self.assertTrue(answer["success"], answer)
        return answer["certificate"]

    def import_recipient(self, name="other_key.der"):
        answer = self.env.call("import_certificate", {"filePath": CERTS.path(name)})
        self.assertTrue(answer["success"], answer)

    def encrypt(self, params_value=None, allow=False):
        _, answer = self.env.run(self.env.settings(allowEncryptionWithoutSenderCert=allow),
                                 ("encrypt_file", encrypt_args(self.src, mode="CERTIFICATE", params=params_value)))
        return answer

    def opened_document(self, answer):
        self.assertTrue(answer["success"], answer)
        self.assertEqual(answer["password"], "")
        doc, _, _ = cryref.split(read(answer["outputPath"]))
        self.assertEqual(list(doc), ["cipherAlgo", "content", "encryptionMode", "fileName", "kewc", "keyNonce",
                                     "keyTag", "streamingMode", "version"])
        self.assertEqual(doc["encryptionMode"], "CERTIFICATE")
        self.assertEqual(list(doc["kewc"]), ["me", "recipient"])
        return doc

    def content_key(self, doc, wrapped, key_file):
        key = CERTS.rsa_unwrap(wrapped, key_file)
        self.assertIsNotNone(key, f"{key_file} opens the wrapped key")
        self.assertEqual(len(key), 32)
        plain = AESGCM(key).decrypt(cryref.unb64(doc["keyNonce"]),
                                    cryref.unb64(doc["content"]) + cryref.unb64(doc["keyTag"]), None)
        self.assertEqual(plain, self.src.read_bytes())
        return key

    def test_sender_only(self):
        alice = self.import_identity()
        self.env.call("save_identity", {"certificate": alice})
        doc = self.opened_document(self.encrypt())
        self.assertEqual(doc["kewc"]["me"], doc["kewc"]["recipient"])
        self.content_key(doc, doc["kewc"]["me"], "rsa1.key.pem")
        self.assertIsNone(CERTS.rsa_unwrap(doc["kewc"]["me"], "rsa2.key.pem"))

    def test_recipient_only(self):
        self.import_recipient()
        for form in (params(*OTHER), list(OTHER)):
            doc = self.opened_document(self.encrypt(form, allow=True))
            self.assertIsNone(doc["kewc"]["me"])
            self.content_key(doc, doc["kewc"]["recipient"], "rsa2.key.pem")

    def test_sender_and_recipient(self):
        alice = self.import_identity()
        self.import_recipient()
        self.env.call("save_identity", {"certificate": alice})
        doc = self.opened_document(self.encrypt(params(*OTHER)))
        me, recipient = doc["kewc"]["me"], doc["kewc"]["recipient"]
        self.assertNotEqual(me, recipient)
        self.assertEqual((len(me), len(recipient)), (344, 344))
        self.assertEqual(self.content_key(doc, me, "rsa1.key.pem"), self.content_key(doc, recipient, "rsa2.key.pem"))

    def test_key_set_up_failures(self):
        self.import_recipient()
        required = failure("certificateRequired", "At least one certificate (sender or recipient) is required")
        not_found = failure("recipientCertificateNotFound", "Recipient certificate not found")
        cases = [
            ("no identity, no recipient, even when allowed", None, required),
            ("empty common name means no recipient", params(OTHER[0], ""), required),
            ("one key only", {"recipientSerialNumber": OTHER[0]}, required),
            ("upper-case serial", params("0B05", OTHER[1]), not_found),
            ("serial with another name", params(OTHER[0], "other key"), not_found),
        ]
        for name, value, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.encrypt(value, allow=True), expected)
        self.assertEqual(self.env.listing(), ["letter.txt"])

    def test_sender_key_that_cannot_wrap(self):
        elliptic = self.import_identity("ec.p12")
        self.env.call("save_identity", {"certificate": elliptic})
        self.assertEqual(self.encrypt(), failure("certificateEncryptFailed", "Certificate public key extraction failed"))
        self.assertEqual(self.env.listing(), ["letter.txt"])

    def test_sender_identity_that_expired(self):
        end = short_lived_identity(self.env.root / "brief.p12", 5)
        answer = self.env.call("import_p12_certificate", {"filePath": str(self.env.root / "brief.p12"),
                                                          "password": "pw"})
        self.assertTrue(answer["success"], answer)
        brief = answer["certificate"]
        self.import_recipient()
        self.env.call("save_identity", {"certificate": brief})
        # The certificate's end is a wall-clock time: wait until it is past.
        time.sleep(max(0.0, (end - datetime.datetime.now(datetime.timezone.utc)).total_seconds()) + 1.5)
        self.assertEqual(self.env.call("list_identity_certificates")["certificates"], [])
        # Required: nothing written. Allowed: the recipient's key alone.
        self.assertEqual(self.encrypt(params(*OTHER)),
                         failure("senderCertificateExpired", "Sender certificate expired"))
        self.assertEqual(self.env.listing(), ["letter.txt"])
        doc = self.opened_document(self.encrypt(params(*OTHER), allow=True))
        self.assertIsNone(doc["kewc"]["me"])
        # The identity stays saved until the user changes it.
        settings = self.env.call("get_settings")["settings"]
        self.assertEqual((settings["myIdSerialNumber"], settings["myIdCommonName"]), (brief["serialNumber"], "Brief"))

    def test_rejected_recipient_forms(self):
        for value in ([OTHER[0], OTHER[1], "x"], 5):
            error = self.env.reject("encrypt_file", encrypt_args(self.src, mode="CERTIFICATE", params=value))
            self.assertTrue(error.startswith("invalid args `certificateParams` for command `encrypt_file`: "), error)
        self.assertEqual(self.env.listing(), ["letter.txt"])


if __name__ == "__main__":
    CERTS = Certificates()
    try:
        gui_host.main()
    finally:
        CERTS.close()
