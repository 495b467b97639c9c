"""encrypt_file in password mode through corvalen-ipc: written form, round
trips with decrypt_file, the console tool and an independent implementation,
the zip variant, output naming and failures."""

import json
import os
import zipfile

import gui_host
from gui_host import MiB, Env, cryref, encrypt_args, failure, read

CIPHERS = ["AES-GCM_AAD_256", "CHACHA20-POLY1305"]
KDFS = ["PBKDF2", "ARGON2id"]
SIZES = [3 * MiB, 3 * MiB + 1]


class EncryptTest(gui_host.unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.close()

    def check_written_form(self, data, plain, cipher, kdf):
        doc, header, payload = cryref.split(data)
        self.assertEqual(header, cryref.render(doc), "sorted keys, two-space indentation, no final newline")
        self.assertEqual((doc["cipherAlgo"], doc["encryptionMode"], doc["version"]), (cipher, "PASSWORD", "1.0"))
        self.assertEqual(doc["pbkdf"], {"algorithm": "PBKDF2", "rounds": 1000000} if kdf == "PBKDF2" else
                         {"algorithm": "ARGON2id", "memoryCost": 12, "parallelism": 2, "rounds": 32})
        self.assertEqual((len(doc["salt"]), len(doc["keyNonce"])), (24, 16))
        if len(plain) > 3 * MiB:
            self.assertEqual(list(doc)[:2], ["chunkSize", "chunkTags"])
            self.assertEqual((doc["chunkSize"], doc["content"], doc["keyTag"], doc["streamingMode"]),
                             (MiB, "", "", True))
            self.assertEqual(len(doc["chunkTags"]), (len(plain) + MiB - 1) // MiB)
            self.assertTrue(all(len(t) == 24 for t in doc["chunkTags"]))
            self.assertEqual(len(payload), len(plain))
        else:
            self.assertNotIn("chunkSize", doc)
            self.assertNotIn("chunkTags", doc)
            self.assertEqual((doc["streamingMode"], len(doc["keyTag"]), payload), (False, 24, b""))
        return doc

    def test_round_trips_by_cipher_and_key_derivation(self):
        plains = {size: os.urandom(size) for size in SIZES}
        inputs = {size: self.env.file(f"in{size}.bin", plain) for size, plain in plains.items()}
        made = []
        for cipher in CIPHERS:
            for kdf in KDFS:
                saved, *answers = self.env.run(self.env.settings(cipherAlgo=cipher, pbkdfAlgo=kdf),
                                               *[("encrypt_file", encrypt_args(inputs[s])) for s in SIZES])
                self.assertTrue(saved["success"], saved)
                for size, answer in zip(SIZES, answers):
                    self.assertEqual(list(answer), ["success", "outputPath", "password", "errorKey", "errorMessage"])
                    self.assertTrue(answer["success"], answer)
                    self.assertEqual(len(answer["password"]), 14)
                    out = self.env.home / os.path.basename(answer["outputPath"])
                    data = out.read_bytes()
                    self.check_written_form(data, plains[size], cipher, kdf)
                    # Renamed away so the next one takes the first name again.
                    kept = self.env.home / f"{cipher}-{kdf}-{size}.cry"
                    out.rename(kept)
                    made.append((cipher, kdf, size, kept, answer["password"]))
                self.assertEqual(answers[0]["outputPath"], str(self.env.home / f"corvalen_in{SIZES[0]}.cry"))

        answers = self.env.run(*[("decrypt_file", {"filePath": str(p), "password": pw, "outputPath": None})
                                 for _, _, _, p, pw in made])
        for (cipher, kdf, size, path, pw), answer in zip(made, answers):
            with self.subTest(cipher=cipher, kdf=kdf, size=size):
                self.assertTrue(answer["success"], answer)
                self.assertEqual(answer["fileName"], f"in{size}.bin")
                out = self.env.home / os.path.basename(answer["outputPath"])
                self.assertEqual(out.read_bytes(), plains[size])
                out.unlink()
                self.assertEqual(cryref.decrypt(path.read_bytes(), pw), plains[size], "independent reader")
                if size > 3 * MiB:
                    back = self.env.home / "back.bin"
                    tool = self.env.vault("decrypt", "-i", str(path), "-p", pw, "-o", str(back))
                    self.assertEqual(tool.returncode, 0, tool.stderr)
                    self.assertEqual(back.read_bytes(), plains[size], "console tool")
                    back.unlink()

    def test_documents_from_other_writers_open(self):
        plain_small, plain_big = os.urandom(1000), os.urandom(3 * MiB + 5)
        ref_small = self.env.file("ref_small.cry", cryref.encrypt(plain_small, "pw1", "CHACHA20-POLY1305",
                                                                   "ARGON2id", file_name="small.out"))
        ref_big = self.env.file("ref_big.cry", cryref.encrypt(plain_big, "pw2", "AES-GCM_AAD_256", "ARGON2id",
                                                               file_name="big.out"))
        self.env.file("tool.bin", plain_small)
        tool = self.env.vault("encrypt", "-i", "tool.bin", "-p", "pw3", "--algo", "chacha20", "--kdf", "argon2id")
        self.assertEqual(tool.returncode, 0, tool.stderr)
        answers = self.env.run(
            ("decrypt_file", {"filePath": str(ref_small), "password": "pw1"}),
            ("decrypt_file", {"filePath": str(ref_big), "password": "pw2"}),
            ("decrypt_file", {"filePath": str(self.env.home / "corvalen_tool.cry"), "password": "pw3",
                              "outputPath": str(self.env.home / "tool.back")}))
        self.assertTrue(all(a["success"] for a in answers), answers)
        self.assertEqual((self.env.home / "small.out").read_bytes(), plain_small)
        self.assertEqual((self.env.home / "big.out").read_bytes(), plain_big)
        self.assertEqual((self.env.home / "tool.back").read_bytes(), plain_small)

    def test_recorded_identifiers_are_the_ones_used(self):
        src = self.env.file("note.txt", b"hello")
        _, lower, other = self.env.run(self.env.settings(cipherAlgo="aes", pbkdfAlgo="argon2"),
                                       ("encrypt_file", encrypt_args(src, mode="password")),
                                       ("encrypt_file", encrypt_args(src, mode="CERTIFICATe")))
        for answer in (lower, other):
            self.assertTrue(answer["success"], answer)
            doc, _, _ = cryref.split(read(answer["outputPath"]))
            self.assertEqual((doc["cipherAlgo"], doc["pbkdf"]["algorithm"], doc["encryptionMode"]),
                             ("AES-GCM_AAD_256", "ARGON2id", "PASSWORD"))
            self.assertEqual(cryref.decrypt(read(answer["outputPath"]), answer["password"]), b"hello")
        back = self.env.call("decrypt_file", {"filePath": lower["outputPath"], "password": lower["password"],
                                              "outputPath": str(self.env.home / "back.txt")})
        self.assertTrue(back["success"], back)

    def test_empty_input_and_fresh_material(self):
        empty = self.env.file("empty", b"")
        _, first, second = self.env.run(self.env.settings(pbkdfAlgo="ARGON2id"),
                                        ("encrypt_file", encrypt_args(empty)), ("encrypt_file", encrypt_args(empty)))
        self.assertEqual(first["outputPath"], str(self.env.home / "corvalen_empty.cry"))
        self.assertEqual(second["outputPath"], str(self.env.home / "corvalen_empty-1.cry"))
        docs = [json.loads(read(a["outputPath"])) for a in (first, second)]
        self.assertEqual((docs[0]["content"], len(docs[0]["keyTag"]), docs[0]["fileName"]), ("", 24, "empty"))
        self.assertNotEqual(first["password"], second["password"])
        for k in ("salt", "keyNonce", "keyTag"):
            self.assertNotEqual(docs[0][k], docs[1][k], k)

    def test_file_names_survive_the_round_trip(self):
        names = ["résumé été.txt", 'quote"and\\back.txt', "tab\tname", ".hidden"]
        srcs = [self.env.file(n, n.encode()) for n in names]
        _, *answers = self.env.run(self.env.settings(pbkdfAlgo="ARGON2id"),
                                   *[("encrypt_file", encrypt_args(s)) for s in srcs])
        stems = ["résumé été", 'quote"and\\back', "tab\tname", ".hidden"]
        for name, stem, answer in zip(names, stems, answers):
            self.assertEqual(answer["outputPath"], str(self.env.home / f"corvalen_{stem}.cry"), answer)
            doc, header, _ = cryref.split(read(answer["outputPath"]))
            self.assertEqual(doc["fileName"], name)
            self.assertEqual(header, cryref.render(doc))
        back = self.env.run(*[("decrypt_file", {"filePath": a["outputPath"], "password": a["password"]})
                              for a in answers])
        # A backslash separates folders in a stored name, whatever the system;
        # a control character (the tab) never reaches the chosen name, nor a
        # leading dot.
        again = ["résumé été-1.txt", "back.txt", "tab_name", "_hidden"]
        for name, out, answer in zip(names, again, back):
            self.assertEqual(answer["outputPath"], str(self.env.home / out), answer)
            self.assertEqual(read(answer["outputPath"]), name.encode())

    def test_zip_container(self):
        src = self.env.file("report.pdf", os.urandom(5000))
        given = self.env.home / "backup.zip"
        given.write_bytes(b"old")
        _, first, second, named = self.env.run(
            self.env.settings(encryptedFileFormat="zip", pbkdfAlgo="ARGON2id"),
            ("encrypt_file", encrypt_args(src)), ("encrypt_file", encrypt_args(src)),
            ("encrypt_file", encrypt_args(src, output=given)))
        expect = [("corvalen_report.zip", "corvalen_report.cry"), ("corvalen_report-1.zip", "corvalen_report-1.cry"),
                  ("backup.zip", "backup.cry")]
        for answer, (zip_name, entry) in zip((first, second, named), expect):
            self.assertEqual(answer["outputPath"], str(self.env.home / zip_name), answer)
            with zipfile.ZipFile(answer["outputPath"]) as z:
                self.assertEqual(z.namelist(), [entry])
                data = z.read(entry)
            self.assertEqual(cryref.decrypt(data, answer["password"]), src.read_bytes())
        self.assertEqual(self.env.listing(self.env.tmp), [], "the temporary document and its folder are gone")
        self.assertEqual(self.env.listing(), ["backup.zip", "corvalen_report-1.zip", "corvalen_report.zip",
                                              "report.pdf"])
        back = self.env.call("decrypt_file", {"filePath": first["outputPath"], "password": first["password"]})
        self.assertEqual(back["outputPath"], str(self.env.home / "report-1.pdf"))
        self.assertEqual((self.env.home / "report-1.pdf").read_bytes(), src.read_bytes())

    def test_zip_names_taken_after_the_check(self):
        # A dangling link passes the name test but refuses the archive, and
        # calls at once all pick the same first name: each must move on.
        src = self.env.file("report.pdf", os.urandom(5000))
        os.symlink(self.env.root / "elsewhere", self.env.home / "corvalen_report.zip")
        (linked,) = self.env.run(self.env.settings(encryptedFileFormat="zip", pbkdfAlgo="ARGON2id"),
                                 ("encrypt_file", encrypt_args(src)))[1:]
        self.assertEqual(linked["outputPath"], str(self.env.home / "corvalen_report-1.zip"), linked)
        self.assertFalse((self.env.root / "elsewhere").exists())
        made = {linked["outputPath"]: linked["password"]}
        for count in (4, 8):
            answers = self.env.run(*[("& encrypt_file", encrypt_args(src))] * count, ("test_wait_background", {}))
            self.assertEqual(answers[-1], "all answered")
            for answer in answers[:-1]:
                self.assertTrue(answer["success"], answer)
                self.assertNotIn(answer["outputPath"], made)
                made[answer["outputPath"]] = answer["password"]
        self.assertEqual(len(made), 13)
        for path, password in made.items():
            with zipfile.ZipFile(path) as z:
                (entry,) = z.namelist()
                self.assertEqual(entry, os.path.basename(path)[:-4] + ".cry")
                self.assertEqual(cryref.decrypt(z.read(entry), password), src.read_bytes(), path)
        self.assertEqual(self.env.listing(self.env.tmp), [], "every temporary document and folder is gone")

    def test_chosen_names_never_replace_a_file(self):
        src = self.env.file("x.bin", b"data")
        taken = ["corvalen_x.cry"] + [f"corvalen_x-{n}.cry" for n in range(1, 6)]
        for name in taken:
            self.env.file(name, b"keep " + name.encode())
        # A dangling link counts as free to the name test, but is never written through.
        os.symlink(self.env.root / "elsewhere", self.env.home / "corvalen_y.cry")
        ysrc = self.env.file("y.bin", b"y")
        _, stamped, through_link = self.env.run(self.env.settings(pbkdfAlgo="ARGON2id"),
                                                ("encrypt_file", encrypt_args(src)),
                                                ("encrypt_file", encrypt_args(ysrc)))
        self.assertRegex(os.path.basename(stamped["outputPath"]), r"^corvalen_x-\d{13}\.cry$")
        for name in taken:
            self.assertEqual((self.env.home / name).read_bytes(), b"keep " + name.encode())
        self.assertEqual(through_link["outputPath"], str(self.env.home / "corvalen_y-1.cry"))
        self.assertFalse((self.env.root / "elsewhere").exists())

    def test_failures_write_nothing(self):
        folder = self.env.home / "folder"
        folder.mkdir()
        src = self.env.file("a.txt", b"a")
        replaced = self.env.file("replace.cry", b"old content")
        cases = [
            (encrypt_args(self.env.home / "missing.txt"), failure("fileNotFound", "File not found")),
            (encrypt_args(folder), failure("failedToRead", "Is a directory (os error 21)")),
            # Devices and the kernel's pseudo-files have no size to trust.
            (encrypt_args("/dev/zero"), failure("failedToRead", "Invalid argument (os error 22)")),
            (encrypt_args("/proc/self/status"), failure("failedToRead", "Invalid argument (os error 22)")),
            (encrypt_args(src, output=""), None),
            (encrypt_args(src, output=self.env.home / "no" / "such" / "x.cry"),
             failure("encryptionFailed", "No such file or directory (os error 2)")),
        ]
        _, *answers, over = self.env.run(self.env.settings(pbkdfAlgo="ARGON2id"),
                                         *[("encrypt_file", args) for args, _ in cases],
                                         ("encrypt_file", encrypt_args(src, output=replaced)))
        for (args, expected), answer in zip(cases, answers):
            if expected is None:
                self.assertEqual((answer["success"], answer["errorKey"]), (False, "encryptionFailed"), answer)
            else:
                self.assertEqual(answer, expected, args)
        self.assertEqual(self.env.listing(), ["a.txt", "folder", "replace.cry"], "no partial or hidden files")
        self.assertTrue(over["success"], over)
        self.assertEqual(cryref.decrypt(replaced.read_bytes(), over["password"]), b"a")

    def test_zip_with_a_temporary_folder_it_cannot_write(self):
        # The kernel's own folder refuses new folders even to the superuser.
        src = self.env.file("a.txt", b"a")
        self.env.run(self.env.settings(encryptedFileFormat="zip"))
        self.env.vars["TMPDIR"] = "/sys"
        answer = self.env.call("encrypt_file", encrypt_args(src))
        self.assertEqual((answer["success"], answer["errorKey"]), (False, "encryptionFailed"), answer)
        self.assertRegex(answer["errorMessage"], r"^Cannot write in the temporary folder /sys: .+ \(os error \d+\)$")
        self.assertEqual(self.env.listing(), ["a.txt"])

    def test_inputs_whose_document_could_not_be_opened_again(self):
        # Sparse files: refused by size before anything is read or written.
        huge = self.env.home / "huge.bin"
        with open(huge, "wb") as f:
            f.truncate(7 * 1024 * MiB)
        big = self.env.home / "big.bin"
        with open(big, "wb") as f:
            f.truncate(1024 * MiB + 1)
        too_big = failure("TAVRIN_ERROR_FILE_SIZE_TOO_BIG", "File size too big")
        answers = self.env.run(self.env.settings(pbkdfAlgo="ARGON2id"), ("encrypt_file", encrypt_args(huge)),
                               ("encrypt_file", encrypt_args(huge, mode="CERTIFICATE")),
                               self.env.settings(pbkdfAlgo="ARGON2id", encryptedFileFormat="zip"),
                               ("encrypt_file", encrypt_args(big)))
        self.assertEqual(answers[1], too_big)
        self.assertEqual(answers[2], too_big)
        self.assertEqual(answers[4], too_big)
        self.assertEqual(self.env.listing(), ["big.bin", "huge.bin"])
        self.assertEqual(self.env.listing(self.env.tmp), [])


if __name__ == "__main__":
    gui_host.main()
