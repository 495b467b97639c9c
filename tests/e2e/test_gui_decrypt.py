"""decrypt_file, get_file_info and get_file_size through corvalen-ipc, on
documents written by the independent implementation and then altered."""

import json
import os
import struct
import zipfile

import gui_host
from gui_host import PW, DecryptEnvTest, MiB, cryref, failure, read


def doc_bytes(doc, payload=b""):
    return cryref.render(doc) + payload


class DecryptTest(DecryptEnvTest):
    @classmethod
    def setUpClass(cls):
        # One derivation each in Python; the tests alter copies.
        cls.small_plain = os.urandom(2000)
        cls.small = cryref.split(cryref.encrypt(cls.small_plain, PW, "CHACHA20-POLY1305", "ARGON2id",
                                                file_name="small.txt"))[0]
        cls.big_plain = os.urandom(3 * MiB + 100)
        cls.big, _, cls.big_payload = cryref.split(cryref.encrypt(cls.big_plain, PW, "AES-GCM_AAD_256",
                                                                  "ARGON2id", file_name="big.bin"))

    def test_format_failures(self):
        s = self.small
        cases = [
            ("lower-case mode", dict(s, encryptionMode="password"),
             ("invalidFormat", "File is not in password mode")),
            ("certificate mode", dict(s, encryptionMode="CERTIFICATE"),
             ("invalidFormat", "File is not in password mode")),
            ("no pbkdf", {k: v for k, v in s.items() if k != "pbkdf"},
             ("invalidFormat", "Missing PBKDF configuration or salt")),
            ("no salt", {k: v for k, v in s.items() if k != "salt"},
             ("invalidFormat", "Missing PBKDF configuration or salt")),
            ("salt not base64", dict(s, salt="not base64!"), ("invalidFormat", "Invalid salt encoding")),
            ("kdf in another case", dict(s, pbkdf=dict(s["pbkdf"], algorithm="argon2id")),
             ("invalidFormat", "Unsupported KDF algorithm: argon2id")),
            ("short salt", dict(s, salt=cryref.b64(b"12345678")),
             ("TAVRIN_ERROR_KEY_DERIVATION", "Key derivation failed")),
            ("content not base64", dict(s, content=s["content"] + "!"),
             ("invalidFormat", "Invalid content encoding")),
            ("unknown cipher", dict(s, cipherAlgo="AES"), ("invalidFormat", "Unsupported cipher algorithm: AES")),
            ("altered content", dict(s, content=cryref.b64(bytes(len(self.small_plain)))),
             ("TAVRIN_ERROR_INVALID_PASSWORD", "Invalid password")),
            ("short nonce", dict(s, keyNonce=cryref.b64(b"123")),
             ("TAVRIN_ERROR_BASE64_DECODING", "Base64 decoding failed")),
        ]
        paths = [self.env.file(f"case{i}.cry", doc_bytes(doc)) for i, (_, doc, _) in enumerate(cases)]
        wrong = self.env.file("wrong.cry", doc_bytes(s))
        answers = self.env.run(*[self.decrypt(p) for p in paths], self.decrypt(wrong, "wrong"))
        for (name, _, (key, message)), answer in zip(cases, answers):
            self.assertEqual(answer, failure(key, message, "small.txt"), name)
        self.assertEqual(answers[-1], failure("TAVRIN_ERROR_INVALID_PASSWORD", "Invalid password", "small.txt"))
        self.assertEqual([n for n in self.env.listing() if not n.endswith(".cry")], [], "no output files")

    def test_unreadable_inputs(self):
        missing = self.env.home / "missing.cry"
        not_json = self.env.file("junk.cry", b"\x00\x01 not json")
        not_zip = self.env.file("A.ZIP", b"plain words")
        answers = self.env.run(self.decrypt(missing), self.decrypt(not_json), self.decrypt(not_zip))
        self.assertEqual(answers[0], failure("fileNotFound", "File not found", ""))
        self.assertEqual(answers[1], failure("TAVRIN_ERROR_JSON_DECODING", "JSON decoding failed", ""))
        self.assertEqual(answers[2]["fileName"], "")
        self.assertEqual(answers[2]["errorKey"], "TAVRIN_ERROR_INVALID_ENCRYPTED_FILE_FORMAT", answers[2])

    def test_altered_chunked_documents_fail_and_leave_nothing(self):
        doc, payload = self.big, self.big_payload
        flipped = bytearray(payload)
        flipped[MiB + 17] ^= 1
        swapped = payload[MiB:2 * MiB] + payload[:MiB] + payload[2 * MiB:]
        decrypt_content = ("TAVRIN_ERROR_DECRYPT_CONTENT", "Decryption failed")
        cases = [
            ("cut at a chunk boundary", doc_bytes(doc, payload[:3 * MiB]),
             ("TAVRIN_ERROR_INVALID_ENCRYPTED_FILE_FORMAT", "Invalid encrypted file format")),
            ("cut inside the last chunk", doc_bytes(doc, payload[:-10]), decrypt_content),
            ("no payload at all", doc_bytes(doc), ("TAVRIN_ERROR_INVALID_ENCRYPTED_FILE_FORMAT",
                                                    "Invalid encrypted file format")),
            ("flipped byte", doc_bytes(doc, bytes(flipped)), decrypt_content),
            ("swapped chunks", doc_bytes(doc, swapped), decrypt_content),
            ("tags reordered", doc_bytes(dict(doc, chunkTags=doc["chunkTags"][::-1]), payload), decrypt_content),
            ("streaming without tags", doc_bytes({k: v for k, v in doc.items() if k != "chunkTags"}, payload),
             ("TAVRIN_ERROR_BASE64_DECODING", "Base64 decoding failed")),
            ("unknown cipher", doc_bytes(dict(doc, cipherAlgo="AES"), payload),
             ("TAVRIN_ERROR_UNSUPPORTED_CIPHER_ALGORITHM", "Unsupported cipher algorithm")),
            ("short base nonce", doc_bytes(dict(doc, keyNonce=cryref.b64(b"1234")), payload),
             ("TAVRIN_ERROR_INVALID_NONCE", "Invalid nonce")),
        ]
        paths = [self.env.file(f"case{i}.cry", data) for i, (_, data, _) in enumerate(cases)]
        given = self.env.file("given.out", b"keep me")
        answers = self.env.run(*[self.decrypt(p) for p in paths], self.decrypt(paths[0], output=given),
                               self.decrypt(self.env.file("good.cry", doc_bytes(doc, payload)), "wrong"))
        for (name, _, (key, message)), answer in zip(cases, answers):
            self.assertEqual(answer, failure(key, message, "big.bin"), name)
        self.assertEqual(answers[-2]["errorKey"], "TAVRIN_ERROR_INVALID_ENCRYPTED_FILE_FORMAT")
        self.assertEqual(answers[-1], failure(*decrypt_content, "big.bin"), "wrong password")
        self.assertEqual(given.read_bytes(), b"keep me", "a failed decryption leaves a given output alone")
        self.assertEqual([n for n in self.env.listing() if not n.endswith(".cry")], ["given.out"],
                         "no output and no partial file")

    def test_chunked_edge_layouts(self):
        doc, payload = self.big, self.big_payload
        invalid = ("TAVRIN_ERROR_INVALID_ENCRYPTED_FILE_FORMAT", "Invalid encrypted file format")
        # Payload beyond the last tagged chunk, and a tag list that covers
        # nothing, are damaged documents under any password.
        surplus = self.env.file("surplus.cry", doc_bytes(dict(doc, chunkTags=doc["chunkTags"][:3]), payload))
        no_tags = self.env.file("empty.cry", doc_bytes(dict(doc, chunkTags=[], fileName="empty.out"), b"xyz"))
        no_tags_no_payload = self.env.file("none.cry", doc_bytes(dict(doc, chunkTags=[], fileName="empty.out")))
        one_piece = self.env.file("flag.cry", doc_bytes(dict(self.small, chunkTags=["AAAA"]), b""))
        given = self.env.file("replace.me", b"old")
        answers = self.env.run(self.decrypt(surplus), self.decrypt(no_tags), self.decrypt(no_tags_no_payload),
                               self.decrypt(no_tags_no_payload, "any other password"), self.decrypt(one_piece),
                               self.decrypt(surplus, output=given))
        self.assertEqual(answers[0], failure(*invalid, "big.bin"))
        for answer in answers[1:4]:
            self.assertEqual(answer, failure(*invalid, "empty.out"))
        self.assertTrue(answers[4]["success"], answers[4])
        self.assertEqual((self.env.home / "small.txt").read_bytes(), self.small_plain)
        self.assertEqual(answers[5], failure(*invalid, "big.bin"))
        self.assertEqual(given.read_bytes(), b"old")
        self.assertFalse((self.env.home / "big.bin").exists())
        self.assertFalse((self.env.home / "empty.out").exists())

    def test_output_names(self):
        sub = self.env.home / "in"
        cases = [
            ("../../etc/passwd", [], "passwd"),
            ("C:\\x\\y.txt", [], "y.txt"),
            ("/abs/path/z.txt", [], "z.txt"),
            ("", [], "file"),
            ("..", ["file"], "file-1"),
            ("notes", ["notes"], "notes-1"),
            ("report.", ["report."], "report-1."),
            ("a.tar.gz", ["a.tar.gz"], "a.tar-1.gz"),
            ("r.pdf", ["r.pdf", "r-1.pdf", "r-2.pdf", "r-3.pdf", "r-4.pdf"], "r-5.pdf"),
            ("r.pdf", ["r.pdf", "r-1.pdf", "r-2.pdf", "r-3.pdf", "r-4.pdf", "r-5.pdf"], r"r-\d{13}\.pdf"),
        ]
        for i, (stored, existing, expected) in enumerate(cases):
            with self.subTest(stored=stored):
                folder = sub / str(i)
                folder.mkdir(parents=True)
                for name in existing:
                    self.env.file(name, b"existing", folder)
                doc = self.env.file("d.cry", doc_bytes(dict(self.small, fileName=stored)), folder)
                answer = self.env.call(*self.decrypt(doc))
                self.assertTrue(answer["success"], answer)
                self.assertEqual(answer["fileName"], stored)
                out = answer["outputPath"]
                self.assertEqual(os.path.dirname(out), str(folder))
                self.assertRegex(os.path.basename(out), "^" + expected + "$")
                self.assertEqual(read(out), self.small_plain)
                for name in existing:
                    self.assertEqual((folder / name).read_bytes(), b"existing")
        self.assertFalse(os.path.exists(self.env.root / "etc"))

    def test_zip_input(self):
        inner = doc_bytes(dict(self.small, fileName="inside.txt"))
        # As written by zip tools, and by a Mac's Finder with the AppleDouble
        # file of the document's attributes in __MACOSX.
        apple_double = struct.pack(">II16sH", 0x00051607, 0x00020000, b"Mac OS X        ", 0)
        archives = {"Packed.ZIP": [("packed.cry", inner)],
                    "finder.zip": [("packed.cry", inner), ("__MACOSX/", b""),
                                   ("__MACOSX/._packed.cry", apple_double)]}
        for name, members in archives.items():
            with self.subTest(name):
                folder = self.env.home / name.lower()
                folder.mkdir()
                path = folder / name
                with zipfile.ZipFile(path, "w") as z:
                    for member, data in members:
                        z.writestr(member, data)
                info, answer = self.env.run(("get_file_info", {"filePath": str(path)}), self.decrypt(path))
                self.assertEqual(info["fileName"], "inside.txt")
                self.assertEqual(answer["outputPath"], str(folder / "inside.txt"))
                self.assertEqual((folder / "inside.txt").read_bytes(), self.small_plain)
        self.assertEqual(self.env.listing(self.env.tmp), [], "extraction folders are removed")

    def test_file_info(self):
        s, b = self.small, self.big
        cases = [
            ("password one piece", s, {"kdfAlgo": "ARGON2id", "isStreaming": False, "chunkCount": None,
                                       "encryptedSize": len(s["content"]) * 3 // 4, "supportsCertificate": False}),
            ("4 base64 characters", dict(s, content="AAAA"), {"encryptedSize": 3}),
            ("5 base64 characters", dict(s, content="AAAAA"), {"encryptedSize": 3}),
            ("3 tags", dict(b, chunkTags=b["chunkTags"][:3]), {"isStreaming": True, "chunkCount": 3,
                                                               "encryptedSize": 3 * MiB}),
            ("streaming without tags", {k: v for k, v in b.items() if k != "chunkTags"},
             {"isStreaming": True, "chunkCount": None, "encryptedSize": 0}),
            ("tags without streaming", dict(s, chunkTags=["a", "b"]),
             {"isStreaming": False, "chunkCount": 2, "encryptedSize": len(s["content"]) * 3 // 4}),
            ("no pbkdf", {k: v for k, v in s.items() if k != "pbkdf"}, {"kdfAlgo": None}),
            ("certificate with kewc", dict(s, encryptionMode="CERTIFICATE", kewc={"me": None, "recipient": "x"}),
             {"supportsCertificate": True}),
            ("certificate without kewc", dict(s, encryptionMode="CERTIFICATE"), {"supportsCertificate": False}),
            ("lower-case certificate", dict(s, encryptionMode="certificate", kewc={"recipient": "x"}),
             {"supportsCertificate": False}),
            ("no version", {k: v for k, v in s.items() if k != "version"}, {"version": ""}),
        ]
        paths = [self.env.file(f"i{i}.cry", doc_bytes(doc)) for i, (_, doc, _) in enumerate(cases)]
        answers = self.env.run(*[("get_file_info", {"filePath": str(p)}) for p in paths])
        keys = ["version", "cipherAlgo", "encryptionMode", "kdfAlgo", "fileName", "isStreaming", "chunkCount",
                "encryptedSize", "supportsCertificate"]
        for (name, doc, expected), answer in zip(cases, answers):
            with self.subTest(name):
                self.assertEqual(list(answer), keys)
                self.assertEqual((answer["cipherAlgo"], answer["fileName"]), (doc["cipherAlgo"], doc["fileName"]))
                for k, v in expected.items():
                    self.assertEqual(answer[k], v, k)

    def test_file_info_failures_and_sizes(self):
        junk = b"PK\x03\x04 but no archive"
        not_zip = self.env.file("A.ZIP", b"plain words")
        as_cry = self.env.file("A.cry", b"plain words")
        broken_zip = self.env.file("b.zip", junk)
        empty_zip = self.env.home / "none.zip"
        with zipfile.ZipFile(empty_zip, "w") as z:
            z.writestr("readme.txt", "no document")
        bad_inner = self.env.home / "bad.zip"
        with zipfile.ZipFile(bad_inner, "w") as z:
            z.writestr("x.cry", "not json")
        two_documents = self.env.home / "two.zip"
        with zipfile.ZipFile(two_documents, "w") as z:
            z.writestr("a.cry", doc_bytes(self.small))
            z.writestr("__MACOSX/._a.cry", struct.pack(">II", 0x00051607, 0x00020000))
            z.writestr("b.cry", doc_bytes(self.small))
        missing = str(self.env.home / "missing")
        sized = self.env.file("sized.bin", b"x" * 12345)
        rejects = [
            (("get_file_info", {"filePath": missing}), "File not found"),
            (("get_file_size", {"filePath": missing}), "File not found"),
            (("get_file_info", {"filePath": str(not_zip)}), "Invalid ZIP file"),
            (("get_file_info", {"filePath": str(as_cry)}), "Failed to parse .cry file: JSON decoding failed"),
            (("get_file_info", {"filePath": str(self.env.file("tiny.zip", b"PK"))}), "Invalid ZIP file"),
            (("get_file_info", {"filePath": str(broken_zip)}),
             "Failed to extract .cry from ZIP: Invalid encrypted file format"),
            (("get_file_info", {"filePath": str(empty_zip)}),
             "Failed to extract .cry from ZIP: Invalid encrypted file format"),
            (("get_file_info", {"filePath": str(bad_inner)}), "Failed to parse .cry file: JSON decoding failed"),
            (("get_file_info", {"filePath": str(two_documents)}),
             "Failed to extract .cry from ZIP: Invalid encrypted file format"),
        ]
        lines = self.env.run_raw(*[call for call, _ in rejects], ("get_file_size", {"filePath": str(sized)}))
        for (call, text), line in zip(rejects, lines):
            self.assertEqual(line, {"ok": False, "error": text}, call)
        self.assertEqual(lines[-1], {"ok": True, "value": 12345})
        self.assertEqual(self.env.listing(self.env.tmp), [], "extraction folders are removed")

    def test_zip_info_removes_its_folder(self):
        path = self.env.home / "ok.zip"
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("sub/dir/ok.cry", doc_bytes(self.small))
        info = self.env.call("get_file_info", {"filePath": str(path)})
        self.assertEqual(info["fileName"], "small.txt")
        self.assertEqual(self.env.listing(self.env.tmp), [])

    def test_bad_output_path_argument(self):
        doc = self.env.file("d.cry", doc_bytes(self.small))
        error = self.env.reject("decrypt_file", {"filePath": str(doc), "password": PW, "outputPath": 5})
        self.assertIn("invalid type: integer `5`, expected a string", error)
        self.assertEqual(self.env.listing(), ["d.cry"])
        json.dumps(error)


if __name__ == "__main__":
    gui_host.main()
