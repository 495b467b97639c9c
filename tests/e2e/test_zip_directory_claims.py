"""Archives whose end records claim a central directory far larger than any
real one (sparse files of a few KB on disk), given to the console tool and to
the window's commands (through corvalen-ipc): each is refused with the usual
zip error, in little memory, and leaves nothing in TMPDIR."""

import json
import re
import subprocess

import gui_host
from gui_host import IPC, SOURCE, VAULT, Env, decrypt_call, failure

ZIPTOOL = SOURCE / "tests" / "fixtures" / "zip" / "ziptool.py"
PEAK_LIMIT_KIB = 64 * 1024
KINDS = ["zip64-huge-directory", "huge-directory"]  # 60 GiB in a zip64 record, 4 GiB in the 32-bit one


class DirectoryClaims(gui_host.unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = Env()

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def measured(self, command):
        """Runs `command` under /usr/bin/time -v: the finished process and its peak resident size in KiB."""
        report = self.env.root / "time.txt"
        done = subprocess.run(["/usr/bin/time", "-v", "-o", str(report), *command], env=self.env.vars,
                              cwd=self.env.home, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=300)
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read_text())
        self.assertIsNotNone(peak, report.read_text())
        return done, int(peak.group(1))

    def crafted(self, kind):
        path = self.env.home / (kind + ".zip")
        subprocess.run(["/usr/bin/python3", str(ZIPTOOL), kind, str(path)], check=True)
        return path

    def test_console_refuses_with_one_error_line(self):
        for kind in KINDS:
            path = self.crafted(kind)
            before = self.env.listing()
            for args in (["info", path.name], ["decrypt", "-i", path.name, "-p", "pw", "-o", "out.bin"]):
                with self.subTest(kind=kind, command=args[0]):
                    done, peak = self.measured([str(VAULT), *args])
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (1, "", "Error: Failed to extract .cry from ZIP\n"))
                    self.assertLess(peak, PEAK_LIMIT_KIB)
                    self.assertEqual(self.env.listing(self.env.tmp), [])
                    self.assertEqual(self.env.listing(), before)
            path.unlink()

    def test_window_answers_with_the_zip_error(self):
        for kind in KINDS:
            path = self.crafted(kind)
            before = self.env.listing()
            with self.subTest(kind=kind):
                script = self.env.root / "claims.txt"
                calls = [("get_file_info", {"filePath": str(path)}), decrypt_call(path, "pw")]
                script.write_text("".join(f"{name} {json.dumps(args)}\n" for name, args in calls))
                done, peak = self.measured([str(IPC), "--script", str(script)])
                answers = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
                self.assertEqual(answers, [
                    {"ok": False, "error": "Failed to extract .cry from ZIP: Invalid encrypted file format"},
                    {"ok": True, "value": failure("TAVRIN_ERROR_INVALID_ENCRYPTED_FILE_FORMAT",
                                                  "Invalid encrypted file format", "")},
                ], done.stderr)
                self.assertLess(peak, PEAK_LIMIT_KIB)
                self.assertEqual(self.env.listing(self.env.tmp), [])
                self.assertEqual(self.env.listing(), before)
            path.unlink()


if __name__ == "__main__":
    gui_host.main()
