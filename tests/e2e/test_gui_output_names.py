"""Output names that encrypt_file and decrypt_file choose when many calls run
at once and the first six names are taken, in ".cry" and ".zip": each call
gets a name of its own, and each output opens."""

import os
import zipfile

import gui_host
from gui_host import Env, cryref, decrypt_call, encrypt_args, read


class CallsAtOnceTest(gui_host.unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.close()

    def test_calls_at_once_past_the_first_six_names(self):
        # With the first six names taken, every call at once reaches the
        # time-stamped name, often in the same millisecond as another.
        plain = os.urandom(3000)
        src = self.env.file("report.pdf", plain)
        for n in range(1, 6):
            self.env.file(f"report-{n}.pdf", b"taken")
        for ext in ("cry", "zip"):
            with self.subTest(ext):
                saved, sealed = self.env.run(
                    self.env.settings(encryptedFileFormat=ext, pbkdfAlgo="ARGON2id"),
                    ("encrypt_file", encrypt_args(src, output=self.env.home / f"sealed.{ext}")))
                self.assertTrue(saved["success"] and sealed["success"], (saved, sealed))
                taken = [f"corvalen_report.{ext}"] + [f"corvalen_report-{n}.{ext}" for n in range(1, 6)]
                for name in taken:
                    self.env.file(name, b"taken")
                command, args = decrypt_call(sealed["outputPath"], sealed["password"])
                # Twenty rounds of sixteen calls at once, one round after the other.
                round_of_calls = [("& encrypt_file", encrypt_args(src))] * 8 + [("& " + command, args)] * 8
                answers = self.env.run(*(round_of_calls + [("test_wait_background", {})]) * 20)
                self.assertEqual(answers[16::17], ["all answered"] * 20)
                made = set()
                for number, answer in enumerate(answers):
                    if number % 17 == 16:
                        continue
                    self.assertTrue(answer["success"], answer)
                    path = answer["outputPath"]
                    self.assertNotIn(path, made)
                    made.add(path)
                    if "fileName" in answer:
                        self.assertRegex(os.path.basename(path), r"^report-\d{13}(-\d+)?\.pdf$")
                        self.assertEqual(read(path), plain)
                    elif ext == "zip":
                        self.assertRegex(os.path.basename(path), r"^corvalen_report-\d{13}(-\d+)?\.zip$")
                        with zipfile.ZipFile(path) as z:
                            (entry,) = z.namelist()
                            self.assertEqual(entry, os.path.basename(path)[:-4] + ".cry")
                            self.assertEqual(cryref.decrypt(z.read(entry), answer["password"]), plain)
                    else:
                        self.assertRegex(os.path.basename(path), r"^corvalen_report-\d{13}(-\d+)?\.cry$")
                        self.assertEqual(cryref.decrypt(read(path), answer["password"]), plain)
                self.assertEqual(len(made), 20 * 16)
                for name in taken:
                    self.assertEqual((self.env.home / name).read_bytes(), b"taken")
        self.assertEqual(self.env.listing(self.env.tmp), [], "every temporary document and folder is gone")


if __name__ == "__main__":
    gui_host.main()
