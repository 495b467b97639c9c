"""".zip inputs made by other tools, and hostile archives."""
import os
import re

import clitest
import cryref

MiB = 1024 * 1024
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


class ZipInputs(clitest.CliTestCase):
    def test_archives_from_other_tools(self):
        small = os.urandom(5000)
        big = os.urandom(3 * MiB + 100)
        self.write("small.cry", cryref.encrypt(small, "pw", "CHACHA20-POLY1305", file_name="small.bin", salt=b"0123456789abcdef"))
        self.write("big.cry", cryref.encrypt(big, "pw", file_name="big.bin", salt=b"0123456789abcdef"))
        cases = [("stored", "small", "sub/DOC.CRY"), ("deflate", "small", "sub/DOC.CRY"),
                 ("bzip2", "small", "sub/DOC.CRY"), ("lzma", "small", "sub/DOC.CRY"), ("infozip", "small", "doc.cry"),
                 ("deflate64", "big", "doc.cry"), ("zstd", "big", "doc.cry"),
                 # A pipe's mode on a file entry, as a streamed Info-ZIP archive has.
                 ("fifo-mode", "small", "doc.cry")]
        for kind, which, entry in cases:
            with self.subTest(kind=kind):
                self.make_zip(kind, which + ".cry", kind + ".Zip")
                rc, out, err = self.cv("decrypt", "-v", "-i", kind + ".Zip", "-p", "pw", "-o", kind + ".out")
                self.assertEqual((rc, err), (0, ""))
                lines = out.split("\n")
                self.assertEqual(lines[:2], ["Detected ZIP archive, validating...", "Extracting .cry file from ZIP..."])
                self.assertRegex(lines[2], "^Extracted to: " + re.escape(self.tmp) + "/" + UUID + "/" +
                                 re.escape(entry) + "$")
                self.assertEqual(lines[3], "Reading file: " + lines[2][len("Extracted to: "):])
                self.assertEqual(self.read(kind + ".out"), small if which == "small" else big)
                # The extraction folder is gone once the document is used.
                self.assertEqual(self.tmp_contents(), [])

    def test_archives_from_a_mac(self):
        # Finder's "Compress" adds __MACOSX/._doc.cry, the AppleDouble file
        # of the document's attributes; ditto and tar put ._doc.cry beside it.
        self.write("doc.cry", cryref.encrypt(b"from a Mac", "pw", file_name="mac.txt"))
        for kind in ("finder", "finder-metadata-first", "dot-underscore-beside"):
            with self.subTest(kind=kind):
                self.make_zip(kind, "doc.cry", kind + ".zip")
                rc, out, err = self.cv("info", kind + ".zip")
                self.assertEqual((rc, err), (0, ""))
                self.assertIn("  Mode:           PASSWORD\n", out)
                rc, out, err = self.cv("decrypt", "-i", kind + ".zip", "-p", "pw", "-o", kind + ".out")
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(self.read(kind + ".out"), b"from a Mac")
                self.assertEqual(self.tmp_contents(), [])

    def test_link_entries_are_not_written(self):
        self.write("doc.cry", cryref.encrypt(b"inside", "pw", file_name="inside.txt"))
        self.make_zip("symlink", "doc.cry", "links.zip")
        rc, out, err = self.cv("decrypt", "-v", "-i", "links.zip", "-p", "pw")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("Successfully decrypted to: inside.txt\n", out)
        extracted = [l[len("Extracted to: "):] for l in out.split("\n") if l.startswith("Extracted to: ")]
        self.assertEqual(len(extracted), 1)
        self.assertTrue(extracted[0].endswith("/doc.cry"))
        self.assertEqual(self.tmp_contents(), [])

    def test_hostile_archives_write_nothing(self):
        self.write("doc.cry", cryref.render({"version": "1.0"}))
        before = set(os.listdir("/tmp"))
        for kind in ("dotdot", "dotdot-backslash", "absolute", "drive", "symlink-only", "bomb", "too-big",
                     "two-cry", "finder-two-documents", "encrypted-other", "unknown-method", "dir-only"):
            with self.subTest(kind=kind):
                self.make_zip(kind, "doc.cry", "hostile.zip")
                for sub in ("decrypt", "info"):
                    args = [sub, "-i", "hostile.zip", "-p", "pw"] if sub == "decrypt" else [sub, "hostile.zip"]
                    self.assert_fails(args, "Failed to extract .cry from ZIP")
                    self.assertEqual(self.tmp_contents(), [])
                self.assertEqual(sorted(os.listdir(self.dir)), ["tmp", "work"])
                self.assertEqual(sorted(os.listdir(self.work)), ["doc.cry", "hostile.zip"])
        self.assertFalse("evil.cry" in set(os.listdir("/tmp")) - before)


if __name__ == "__main__":
    clitest.main()
