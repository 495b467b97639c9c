"""Exact texts and exit codes of the console tool: usage, failures, naming,
verbose lines and the document summary."""
import json
import os
import threading

import clitest
import cryref

MiB = 1024 * 1024
SALT = b"fixed salt 16 by"


def doc_text(**fields):
    base = {"cipherAlgo": "AES-GCM_AAD_256", "content": "", "encryptionMode": "PASSWORD", "fileName": "x.bin",
            "keyNonce": "AAAAAAAAAAAAAAAA", "keyTag": "AAAAAAAAAAAAAAAAAAAAAA==",
            "pbkdf": {"algorithm": "ARGON2id", "rounds": 32, "memoryCost": 12, "parallelism": 2},
            "salt": "AAAAAAAAAAAAAAAAAAAAAA==", "streamingMode": False, "version": "1.0"}
    for k, v in fields.items():
        if v is None:
            base.pop(k, None)
        else:
            base[k] = v
    return cryref.render(base)


class Usage(clitest.CliTestCase):
    def test_outcomes(self):
        cases = [
            (["--help"], 0), (["-h"], 0), (["help"], 0), (["help", "encrypt"], 0), (["encrypt", "--help"], 0),
            (["info", "-h"], 0), (["-V"], 0), (["--version"], 0),
            (["foo"], 2), (["encrypt"], 2), (["info"], 2), (["encrypt", "-i"], 2),
            (["encrypt", "-a", "chacha20", "-i", "a.txt"], 2), (["info", "-i", "f.cry"], 2),
            (["decrypt", "--algo", "aes-gcm", "-i", "x.cry"], 2), (["encrypt", "-V"], 2),
            (["encrypt", "-i", "a", "-i", "b"], 2), (["info", "a.cry", "b.cry"], 2), (["encrypt", "help"], 2),
            (["help", "nope"], 2), (["encrypt", "--force=yes", "-i", "a"], 2), (["info", b"\xff.cry"], 2),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                rc, out, err = self.cv(*args)
                self.assertEqual(rc, code, err)
                if code == 0:
                    self.assertEqual(err, "")
                    self.assertNotEqual(out, "")
                else:
                    self.assertEqual(out, "")
                    self.assertTrue(err.startswith("error: "), err)
                    self.assertIn("Usage: corvalen-vault", err)

    def test_texts(self):
        self.assertEqual(self.cv("-V"), (0, "corvalen-vault 4.0.0\n", ""))
        rc, out, _ = self.cv("--help")
        self.assertTrue(out.startswith("CLI tool to encrypt and decrypt files with Corvalen Dovez.\n"
                                       "Supports modes: Password (PBKDF2/Argon2id).\n"
                                       "Algorithms: AES-GCM-256, ChaCha20-Poly1305.\n"
                                       "Formats: .cry (JSON) or .zip (containing .cry file).\n"), out)
        rc, out, _ = self.cv("-h")
        self.assertTrue(out.startswith("Corvalen Dovez - Encrypt and decrypt .tavrin files (.cry or .zip)\n"))
        for text in ("Encrypt a file with a password", "Decrypt a .cry or .zip file",
                     "Display information about a .cry or .zip file (without decrypting)"):
            self.assertIn(text, out)
        rc, out, _ = self.cv("encrypt", "--help")
        for text in ("-i, --input <FILE>", "File to encrypt", "-o, --output <FILE>",
                     "Output encrypted file (.cry). Defaults to corvalen_FILENAME.cry in same directory",
                     "-p, --password <PASSWORD>",
                     "Password (will be prompted securely if not provided; prompting is recommended, as other "
                     "programs may see a password given here before it is wiped)",
                     "--password-file <FILE>  Read the password from the first line of FILE ('-' for standard "
                     "input, not a terminal); keep the file readable by its owner only",
                     "--algo <ALGO>", "Cipher algorithm [default: aes-gcm]", "--kdf <KDF>",
                     "Key derivation function [default: argon2id]", "-f, --force",
                     "Force overwrite if output file already exists", "-v, --verbose", "Verbose mode (show details)"):
            self.assertIn(text, out)
        rc, out, _ = self.cv("help", "decrypt")
        for text in ("Encrypted file to decrypt (.cry or .zip)",
                     "Output decrypted file (uses original filename from .cry if not specified)"):
            self.assertIn(text, out)
        self.assertNotIn("--algo", out)
        rc, out, _ = self.cv("info", "--help")
        self.assertIn("<FILE>  Encrypted file to analyze (.cry or .zip)", out)
        self.assertIn("Verbose mode (show all details)", out)
        rc, _, err = self.cv("encrypt", "-i")
        self.assertIn("--input", err)
        rc, _, err = self.cv("encrypt", "-o", "x")
        self.assertIn("--input <FILE>", err)


class Encrypt(clitest.CliTestCase):
    def test_checks_before_reading_or_prompting(self):
        self.write("a.txt", b"hello")
        self.write("corvalen_a.cry", b"keep me")
        cases = [
            (["-i", "missing.txt"], "File not found: missing.txt"),
            (["-i", "a.txt", "--algo", "ChaCha20-Poly1305"],
             "Unsupported algorithm: chacha20-poly1305. Use 'aes-gcm' or 'chacha20'."),
            (["-i", "a.txt", "--kdf", "scrypt"], "Unsupported KDF: scrypt. Use 'argon2id' or 'pbkdf2'."),
            (["-i", "a.txt"], "Output file 'corvalen_a.cry' already exists. Use --force to overwrite."),
            (["-i", "a.txt", "-o", "x.cry", "-p", ""], "Password cannot be empty."),
            (["-i", "a.txt", "-o", "x.cry"], "Failed to read password"),  # no terminal here
            (["-i", self.work, "-o", "x.cry", "-p", "pw"], "Failed to read input file"),
            (["-i", "/dev/zero", "-o", "x.cry", "-p", "pw"], "Failed to read input file"),
            (["-i", "/proc/self/status", "-o", "x.cry", "-p", "pw"], "Failed to read input file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                out = self.assert_fails(["encrypt", *args], message)
                if "read password" in message:
                    self.assertEqual(out, "Enter password: ")
                else:
                    self.assertNotIn("Enter password", out)
        self.assertEqual(self.read("corvalen_a.cry"), b"keep me")
        self.assertFalse(os.path.exists(self.path("x.cry")))

    def test_words_and_names(self):
        os.mkdir(self.path("sub"))
        cases = [("--algo", "AES-GCM", "sub/report.pdf", "sub/corvalen_report.cry", "AES-GCM_AAD_256"),
                 ("--algo", "Aes", "archive.tar.gz", "corvalen_archive.tar.cry", "AES-GCM_AAD_256"),
                 ("--algo", "CHACHA", ".profile", "corvalen_.profile.cry", "CHACHA20-POLY1305"),
                 ("--kdf", "Argon2", "plain", "corvalen_plain.cry", "ARGON2id")]
        for option, value, name, expected, ident in cases:
            with self.subTest(name=name):
                self.write(name, b"data")
                rc, out, err = self.cv("encrypt", "-i", name, "-p", "pw", option, value)
                self.assertEqual((rc, out, err), (0, "Successfully encrypted to: " + expected + "\n", ""))
                doc = json.loads(self.read(expected))
                self.assertIn(ident, (doc["cipherAlgo"], doc["pbkdf"]["algorithm"]))
                self.assertEqual(doc["fileName"], os.path.basename(name))

    def test_force_replaces_only_when_complete(self):
        self.write("a.txt", b"new plain text")
        self.write("out.cry", b"old")
        self.assert_fails(["encrypt", "-i", "a.txt", "-o", "out.cry", "-p", "pw"],
                          "Output file 'out.cry' already exists. Use --force to overwrite.")
        self.assertEqual(self.read("out.cry"), b"old")
        self.assertEqual(self.cv("encrypt", "-i", "a.txt", "-o", "out.cry", "-p", "pw", "-f")[0], 0)
        self.assertEqual(cryref.decrypt(self.read("out.cry"), "pw"), b"new plain text")
        # The output may name the input itself.
        self.assertEqual(self.cv("encrypt", "-i", "a.txt", "-o", "a.txt", "-p", "pw", "--force")[0], 0)
        self.assertEqual(cryref.decrypt(self.read("a.txt"), "pw"), b"new plain text")
        self.assertEqual(sorted(os.listdir(self.work)), ["a.txt", "out.cry"])

    def test_refuses_inputs_whose_header_could_not_be_found(self):
        # Sparse: refused from its size before anything is read.
        with open(self.path("huge.bin"), "wb") as f:
            f.truncate(7 * 1024 * MiB)
        out = self.assert_fails(["encrypt", "-i", "huge.bin", "-p", "pw"],
                                "Input file is too large: a document of 7516192768 bytes could never be opened "
                                "again (its header would exceed 204800 bytes)")
        self.assertEqual(out, "")
        self.assertEqual(os.listdir(self.work), ["huge.bin"])

    def test_verbose_chunked(self):
        self.write("big.bin", os.urandom(3 * MiB + 1))
        rc, out, err = self.cv("encrypt", "-v", "-i", "big.bin", "-p", "pw", "--algo", "chacha")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "Reading file: big.bin\n"
                              "  File size: 3145729 bytes\n"
                              "Deriving encryption key with ARGON2id...\n"
                              "Encrypting with CHACHA20-POLY1305...\n"
                              "  Mode: Streaming (file > 3MB)\n"
                              "  Chunks: 4\n"
                              "  Algorithm: CHACHA20-POLY1305\n"
                              "  KDF: ARGON2id\n"
                              "Successfully encrypted to: corvalen_big.cry\n")

    # Fault: "Reading file" came only after the input had been opened, so a
    # failing open printed nothing before the error. A pipe is streamed and
    # never stored, so its size and mode follow once it has been read.
    def test_verbose_lines_in_order_for_every_kind_of_input(self):
        small, big = os.urandom(1000), os.urandom(3 * MiB + 1)
        one_piece = ["  Mode: Standard\n"]
        chunked = ["  Mode: Streaming (file > 3MB)\n", "  Chunks: 4\n"]
        for kind, data, mode in (("file", small, one_piece), ("fifo", small, one_piece), ("fifo", big, chunked),
                                 ("fifo", b"", one_piece)):
            with self.subTest(kind=kind, size=len(data)):
                name = "in-%s-%d" % (kind, len(data))
                writer = None
                if kind == "file":
                    self.write(name, data)
                else:
                    os.mkfifo(self.path(name))

                    def feed(path=self.path(name), data=data):
                        with open(path, "wb") as f:
                            f.write(data)
                    writer = threading.Thread(target=feed)
                    writer.start()
                rc, out, err = self.cv("encrypt", "-v", "-i", name, "-o", name + ".cry", "-p", "pw", "--kdf",
                                       "pbkdf2")
                if writer:
                    if writer.is_alive():  # the run never opened the pipe: let the writer go
                        os.close(os.open(self.path(name), os.O_RDONLY | os.O_NONBLOCK))
                    writer.join()
                self.assertEqual((rc, err), (0, ""))
                size = "  File size: %d bytes\n" % len(data)
                before, after = ([size], []) if kind == "file" else ([], [size])
                self.assertEqual(out, "".join(["Reading file: %s\n" % name, *before,
                                               "Deriving encryption key with PBKDF2...\n",
                                               "Encrypting with AES-GCM_AAD_256...\n", *after, mode[0], *mode[1:],
                                               "  Algorithm: AES-GCM_AAD_256\n", "  KDF: PBKDF2\n",
                                               "Successfully encrypted to: %s.cry\n" % name]))
                self.assertEqual(cryref.decrypt(self.read(name + ".cry"), "pw"), data)
        self.assertEqual(os.listdir(self.tmp), [], "a pipe's content is never stored")
        os.mkdir(self.path("folder"))
        rc, out, err = self.cv("encrypt", "-v", "-i", "folder", "-o", "x.cry", "-p", "pw")
        self.assertEqual((rc, out, err), (1, "Reading file: folder\n", "Error: Failed to read input file\n"))

    # Fault: a folder as output was said to exist, and --force then refused it
    # as not a regular file.
    def test_folder_outputs_are_named_as_folders(self):
        self.write("a.txt", b"plain")
        self.write("a.cry", cryref.encrypt(b"plain", "pw", kdf="PBKDF2", file_name="a.txt", salt=SALT))
        os.mkdir(self.path("out"))
        os.symlink("out", self.path("out-link"))
        for command, given in (("encrypt", "a.txt"), ("decrypt", "a.cry")):
            for target in ("out", "out-link"):
                for force in ([], ["-f"]):
                    with self.subTest(command=command, target=target, force=force):
                        self.assert_fails([command, "-i", given, "-o", target, "-p", "pw", *force],
                                          "Output '%s' is a folder; give the path of a file." % target)
        self.assertEqual(os.listdir(self.path("out")), [])


class WithoutCiphers(clitest.CliTestCase):
    """An OpenSSL configured with only its base provider has no cipher at all."""

    def setUp(self):
        super().setUp()
        conf = os.path.join(self.dir, "openssl.cnf")
        with open(conf, "w") as f:
            f.write("openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                    "[provider_sect]\nbase = base_sect\n[base_sect]\nactivate = 1\n")
        self.conf = conf

    def cv(self, *args, stdin=None):
        saved = os.environ.get("OPENSSL_CONF")
        os.environ["OPENSSL_CONF"] = self.conf
        try:
            return super().cv(*args)
        finally:
            if saved is None:
                del os.environ["OPENSSL_CONF"]
            else:
                os.environ["OPENSSL_CONF"] = saved

    def test_messages_say_so(self):
        self.write("a.txt", b"plain")
        for algo in ("aes-gcm", "chacha20", "des"):
            with self.subTest(algo=algo):
                self.assert_fails(["encrypt", "-i", "a.txt", "-p", "pw", "--algo", algo],
                                  "Unsupported algorithm: %s: no cipher is available in this system's OpenSSL." % algo)
        self.assert_fails(["encrypt", "-i", "a.txt", "-p", "pw"],
                          "Unsupported algorithm: aes-gcm: no cipher is available in this system's OpenSSL.")
        self.assertFalse(os.path.exists(self.path("corvalen_a.cry")))
        rc, out, _ = self.cv("encrypt", "--help")
        self.assertEqual(rc, 0)
        self.assertIn("--algo <ALGO>           Cipher algorithm (no cipher is available in this system's OpenSSL) "
                      "[default: aes-gcm]\n", out)
        rc, out, _ = self.cv("--help")
        self.assertIn("Algorithms: none (no cipher is available in this system's OpenSSL).\n", out)


class Decrypt(clitest.CliTestCase):
    def test_refusals_before_the_password(self):
        self.write("x.txt", b"")
        self.write("noext", b"")
        self.write("fake.zip", b"this is text")
        self.write("tiny.zip", b"PK")
        self.write("bad.cry", b"not json")
        self.write("cert.cry", doc_text(encryptionMode="certificate", pbkdf=None, salt=None,
                                        kewc={"me": None, "recipient": "AAAA"}))
        self.write("exists.bin", b"keep")
        self.write("exists.cry", doc_text(fileName="exists.bin"))
        self.write("two.cry", doc_text())
        self.make_zip("two-cry", "two.cry", "two.zip")
        cases = [
            ("missing.cry", "File not found: missing.cry"),
            ("x.txt", "Invalid file format. Expected .cry or .zip file, got .txt"),
            ("noext", "Invalid file format. Expected .cry or .zip file, got ."),
            ("fake.zip", "Invalid ZIP file (magic bytes check failed)"),
            ("tiny.zip", "Failed to validate ZIP file"),
            ("two.zip", "Failed to extract .cry from ZIP"),
            ("bad.cry", "Failed to read .cry file"),
            ("cert.cry", "Certificate mode is not supported in CLI. Use the GUI application."),
            ("exists.cry", "Output file 'exists.bin' already exists. Use --force to overwrite."),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                out = self.assert_fails(["decrypt", "-i", name, "-p", "pw"], message)
                self.assertEqual(out, "")
                # Without --password these end before any prompt too.
                self.assertNotIn("Enter password", self.assert_fails(["decrypt", "-i", name], message))
        self.assertEqual(self.read("exists.bin"), b"keep")
        self.assertEqual(self.tmp_contents(), [])

    def test_document_faults_after_the_key(self):
        chunked = cryref.encrypt(os.urandom(3 * MiB + 10), "pw")
        header, _, payload = cryref.split(chunked)
        cases = [
            (doc_text(salt=None), "Missing salt in .cry file"),
            (doc_text(salt="AAA"), "Invalid salt (Base64)"),
            (doc_text(pbkdf=None), "Missing PBKDF config in .cry file"),
            (doc_text(pbkdf={"algorithm": "argon2id", "rounds": 32}), "Unsupported KDF: argon2id"),
            (doc_text(salt="AAAA"), "Argon2id error: KeyDerivation"),
            (doc_text(content="!!"), "Failed to decode encrypted content (Base64)"),
            (doc_text(cipherAlgo="AES"), "Unsupported algorithm: AES"),
            (doc_text(), "AES-GCM decryption error: InvalidPassword"),
            (doc_text(cipherAlgo="CHACHA20-POLY1305"), "ChaCha20 decryption error: InvalidPassword"),
            (doc_text(keyNonce="AAAA"), "AES-GCM decryption error: Base64Decoding"),
            (cryref.render(dict(header, chunkTags=None)) + payload, "Missing chunk_tags for streaming mode"),
            (cryref.render({k: v for k, v in header.items() if k != "chunkTags"}) + payload,
             "Missing chunk_tags for streaming mode"),
            (cryref.render({k: v for k, v in header.items() if k != "chunkSize"}) + payload,
             "Missing chunk_size for streaming mode"),
            (cryref.render(dict(header, chunkSize=0)) + payload, "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            (cryref.render(dict(header, chunkSize=-1)) + payload,
             "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            (cryref.render(dict(header, chunkTags=header["chunkTags"][:3])) + payload,
             "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            # No buffer is ever sized from a chunk length above the cap.
            (cryref.render(dict(header, chunkSize=64 * MiB + 1)) + payload,
             "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            (cryref.render(dict(header, chunkSize=2**31 - 1)) + payload,
             "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            # Without tags nothing is authenticated: never an empty output.
            (cryref.render(dict(header, chunkTags=[])), "AES-GCM decryption error: InvalidEncryptedFileFormat"),
            (cryref.render(dict(header, chunkTags=header["chunkTags"][:3] + ["x"])) + payload,
             "AES-GCM decryption error: Base64Decoding"),
            (chunked[:-1] + bytes([chunked[-1] ^ 1]), "AES-GCM decryption error: InvalidPassword"),
        ]
        for i, (data, message) in enumerate(cases):
            with self.subTest(message=message, case=i):
                self.write("doc.cry", data)
                self.assert_fails(["decrypt", "-i", "doc.cry", "-p", "pw", "-o", "out.bin"], message)
                self.assertFalse(os.path.exists(self.path("out.bin")))
        self.assertEqual(sorted(os.listdir(self.work)), ["doc.cry"])

    def test_wrong_password(self):
        for cipher, prefix in (("AES-GCM_AAD_256", "AES-GCM"), ("CHACHA20-POLY1305", "ChaCha20")):
            for size in (100, 3 * MiB + 1):
                with self.subTest(cipher=cipher, size=size):
                    self.write("doc.cry", cryref.encrypt(os.urandom(size), "right", cipher, salt=SALT))
                    self.assert_fails(["decrypt", "-i", "doc.cry", "-p", "wrong"],
                                      prefix + " decryption error: InvalidPassword")
                    self.assertEqual(os.listdir(self.work), ["doc.cry"])

    def test_output_stays_in_the_current_folder(self):
        cases = [("report.pdf", "report.pdf"), ("../../etc/passwd", "passwd"), ("a/b/c.txt", "c.txt"),
                 ("..\\..\\x.txt", "x.txt"), ("C:\\Users\\me\\w.doc", "w.doc"), ("", "file"), (".", "file"),
                 ("..", "file"), ("/", "file"), ("dir/..", "file"), ("C:", "file"), ("C:\\", "file")]
        for recorded, written in cases:
            with self.subTest(recorded=recorded):
                self.write("doc.cry", cryref.encrypt(b"secret", "pw", file_name=recorded, salt=SALT))
                rc, out, err = self.cv("decrypt", "-i", "doc.cry", "-p", "pw")
                self.assertEqual((rc, out, err), (0, "Successfully decrypted to: " + written + "\n", ""))
                self.assertEqual(self.read(written), b"secret")
                os.remove(self.path(written))
        self.assertEqual(os.listdir(self.work), ["doc.cry"])
        self.assertEqual(os.listdir(self.dir), ["tmp", "work"])

    def test_force_and_verbose(self):
        self.write("doc.CRY", cryref.encrypt(b"x" * 2048, "pw", file_name="plain.txt"))
        self.write("plain.txt", b"old")
        self.assert_fails(["decrypt", "-i", "doc.CRY", "-p", "pw"],
                          "Output file 'plain.txt' already exists. Use --force to overwrite.")
        rc, out, err = self.cv("decrypt", "-i", "doc.CRY", "-p", "pw", "--force", "-v")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "Reading file: doc.CRY\n"
                              "  Version: 1.0\n"
                              "  Algorithm: AES-GCM_AAD_256\n"
                              "  Mode: PASSWORD\n"
                              "  Output: plain.txt\n"
                              "Deriving encryption key...\n"
                              "  KDF: ARGON2id\n"
                              "Decrypting...\n"
                              "  Encrypted size: 2048 bytes\n"
                              "  Mode: Standard\n"
                              "  Algorithm: AES-GCM_AAD_256\n"
                              "  Decrypted size: 2048 bytes\n"
                              "Successfully decrypted to: plain.txt\n")
        self.assertEqual(self.read("plain.txt"), b"x" * 2048)

    def test_verbose_lines_stay_when_it_fails(self):
        self.write("doc.cry", cryref.encrypt(b"abc", "pw"))
        rc, out, err = self.cv("decrypt", "-v", "-i", "doc.cry", "-p", "bad", "-o", "o")
        self.assertEqual((rc, err), (1, "Error: AES-GCM decryption error: InvalidPassword\n"))
        self.assertTrue(out.startswith("Reading file: doc.cry\n") and out.endswith("  Mode: Standard\n"), out)


class Info(clitest.CliTestCase):
    def test_full_summary(self):
        self.write("doc.cry", doc_text(content=cryref.b64(bytes(2048)), salt="c2FsdHNhbHRzYWx0c2FsdA==",
                                       keyNonce="MTIzNDU2Nzg5MDEy", fileName="notes.txt"))
        for args in (["info", "doc.cry", "-v"], ["info", "-v", "doc.cry"]):
            rc, out, err = self.cv(*args)
            self.assertEqual((rc, err), (0, ""))
            self.assertEqual(out, "File information: doc.cry\n"
                                  "\n"
                                  "  Version:        1.0\n"
                                  "  Algorithm:      AES-GCM_AAD_256\n"
                                  "  Mode:           PASSWORD\n"
                                  "  KDF:            ARGON2id\n"
                                  "  Size:           2048 bytes (2.00 KB)\n"
                                  "  Streaming:      No (file < 3MB)\n"
                                  "\n"
                                  "  Technical details:\n"
                                  "    Salt (Base64):   c2FsdHNhbHRzYWx0c2Fs...\n"
                                  "    Nonce (Base64):  MTIzNDU2Nzg5MDEy...\n"
                                  "    Tag (Base64):    AAAAAAAAAAAAAAAAAAAA...\n"
                                  "    KDF rounds:      32\n"
                                  "    Memory cost:     12 KB\n"
                                  "    Parallelism:     2\n"
                                  "    Original file:   notes.txt\n")

    def test_variants(self):
        self.write("big.bin", os.urandom(3 * MiB + 1))
        self.assertEqual(self.cv("encrypt", "-i", "big.bin", "-p", "pw", "--kdf", "pbkdf2", "-o", "big.cry")[0], 0)
        rc, out, _ = self.cv("info", "big.cry", "-v")
        self.assertIn("  KDF:            PBKDF2\n"
                      "  Size:           4194304 bytes (4096.00 KB)\n"
                      "  Streaming:      Yes (4 chunks of 1048576 bytes)\n", out)
        self.assertIn("    KDF rounds:      1000000\n    Original file:   big.bin\n", out)
        self.assertIn("    Tag (Base64):    ...\n", out)

        self.write("cert.cry", doc_text(encryptionMode="CERTIFICATE", pbkdf=None, salt=None,
                                        kewc={"me": "bWU=", "recipient": "cmVjaXBpZW50"}))
        rc, out, _ = self.cv("info", "-v", "cert.cry")
        self.assertIn("  Mode:           CERTIFICATE\n  Size:", out)
        self.assertNotIn("KDF", out)
        self.assertNotIn("Salt", out)
        self.assertIn("    Certificate:     cmVjaXBpZW50\n", out)

        self.write("junk.cry", doc_text(content="!!"))
        rc, out, _ = self.cv("info", "junk.cry", "-v")
        self.assertEqual(rc, 0)
        self.assertNotIn("Size:", out)
        self.assertNotIn("Streaming:", out)
        self.assertIn("  Technical details:", out)

    def test_zip_input(self):
        self.write("doc.cry", doc_text())
        self.make_zip("deflate", "doc.cry", "doc.zip")
        rc, out, err = self.cv("info", "-v", "doc.zip")
        self.assertEqual((rc, err), (0, ""))
        lines = out.split("\n")
        self.assertEqual(lines[:2], ["Detected ZIP archive, validating...", "Extracting .cry file from ZIP..."])
        self.assertTrue(lines[2].startswith("Extracted to: " + self.tmp + "/"), lines[2])
        self.assertTrue(lines[2].endswith("/sub/DOC.CRY"))
        self.assertEqual(lines[3:5], ["", "File information: doc.zip"])
        # The extraction folder goes after a success too.
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    clitest.main()
