"""The console's password from a file (--password-file): run as a script
runs, in a session of its own without a terminal (as cron starts it), and at
a pseudo-terminal for the standard-input case that must be refused there."""
import os
import pty
import subprocess

import clitest
import cryref

LIMIT = 1024 * 1024


class PasswordFileTest(clitest.CliTestCase):
    def secret(self, name, data, mode=0o600):
        path = self.write(name, data)
        os.chmod(path, mode)
        return path

    def test_first_line_is_the_password(self):
        self.write("a.txt", b"plain")
        cases = [(b"pw\n", "pw"), (b"pw\r\n", "pw"), (b"pw", "pw"), (b"two words\nsecond line\n", "two words"),
                 (b" spaced \t\n", " spaced \t"), ("\u00e9t\u00e9\n".encode(), "\u00e9t\u00e9"),
                 (b"cr\rinside\n", "cr\rinside"), (b"x" * LIMIT + b"\n", "x" * LIMIT)]
        for i, (content, password) in enumerate(cases):
            with self.subTest(content=content[:20]):
                self.secret("pw%d" % i, content)
                out_name = "sealed%d.cry" % i
                rc, out, err = self.cv("encrypt", "-i", "a.txt", "-o", out_name, "--kdf", "pbkdf2",
                                       "--password-file", "pw%d" % i)
                self.assertEqual((rc, err), (0, ""), out)
                # No prompt, no confirmation.
                self.assertNotIn("password", out.lower())
                self.assertEqual(cryref.decrypt(self.read(out_name), password), b"plain")
                rc, out, err = self.cv("decrypt", "-i", out_name, "-o", "back%d.txt" % i,
                                       "--password-file", "pw%d" % i)
                self.assertEqual((rc, err), (0, ""), out)
                self.assertEqual(self.read("back%d.txt" % i), b"plain")

    def test_standard_input(self):
        self.write("a.txt", b"plain")
        self.secret("pw", b"from stdin\nrest\n")
        with open(self.path("pw"), "rb") as stdin:
            rc, out, err = self.cv("encrypt", "-i", "a.txt", "-o", "s.cry", "--kdf", "pbkdf2",
                                   "--password-file", "-", stdin=stdin)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(cryref.decrypt(self.read("s.cry"), "from stdin"), b"plain")
        # A pipe too, as a script gives it.
        p = subprocess.run([clitest.CV, "decrypt", "-i", "s.cry", "-o", "back.txt", "--password-file=-"],
                           cwd=self.work, input=b"from stdin\n", capture_output=True, start_new_session=True,
                           env=dict(os.environ, TMPDIR=self.tmp))
        self.assertEqual((p.returncode, p.stderr), (0, b""), p.stdout)
        self.assertEqual(self.read("back.txt"), b"plain")
        # An empty pipe names standard input, not a file.
        p = subprocess.run([clitest.CV, "decrypt", "-i", "s.cry", "-o", "none.txt", "--password-file", "-"],
                           cwd=self.work, input=b"", capture_output=True, start_new_session=True,
                           env=dict(os.environ, TMPDIR=self.tmp))
        self.assertEqual((p.returncode, p.stderr.decode()),
                         (1, "Error: Standard input (--password-file -) holds no password: its first line is empty\n"))

    def test_files_that_give_no_password(self):
        self.write("a.txt", b"plain")
        os.mkdir(self.path("folder"))
        self.secret("empty", b"")
        self.secret("blank", b"\n")
        self.secret("crlf", b"\r\n")
        self.secret("long", b"y" * (LIMIT + 1) + b"\n")
        self.secret("latin1", b"caf\xe9\n")
        self.write("x.cry", cryref.encrypt(b"plain", "pw", "AES-GCM_AAD_256", "PBKDF2"))
        cases = [
            ("missing", "Failed to read password file 'missing': No such file or directory"),
            ("folder", "Failed to read password file 'folder': Is a directory"),
            ("empty", "Password file 'empty' holds no password: its first line is empty"),
            ("blank", "Password file 'blank' holds no password: its first line is empty"),
            ("crlf", "Password file 'crlf' holds no password: its first line is empty"),
            ("long", "Password file 'long' holds a first line longer than %d bytes" % LIMIT),
            ("latin1", "Password file 'latin1' is not UTF-8 text"),
        ]
        for name, message in cases:
            for command in (["encrypt", "-i", "a.txt", "-o", "new.cry"], ["decrypt", "-i", "x.cry", "-o", "y"]):
                with self.subTest(file=name, command=command[0]):
                    self.assert_fails(command + ["--password-file", name], message)
                    self.assertFalse(os.path.exists(self.path("new.cry")))
                    self.assertFalse(os.path.exists(self.path("y")))

    def test_file_others_can_read_gets_a_warning(self):
        self.write("a.txt", b"plain")
        for mode, warned in ((0o600, False), (0o400, False), (0o640, True), (0o604, True)):
            with self.subTest(mode=oct(mode)):
                self.secret("pw", b"pw\n", mode)
                rc, out, err = self.cv("encrypt", "-i", "a.txt", "-o", "w.cry", "-f", "--kdf", "pbkdf2",
                                       "--password-file", "pw")
                self.assertEqual(rc, 0, err)
                warning = ("Warning: password file 'pw' can be read by other users; make it readable by its "
                           "owner only (chmod 600)\n")
                self.assertEqual(err, warning if warned else "")

    def test_byte_order_mark_and_nul(self):
        """A Windows editor starts the file with a byte-order mark: it is no
        part of the password, while documents made with it in the password
        (by earlier versions) still open from the same file."""
        mark = "\ufeff"
        self.secret("marked", (mark + "correct horse\r\n").encode())
        self.write("a.txt", b"plain")
        rc, out, err = self.cv("encrypt", "-i", "a.txt", "-o", "new.cry", "--kdf", "pbkdf2",
                               "--password-file", "marked")
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(cryref.decrypt(self.read("new.cry"), "correct horse"), b"plain")
        rc, out, err = self.cv("decrypt", "-i", "new.cry", "-o", "typed.txt", "-p", "correct horse")
        self.assertEqual((rc, err), (0, ""), out)
        # Made by the console from the file above before the mark was dropped.
        with open(os.path.join(clitest.SOURCE, "tests", "fixtures", "password-file", "bom-password.cry"), "rb") as f:
            self.write("old.cry", f.read())
        # One piece and chunks, the second opened in place chunk by chunk.
        big = os.urandom(3 * 1024 * 1024 + 5)
        self.write("old-chunked.cry", cryref.encrypt(big, mark + "correct horse", kdf="PBKDF2"))
        for name, plain in (("old.cry", b"made from a password file with a byte-order mark\n"),
                            ("old-chunked.cry", big), ("new.cry", b"plain")):
            with self.subTest(document=name):
                rc, out, err = self.cv("decrypt", "-i", name, "-o", name + ".out", "--password-file", "marked")
                self.assertEqual((rc, err), (0, ""), out)
                self.assertEqual(self.read(name + ".out"), plain)
        # A wrong password is still said as such, and writes nothing.
        self.secret("wrong", (mark + "wrong horse\n").encode())
        self.assert_fails(["decrypt", "-i", "old.cry", "-o", "nothing.txt", "--password-file", "wrong"],
                          "AES-GCM decryption error: InvalidPassword")
        self.assertFalse(os.path.exists(self.path("nothing.txt")))
        # A NUL cannot be typed at the prompt: refused for a new document.
        self.secret("nul", b"pass\0word\n")
        self.assert_fails(["encrypt", "-i", "a.txt", "-o", "nul.cry", "--password-file", "nul"],
                          "Password file 'nul' holds a NUL character in its first line")
        self.assertFalse(os.path.exists(self.path("nul.cry")))
        self.secret("only-mark", mark.encode() + b"\n")
        self.assert_fails(["encrypt", "-i", "a.txt", "-o", "m.cry", "--password-file", "only-mark"],
                          "Password file 'only-mark' holds no password: its first line is empty")

    def test_not_with_a_password_argument(self):
        self.write("a.txt", b"plain")
        self.secret("pw", b"pw\n")
        rc, out, err = self.cv("encrypt", "-i", "a.txt", "-p", "pw", "--password-file", "pw")
        self.assertEqual(rc, 2, out)
        self.assertTrue(err.startswith("error: the argument '--password-file <FILE>' cannot be used with "
                                       "'--password <PASSWORD>'"), err)
        self.assertFalse(os.path.exists(self.path("corvalen_a.cry")))

    def test_standard_input_that_is_a_terminal_is_refused(self):
        self.write("a.txt", b"plain")
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.work)
            os.execve(clitest.CV, [clitest.CV, "encrypt", "-i", "a.txt", "--password-file", "-"],
                      dict(os.environ, TMPDIR=self.tmp))
        seen = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1, seen)
        self.assertEqual(seen.decode().replace("\r\n", "\n"),
                         "Error: Standard input (--password-file -) is a terminal; leave out --password-file to be "
                         "asked without echo\n")
        self.assertFalse(os.path.exists(self.path("corvalen_a.cry")))


if __name__ == "__main__":
    clitest.main()
