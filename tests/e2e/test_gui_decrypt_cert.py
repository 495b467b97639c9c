"""decrypt_file_with_certificate and decrypt_file_with_any_certificate: the
content key unwrapped on the host's main loop with identities imported from
PKCS#12 files, for documents from encrypt_file and from an independent writer."""

import os

import gui_host
from gui_host import MiB, Certificates, Env, cryref, encrypt_args, failure, read
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

CERTS = None
ALICE = ("0a1b", "Alice Martin")  # rsa_ku.p12, key rsa1
OTHER = ("0b05", "Other Key")  # other_key, key rsa2
PSS = ("0e02", "Pss Key")  # pss.p12, an RSA key under the RSA-PSS identifier
PSS_PARAMS = ("0e03", "Pss Params")  # pss_params.p12, the same with PSS restrictions in the key


def named(path, serial, cn, password=None, output=None):
    return ("decrypt_file_with_certificate", {"filePath": str(path), "certificateSerialNumber": serial,
                                              "certificateCommonName": cn, "certificatePassword": password,
                                              "outputPath": None if output is None else str(output)})


def any_identity(path, password=None, output=None):
    return ("decrypt_file_with_any_certificate", {"filePath": str(path), "p12Password": password,
                                                  "outputPath": None if output is None else str(output)})


def wrap_for(cert_file, key):
    cert = x509.load_der_x509_certificate(read(cert_file))
    oaep = padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None)
    return cryref.b64(cert.public_key().encrypt(key, oaep))


def reference_document(plain, kewc, file_name="ref.txt"):
    """A certificate-mode document written by the independent implementation."""
    key = os.urandom(32)
    nonce = os.urandom(12)
    sealed = ChaCha20Poly1305(key).encrypt(nonce, plain, None)
    doc = {"cipherAlgo": "CHACHA20-POLY1305", "content": cryref.b64(sealed[:-16]), "encryptionMode": "CERTIFICATE",
           "fileName": file_name, "kewc": {k: (v(key) if callable(v) else v) for k, v in kewc.items()},
           "keyNonce": cryref.b64(nonce), "keyTag": cryref.b64(sealed[-16:]), "streamingMode": False,
           "version": "1.0"}
    return cryref.render(doc)


