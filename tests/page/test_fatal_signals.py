"""A fatal signal ends the window's process at once: the test host, started
as every page test starts it, with one report line and a backtrace, although
the web engine puts its own handler for SIGSEGV and SIGBUS in front of the
host's; and the program's own window, which has no handler of its own."""

import os
import signal
import subprocess
import time

from harness import BUILD, PageTest, children_named, main

WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class FatalSignals(PageTest):
    def _kill_host(self, sig):
        window = self.session
        self.assertTrue(wait_for(lambda: children_named(window.pid, WEB_PROCESS), 30), "no web process")
        sent = time.monotonic()
        os.kill(window.pid, sig)
        ended = wait_for(lambda: not window.alive(), 5)
        taken = time.monotonic() - sent
        if not ended:
            os.kill(window.pid, signal.SIGKILL)  # else its log may grow until the disk is full
        self.assertTrue(ended, "the window still runs 5 s after %s" % signal.Signals(sig).name)
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            reports = [line for line in f if "fatal signal" in line]
        self.assertGreaterEqual(len(reports), 1, "the signal was not reported")
        self.assertLessEqual(len(reports), 2, "reported %d times in %.1f s" % (len(reports), taken))
        self.assertIn(signal.Signals(sig).name, reports[0])

    def test_sigsegv(self):
        self._kill_host(signal.SIGSEGV)

    def test_sigbus(self):
        self._kill_host(signal.SIGBUS)

    def test_sigabrt(self):
        self._kill_host(signal.SIGABRT)

    def test_the_programs_window_ends_on_sigsegv(self):
        env = self.user_env()
        with open(os.path.join(self.root, "vault.log"), "w+") as log:
            vault = subprocess.Popen([os.path.join(BUILD, "corvalen-vault")], env=env, stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log)
            self.addCleanup(lambda: vault.poll() is None and vault.kill())
            self.assertTrue(wait_for(lambda: children_named(vault.pid, WEB_PROCESS), 60), "no web process")
            os.kill(vault.pid, signal.SIGSEGV)
            try:
                code = vault.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.fail("the program's window still runs 5 s after SIGSEGV")
            self.assertEqual(code, -signal.SIGSEGV)
            log.seek(0)
            self.assertLess(len(log.read()), 100000)


if __name__ == "__main__":
    main()
