"""The console at the process limit (RLIMIT_NPROC), where no thread can be
started for the stop clean-up: the signal handler itself puts the terminal
back and removes what the run made, and the console says once that the
clean-up is reduced. The runs drop to an ordinary user first, as root is
exempt from the limit."""
import os
import pty
import pwd
import resource
import select
import signal
import subprocess
import termios
import time
import zipfile

import clitest
import cryref

WARNING = ("Warning: no thread can be started (the process limit is reached), so a stop (Ctrl-C) cleans up only "
           "in part\n")


def ordinary_user():
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


def at_the_limit(user):
    """Runs in the child before the program starts."""
    def enter():
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, signal.SIG_DFL)
        if user is not None:
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
        # Every process of the user counts: at 0 no new thread can start.
        resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
    return enter


class ProcessLimitTest(clitest.CliTestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() == 0 and ordinary_user() is None:
            self.skipTest("no ordinary user ('nobody') to drop to, and root is exempt from the process limit")
        self.user = ordinary_user()
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def hand_over(self):
        if self.user is None:
            return
        for root, dirs, files in os.walk(self.dir):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, self.user.pw_uid, self.user.pw_gid)

    def test_ctrl_c_at_the_prompt_puts_the_terminal_back(self):
        self.write("a.txt", b"plain")
        self.hand_over()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.work)
                at_the_limit(self.user)()
                os.execve(clitest.CV, [clitest.CV, "encrypt", "-i", "a.txt"], self.env)
            finally:
                os._exit(127)
        seen = b""
        deadline = time.time() + 30
        while b"Enter password: " not in seen and time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 1)
            if r:
                seen += os.read(fd, 4096)
        self.assertIn(b"Enter password: ", seen)
        while termios.tcgetattr(fd)[3] & termios.ECHO and time.time() < deadline:
            time.sleep(0.01)
        self.assertFalse(termios.tcgetattr(fd)[3] & termios.ECHO, "echo never went off")
        os.write(fd, b"half\x03")
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT, status)
        modes = termios.tcgetattr(fd)[3]
        self.assertTrue(modes & termios.ECHO and modes & termios.ICANON, "the terminal was left without echo")
        self.assertEqual(seen.replace(b"\r\n", b"\n").count(WARNING.encode()), 1, seen)
        os.close(fd)

    def test_large_documents_without_threads(self):
        """Chunks are sealed and opened on the calling thread alone when no
        other can start."""
        plain = os.urandom(15 * 1024 * 1024 + 3)
        self.write("big.bin", plain)
        self.write("old.cry", cryref.encrypt(plain, "pw", kdf="PBKDF2"))
        self.hand_over()
        for args in (["encrypt", "-i", "big.bin", "-o", "big.cry", "--kdf", "pbkdf2"],
                     ["decrypt", "-i", "old.cry", "-o", "back.bin"]):
            with self.subTest(command=args[0]):
                p = subprocess.run([clitest.CV, *args, "-p", "pw"], cwd=self.work, env=self.env,
                                   stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=at_the_limit(self.user))
                self.assertEqual((p.returncode, p.stderr.decode()), (0, WARNING), p.stdout)
        self.assertEqual(cryref.decrypt(self.read("big.cry"), "pw"), plain)
        self.assertEqual(self.read("back.bin"), plain)

    def test_stop_during_a_zip_extraction_removes_it(self):
        self.write("big.cry", cryref.encrypt(os.urandom(40 * 1024 * 1024), "pw", "AES-GCM_AAD_256", "PBKDF2"))
        with zipfile.ZipFile(self.path("big.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            z.write(self.path("big.cry"), "big.cry")
        os.unlink(self.path("big.cry"))
        self.hand_over()
        before = sorted(os.listdir(self.work))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen([clitest.CV, "decrypt", "-i", "big.zip", "-p", "pw", "-o", "out.bin"],
                                     cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     preexec_fn=at_the_limit(self.user))
                deadline = time.monotonic() + 120
                extracted = False
                while p.poll() is None and time.monotonic() < deadline and not extracted:
                    extracted = any(n.endswith(".cry") for _, _, files in os.walk(self.tmp) for n in files)
                    time.sleep(0.001)
                if extracted:
                    p.send_signal(sig)
                err = p.communicate(timeout=120)[1].decode()
                self.assertTrue(extracted, "the run never extracted the document: %s" % err)
                self.assertEqual(p.returncode, -sig, err)
                self.assertEqual(err, WARNING)
                self.assertEqual(self.tmp_contents(), [])
                self.assertEqual(sorted(os.listdir(self.work)), before)


if __name__ == "__main__":
    clitest.main()
