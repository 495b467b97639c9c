"""Password prompts through a pseudo-terminal: the prompts, echo switched off
and restored (also after Ctrl-C), job control at the prompt, and the
mismatch and empty cases."""
import os
import pty
import select
import signal
import termios
import time

import clitest
import cryref


class Terminal:
    def __init__(self, args, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(clitest.CV, [clitest.CV, *args], env)
        self.seen = b""

    def read_until(self, text, timeout=10):
        deadline = time.time() + timeout
        while text.encode() not in self.seen:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; got %r" % (text, self.seen))
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("ended while waiting for %r; got %r" % (text, self.seen))
                self.seen += chunk

    def echo_on(self):
        return bool(termios.tcgetattr(self.fd)[3] & termios.ECHO)

    def wait_echo(self, on, timeout=5):
        deadline = time.time() + timeout
        while self.echo_on() != on:
            if time.time() > deadline:
                raise AssertionError("echo never became %s" % on)
            time.sleep(0.01)

    def type_hidden(self, text):
        self.wait_echo(False)
        data = text.encode() + b"\n"
        while data:
            data = data[os.write(self.fd, data):]

    def finish(self):
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.seen += chunk
        _, status = os.waitpid(self.pid, 0)
        return status, self.seen.decode().replace("\r\n", "\n")


class JobShell(Terminal):
    """The tool as a job of a shell on a pseudo-terminal: the pty's session
    leader starts it in a process group of its own, in the foreground or
    the background, and reports its wait status once it has ended. (As the
    session leader itself the tool's group would be orphaned, and the
    kernel drops stop signals for those.)"""

    def __init__(self, args, cwd, env, foreground):
        report_r, report_w = os.pipe()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.close(report_r)
            os.chdir(cwd)
            job = os.fork()
            if job == 0:
                os.setpgid(0, 0)
                os.execve(clitest.CV, [clitest.CV, *args], env)
            os.setpgid(job, job)
            if foreground:
                os.tcsetpgrp(0, job)
            os.write(report_w, b"%d\n" % job)
            _, status = os.waitpid(job, 0)
            os.write(report_w, b"%d\n" % status)
            os._exit(0)
        os.close(report_w)
        self.report = os.fdopen(report_r, "rb")
        self.job = int(self.report.readline())
        self.seen = b""

    def state(self):
        with open("/proc/%d/stat" % self.job) as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def wait_stopped(self, timeout=10):
        deadline = time.time() + timeout
        while self.state() != "T":
            if time.time() > deadline:
                raise AssertionError("the job never stopped")
            time.sleep(0.01)

    def modes(self):
        return termios.tcgetattr(self.fd)[3]

    def ended(self, timeout):
        """The job's wait status, once the shell saw it end."""
        r, _, _ = select.select([self.report], [], [], timeout)
        if not r:
            raise AssertionError("the job did not end within %s s" % timeout)
        return int(self.report.readline())

    def close(self):
        self.report.close()
        try:
            os.kill(self.job, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class Prompts(clitest.CliTestCase):
    def run_tty(self, args, entries):
        t = Terminal(args, self.work, dict(os.environ, TMPDIR=self.tmp))
        prompts = ["Enter password: ", "Confirm password: "]
        for i, entry in enumerate(entries):
            t.read_until(prompts[i] if args[0] == "encrypt" else "Enter password: ")
            t.type_hidden(entry)
        status, out = t.finish()
        return os.waitstatus_to_exitcode(status), out

    def test_encrypt_asks_twice_without_echo(self):
        self.write("a.txt", b"plain")
        code, out = self.run_tty(["encrypt", "-i", "a.txt"], ["s3cr3t", "s3cr3t"])
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "Enter password: \nConfirm password: \nSuccessfully encrypted to: corvalen_a.cry\n")
        self.assertEqual(cryref.decrypt(self.read("corvalen_a.cry"), "s3cr3t"), b"plain")

        code, out = self.run_tty(["decrypt", "-i", "corvalen_a.cry", "-o", "back.txt"], ["s3cr3t"])
        self.assertEqual((code, out), (0, "Enter password: \nSuccessfully decrypted to: back.txt\n"))
        self.assertEqual(self.read("back.txt"), b"plain")

    def test_mismatch_and_empty(self):
        self.write("a.txt", b"plain")
        for entries, message in ((["one", "two"], "Passwords do not match."), (["", "x"], "Passwords do not match."),
                                 (["", ""], "Password cannot be empty.")):
            with self.subTest(entries=entries):
                code, out = self.run_tty(["encrypt", "-i", "a.txt"], entries)
                self.assertEqual(code, 1)
                self.assertEqual(out, "Enter password: \nConfirm password: \nError: " + message + "\n")
                self.assertFalse(os.path.exists(self.path("corvalen_a.cry")))

    # Fault: the terminal's line editor kept 4095 bytes of a line and dropped
    # the rest, so a long password typed at the prompt was not the one -p takes.
    def test_long_passwords_typed_match_the_argument(self):
        self.write("a.txt", b"plain")
        for i, password in enumerate(("q" * 4096, "r" * 5000, "\u00e9" * 3000, "s" * 70000)):
            typed, given, back = "typed%d.cry" % i, "given%d.cry" % i, "back%d.txt" % i
            with self.subTest(length=len(password.encode())):
                code, out = self.run_tty(["encrypt", "-i", "a.txt", "-o", typed, "--kdf", "pbkdf2"],
                                         [password, password])
                self.assertEqual(code, 0, out)
                self.assertEqual(cryref.decrypt(self.read(typed), password), b"plain")
                rc, _, err = self.cv("encrypt", "-i", "a.txt", "-o", given, "-p", password, "--kdf", "pbkdf2")
                self.assertEqual(rc, 0, err)
                code, out = self.run_tty(["decrypt", "-i", given, "-o", back], [password])
                self.assertEqual(code, 0, out)
                self.assertEqual(self.read(back), b"plain")

    # The line is edited as the terminal would: erase (DEL, or Ctrl-H) takes
    # a whole character, Ctrl-U the line, Ctrl-W the last word.
    def test_editing_keys(self):
        self.write("a.txt", b"plain")
        cases = [("abc\x7fd", "abd"), ("ab\x08c", "ac"), ("h\u00e9\x7f\u00e8", "h\u00e8"),
                 ("wrong\x15right", "right"), ("one two\x17three", "one three"), ("\x7fx", "x"),
                 # Ctrl-R, the reprint key, redraws nothing and is not kept.
                 ("ab\x12c", "abc")]
        for i, (typed, password) in enumerate(cases):
            with self.subTest(typed=ascii(typed)):
                out_name = "edited%d.cry" % i
                code, out = self.run_tty(["encrypt", "-i", "a.txt", "-o", out_name, "--kdf", "pbkdf2"], [typed, typed])
                self.assertEqual(code, 0, out)
                self.assertEqual(cryref.decrypt(self.read(out_name), password), b"plain")

    def test_ctrl_c_restores_echo(self):
        self.write("a.txt", b"plain")
        t = Terminal(["encrypt", "-i", "a.txt"], self.work, dict(os.environ, TMPDIR=self.tmp))
        t.read_until("Enter password: ")
        t.wait_echo(False)
        os.write(t.fd, b"half")
        os.write(t.fd, b"\x03")  # the terminal turns it into SIGINT
        _, status = os.waitpid(t.pid, 0)
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT, status)
        self.assertTrue(t.echo_on())
        self.assertNotIn(b"half", t.seen)
        os.close(t.fd)
        self.assertEqual(os.listdir(self.work), ["a.txt"])


    def job(self, args, foreground):
        t = JobShell(args, self.work, dict(os.environ, TMPDIR=self.tmp), foreground)
        self.addCleanup(t.close)
        return t

    # Fault: Ctrl-Z left the terminal without echo and canonical mode for the
    # shell, and after the continue the secret was echoed.
    def test_ctrl_z_gives_the_terminal_back_until_continued(self):
        self.write("a.txt", b"plain")
        rc, _, err = self.cv("encrypt", "-i", "a.txt", "-o", "a.cry", "-p", "SECRETPW", "--kdf", "pbkdf2")
        self.assertEqual(rc, 0, err)
        t = self.job(["decrypt", "-i", "a.cry", "-o", "back.txt"], foreground=True)
        t.read_until("Enter password: ")
        t.wait_echo(False)
        # The terminal turns Ctrl-Z into SIGTSTP (and drops what is typed
        # ahead of it, so the whole secret comes after the continue).
        os.write(t.fd, b"\x1a")
        t.wait_stopped()
        self.assertTrue(t.modes() & termios.ECHO and t.modes() & termios.ICANON, "terminal left in the prompt's modes")
        os.kill(t.job, signal.SIGCONT)
        t.type_hidden("SECRETPW")
        status = t.ended(30)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, t.seen)
        self.assertEqual(self.read("back.txt"), b"plain")
        t.read_until("Successfully decrypted to: back.txt")
        self.assertTrue(t.echo_on())
        self.assertNotIn(b"SECRETPW", t.seen)

    # Fault: a prompt stopped in the background (SIGTTOU) stopped again inside
    # the handler of the SIGTERM that a shell's kill sends with a SIGCONT, so
    # it never ended.
    def test_prompt_in_the_background_ends_on_term(self):
        self.write("a.txt", b"plain")
        t = self.job(["encrypt", "-i", "a.txt", "-o", "a.cry"], foreground=False)
        t.wait_stopped()
        before = termios.tcgetattr(t.fd)
        started = time.monotonic()
        os.kill(t.job, signal.SIGTERM)
        os.kill(t.job, signal.SIGCONT)
        status = t.ended(5)
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM, status)
        self.assertEqual(termios.tcgetattr(t.fd), before)
        self.assertEqual(os.listdir(self.work), ["a.txt"])


if __name__ == "__main__":
    clitest.main()
