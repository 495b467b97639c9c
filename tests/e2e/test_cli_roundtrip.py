"""Round trips through the console tool, checked against an independent
implementation of the document format in both directions."""
import os

import clitest
import cryref

MiB = 1024 * 1024
CIPHERS = {"aes-gcm": "AES-GCM_AAD_256", "chacha20": "CHACHA20-POLY1305"}
KDFS = {"argon2id": "ARGON2id", "pbkdf2": "PBKDF2"}
ONE_PIECE_KEYS = ["cipherAlgo", "content", "encryptionMode", "fileName", "keyNonce", "keyTag", "pbkdf", "salt",
                  "streamingMode", "version"]
CHUNKED_KEYS = ["chunkSize", "chunkTags"] + ONE_PIECE_KEYS


class RoundTrip(clitest.CliTestCase):
    def check_written_form(self, data, plain, cipher, kdf):
        doc, header, payload = cryref.split(data)
        # Exactly the sorted, two-space indented rendering, nothing after the brace but the payload.
        self.assertEqual(header, cryref.render(doc))
        self.assertTrue(header.startswith(b'{\n  "'))
        chunked = len(plain) > cryref.ONE_PIECE_LIMIT
        self.assertEqual(list(doc), CHUNKED_KEYS if chunked else ONE_PIECE_KEYS)
        self.assertEqual((doc["cipherAlgo"], doc["pbkdf"]["algorithm"], doc["encryptionMode"], doc["version"]),
                         (cipher, kdf, "PASSWORD", "1.0"))
        expected_pbkdf = {"algorithm": "PBKDF2", "rounds": 1000000} if kdf == "PBKDF2" else \
            {"algorithm": "ARGON2id", "memoryCost": 12, "parallelism": 2, "rounds": 32}
        self.assertEqual(doc["pbkdf"], expected_pbkdf)
        self.assertEqual(len(cryref.unb64(doc["salt"])), 16)
        self.assertEqual(len(cryref.unb64(doc["keyNonce"])), 12)
        self.assertIs(doc["streamingMode"], chunked)
        if chunked:
            self.assertEqual((doc["content"], doc["keyTag"], doc["chunkSize"]), ("", "", MiB))
            self.assertEqual(len(doc["chunkTags"]), (len(plain) + MiB - 1) // MiB)
            self.assertEqual(len(payload), len(plain))
        else:
            self.assertEqual(payload, b"")
            self.assertEqual(len(cryref.unb64(doc["content"])), len(plain))

    def round_trip(self, size, algo, kdf, python_check=True):
        with self.subTest(size=size, algo=algo, kdf=kdf):
            plain = os.urandom(size)
            self.write("plain.bin", plain)
            for name in ("corvalen_plain.cry", "back.bin"):
                if os.path.exists(self.path(name)):
                    os.remove(self.path(name))
            rc, out, err = self.cv("encrypt", "-i", "plain.bin", "-p", "pässword", "--algo", algo, "--kdf", kdf)
            self.assertEqual((rc, out, err), (0, "Successfully encrypted to: corvalen_plain.cry\n", ""))
            data = self.read("corvalen_plain.cry")
            self.check_written_form(data, plain, CIPHERS[algo], KDFS[kdf])
            if python_check:
                self.assertEqual(cryref.decrypt(data, "pässword"), plain)
            rc, out, err = self.cv("decrypt", "-i", "corvalen_plain.cry", "-p", "pässword", "-o", "back.bin")
            self.assertEqual((rc, out, err), (0, "Successfully decrypted to: back.bin\n", ""))
            self.assertEqual(self.read("back.bin"), plain)

    def test_argon2id_sizes(self):
        for algo in CIPHERS:
            for size in (0, 1000, 3 * MiB, 3 * MiB + 1, 7 * MiB + 5):
                self.round_trip(size, algo, "argon2id")

    def test_pbkdf2(self):
        # PBKDF2 costs about 0.4 s per derivation: one layout each.
        self.round_trip(1000, "aes-gcm", "pbkdf2")
        self.round_trip(3 * MiB + 1, "chacha20", "pbkdf2", python_check=False)

    def test_documents_from_the_reference_implementation(self):
        cases = [(0, "AES-GCM_AAD_256", "ARGON2id"), (2048, "CHACHA20-POLY1305", "ARGON2id"),
                 (3 * MiB + 1, "AES-GCM_AAD_256", "ARGON2id"), (5 * MiB + 77, "CHACHA20-POLY1305", "ARGON2id"),
                 (4096, "AES-GCM_AAD_256", "PBKDF2")]
        for size, cipher, kdf in cases:
            with self.subTest(size=size, cipher=cipher, kdf=kdf):
                plain = os.urandom(size)
                self.write("ref.cry", cryref.encrypt(plain, "pw", cipher, kdf, file_name="from-ref.bin"))
                if os.path.exists(self.path("from-ref.bin")):
                    os.remove(self.path("from-ref.bin"))
                rc, out, err = self.cv("decrypt", "-i", "ref.cry", "-p", "pw")
                self.assertEqual((rc, out, err), (0, "Successfully decrypted to: from-ref.bin\n", ""))
                self.assertEqual(self.read("from-ref.bin"), plain)


if __name__ == "__main__":
    clitest.main()