class CertificateDecryptTest(gui_host.unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.close()

    def import_identity(self, name):
        answer = self.env.call("import_p12_certificate", {"filePath": CERTS.path(name), "password": "pw"})
        self.assertTrue(answer["success"], answer)
        return answer["certificate"]

    def encrypted_documents(self):
        """A one-piece and a chunked document wrapped for Alice (me) and Other (recipient)."""
        alice = self.import_identity("rsa_ku.p12")
        self.assertTrue(self.env.call("import_certificate", {"filePath": CERTS.path("other_key.der")})["success"])
        small, big = os.urandom(5000), os.urandom(3 * MiB + 9)
        self.env.file("small.txt", small, self.env.home / "src")
        self.env.file("big.bin", big, self.env.home / "src")
        recipient = {"recipientSerialNumber": OTHER[0], "recipientCommonName": OTHER[1]}
        _, _, a, b = self.env.run(
            ("save_identity", {"certificate": alice}),
            self.env.settings(myIdSerialNumber=ALICE[0], myIdCommonName=ALICE[1],
                              cipherAlgo="CHACHA20-POLY1305"),
            ("encrypt_file", encrypt_args(self.env.home / "src/small.txt", mode="CERTIFICATE", params=recipient)),
            ("encrypt_file", encrypt_args(self.env.home / "src/big.bin", mode="CERTIFICATE", params=recipient)))
        self.assertTrue(a["success"] and b["success"], (a, b))
        return (a["outputPath"], small), (b["outputPath"], big)

    def test_saved_identity_and_any_identity(self):
        (small_doc, small), (big_doc, big) = self.encrypted_documents()
        out = self.env.home / "out"
        out.mkdir()
        answers = self.env.run(named(small_doc, *ALICE), named(big_doc, *ALICE, password="ignored"),
                               any_identity(small_doc, output=out / "any-small"),
                               any_identity(big_doc, password="anything", output=out / "any-big"),
                               ("get_file_info", {"filePath": small_doc}))
        self.assertEqual(answers[0]["outputPath"], str(self.env.home / "src/small-1.txt"))
        self.assertEqual(answers[1]["outputPath"], str(self.env.home / "src/big-1.bin"))
        for answer in answers[:4]:
            self.assertTrue(answer["success"], answer)
            self.assertIsNone(answer["errorKey"])
        self.assertEqual(read(answers[0]["outputPath"]), small)
        self.assertEqual(read(answers[1]["outputPath"]), big)
        self.assertEqual(answers[2]["fileName"], "small.txt")
        self.assertEqual((out / "any-small").read_bytes(), small)
        self.assertEqual((out / "any-big").read_bytes(), big)
        self.assertTrue(answers[4]["supportsCertificate"])

    def test_identity_failures(self):
        (small_doc, _), _ = self.encrypted_documents()
        doc, _, _ = cryref.split(read(small_doc))
        variants = {
            "no_kewc": dict(doc, kewc={"me": None, "recipient": ""}),
            "empty_kewc": dict(doc, kewc={"me": "", "recipient": ""}),
            "password": dict(doc, encryptionMode="PASSWORD"),
            "lower": dict(doc, encryptionMode="certificate"),
            "altered": dict(doc, content=cryref.b64(bytes(5000))),
            "other_only": dict(doc, kewc={"me": None, "recipient": doc["kewc"]["recipient"]}),
        }
        paths = {k: self.env.file(f"{k}.cry", cryref.render(v)) for k, v in variants.items()}
        name = "small.txt"
        no_kewc = failure("invalidFormat", "No KEWC (encrypted key) found in file", name)
        cases = [
            (named(paths["no_kewc"], *ALICE), no_kewc),
            (any_identity(paths["empty_kewc"]), no_kewc),
            (named(paths["password"], *ALICE), failure("invalidFormat", "File is not in certificate mode", name)),
            (any_identity(paths["lower"]), failure("invalidFormat", "File is not in certificate mode", name)),
            (named(small_doc, "0A1B", ALICE[1]), failure("TAVRIN_ERROR_CERTIFICATE_NOT_FOUND", "Certificate not found",
                                                        name)),
            (named(small_doc, *OTHER), failure("TAVRIN_ERROR_CERTIFICATE_NOT_FOUND", "Certificate not found", name)),
            (named(paths["other_only"], *ALICE),
             failure("certificateDecryptionFailed", "Failed to decrypt KEWC with this identity", name)),
            (any_identity(paths["other_only"]),
             failure("certificateDecryptionFailed", "Decryption failed with all available identities", name)),
            (named(paths["altered"], *ALICE), failure("TAVRIN_ERROR_INVALID_PASSWORD", "Invalid password", name)),
            (named(self.env.home / "missing.cry", *ALICE), failure("fileNotFound", "File not found", "")),
        ]
        answers = self.env.run(*[call for call, _ in cases])
        for (call, expected), answer in zip(cases, answers):
            self.assertEqual(answer, expected, call)
        self.assertEqual(sorted(os.listdir(self.env.home / "src")), ["big.bin", "corvalen_big.cry", "corvalen_small.cry", "small.txt"],
                         "no outputs")

    def test_rsa_pss_identity_as_sender_and_recipient(self):
        # Keys under the RSA-PSS identifier, with and without PSS restrictions.
        for p12, named_as in (("pss.p12", PSS), ("pss_params.p12", PSS_PARAMS)):
            with self.subTest(p12):
                self.env.close()
                self.env = Env()
                self.check_pss_identity(p12, named_as)

    def check_pss_identity(self, p12, identity):
        pss = self.import_identity(p12)
        listed = self.env.call("list_identity_certificates")["certificates"]
        self.assertEqual([c["serialNumber"] for c in listed], [identity[0]])
        self.assertTrue(self.env.call("import_certificate", {"filePath": CERTS.path("other_key.der")})["success"])
        src = self.env.home / "src"
        plain = {"sent.bin": os.urandom(4000), "received.bin": os.urandom(2 * MiB + 5)}
        for name, data in plain.items():
            self.env.file(name, data, src)
        # As sender: only `me` opens (the recipient's key is not here).
        # As recipient: no sender, so `me` is null.
        cases = [("sent.bin", {"myIdSerialNumber": identity[0], "myIdCommonName": identity[1]},
                  {"recipientSerialNumber": OTHER[0], "recipientCommonName": OTHER[1]}),
                 ("received.bin", {"allowEncryptionWithoutSenderCert": True},
                  {"recipientSerialNumber": identity[0], "recipientCommonName": identity[1]})]
        for name, settings, recipient in cases:
            calls = [self.env.settings(**settings), ("encrypt_file", encrypt_args(src / name, mode="CERTIFICATE",
                                                                                  params=recipient))]
            calls.insert(0, ("save_identity", {"certificate": pss if "myIdSerialNumber" in settings else None}))
            encrypted = self.env.run(*calls)[-1]
            self.assertTrue(encrypted["success"], (name, encrypted))
            doc, _, _ = cryref.split(read(encrypted["outputPath"]))
            self.assertEqual(doc["kewc"]["me"] is None, name == "received.bin", name)
            out = self.env.home / f"out-{name}"
            out.mkdir()
            answers = self.env.run(named(encrypted["outputPath"], *identity, output=out / "named"),
                                   any_identity(encrypted["outputPath"], output=out / "any"))
            for answer, file in zip(answers, ("named", "any")):
                self.assertTrue(answer["success"], (name, file, answer))
                self.assertEqual((out / file).read_bytes(), plain[name], (name, file))
        # A document another program wrapped for the certificate before.
        before = os.urandom(999)
        der = CERTS.path(p12.replace(".p12", ".der"))
        path = self.env.file("before.cry", reference_document(before, {"me": None, "recipient": lambda k: wrap_for(
            der, k)}, "before.out"))
        for answer in self.env.run(named(path, *identity), any_identity(path)):
            self.assertTrue(answer["success"], answer)
            self.assertEqual(read(answer["outputPath"]), before)

    def test_empty_store(self):
        path = self.env.file("doc.cry", reference_document(b"x", {"me": None, "recipient": "AAAA"}))
        a, b = self.env.run(named(path, *ALICE), any_identity(path))
        self.assertEqual(a, failure("TAVRIN_ERROR_CERTIFICATE_NOT_FOUND", "Certificate not found", "ref.txt"))
        self.assertEqual(b, failure("noIdentityFound", "No identity certificates found", "ref.txt"))

    def test_documents_from_an_independent_writer(self):
        self.import_identity("other_key.p12")
        plain = os.urandom(777)
        other_der = CERTS.path("other_key.der")
        alice_der = CERTS.path("rsa_ku.der")
        docs = {
            # Recipient wrapped for someone else; me for this identity.
            "via_me": {"me": lambda k: wrap_for(other_der, k), "recipient": lambda k: wrap_for(alice_der, k)},
            "via_recipient": {"me": None, "recipient": lambda k: wrap_for(other_der, k)},
            "bad_base64_first": {"me": lambda k: wrap_for(other_der, k), "recipient": "not base64!"},
            "short_key_first": {"me": lambda k: wrap_for(other_der, k),
                                "recipient": lambda k: wrap_for(other_der, k[:31])},
        }
        paths = {name: self.env.file(f"{name}.cry", reference_document(plain, kewc, f"{name}.out"))
                 for name, kewc in docs.items()}
        answers = self.env.run(*[any_identity(p) for p in paths.values()], named(paths["via_me"], *OTHER))
        for name, answer in zip(list(paths) + ["named"], answers):
            self.assertTrue(answer["success"], (name, answer))
            self.assertEqual(read(answer["outputPath"]), plain, name)
        self.assertEqual(os.path.basename(answers[-1]["outputPath"]), "via_me-1.out")


if __name__ == "__main__":
    CERTS = Certificates()
    try:
        gui_host.main()
    finally:
        CERTS.close()
