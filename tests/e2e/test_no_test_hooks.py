"""The user's program holds no test hook: none of the test host's switches or
the variables that once turned them on are in build/corvalen-vault, and
setting those variables changes nothing. The test host, built from the same
sources, does hold them, so the search would see them if they crept back.

Runs itself under `xvfb-run -a`."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

if not os.environ.get("CORVALEN_HOOKS_TEST_INNER"):
    env = dict(os.environ, CORVALEN_HOOKS_TEST_INNER="1")
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "/usr/bin/python3", os.path.abspath(__file__)]
    os.execvpe("xvfb-run", cmd + sys.argv[1:], env)

BUILD = os.environ["CORVALEN_BUILD_DIR"]
SOURCE = os.environ["CORVALEN_SOURCE_DIR"]
PROGRAM = os.path.join(BUILD, "corvalen-vault")
HOST = os.path.join(BUILD, "corvalen-window-test")
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "window"))
from x11 import send_wm_delete, window_ids  # noqa: E402

OLD_VARIABLES = ["CORVALEN_TEST_SCRIPT", "CORVALEN_TEST_CLOSE_AFTER_SCRIPT", "CORVALEN_TEST_FAIL_CONTEXT",
                 "CORVALEN_TEST_BUSY_WORKERS"]
# What only the test host may contain: its switches and what they reach.
HOST_ONLY = ["SCRIPT-RESULT", "SCRIPT-ERROR", "--automation", "automation-started", "is-controlled-by-automation",
             "webkit_web_context_set_automation_allowed", "enable-write-console-messages-to-stdout",
             "webkit_web_context_allow_tls_certificate_for_host", "--fail-context", "--busy-workers",
             "echo_from_thread", "drop_on_thread", "context creation failure requested"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class NoTestHooksTest(unittest.TestCase):
    def test_the_program_holds_no_hook_name_and_the_host_does(self):
        program, host = read(PROGRAM), read(HOST)
        for name in OLD_VARIABLES + ["CORVALEN_TEST"] + HOST_ONLY:
            with self.subTest(name=name):
                self.assertFalse(name.encode() in program, "the program contains %r" % name)
        for name in HOST_ONLY:
            with self.subTest(host=name):
                self.assertTrue(name.encode() in host, "the test host lacks %r" % name)
        self.assertFalse(b"automation" in program.lower(), "the program mentions automation")

    def test_the_old_variables_change_nothing(self):
        home = tempfile.TemporaryDirectory(prefix="corvalen-hooks-")
        self.addCleanup(home.cleanup)
        script = os.path.join(home.name, "page.js")
        with open(script, "w") as f:
            f.write("return document.title;\n")
        env = dict(os.environ, HOME=home.name, XDG_CONFIG_HOME=os.path.join(home.name, "config"),
                   XDG_DATA_HOME=os.path.join(home.name, "data"), XDG_CACHE_HOME=os.path.join(home.name, "cache"),
                   WEBKIT_DISABLE_DMABUF_RENDERER="1",
                   CORVALEN_TEST_SCRIPT=script, CORVALEN_TEST_CLOSE_AFTER_SCRIPT="1",
                   CORVALEN_TEST_FAIL_CONTEXT="1", CORVALEN_TEST_BUSY_WORKERS=str(os.cpu_count() or 4))

        # No display: the display's message, not a context failure.
        bare = dict(env)
        bare.pop("DISPLAY", None)
        r = subprocess.run([PROGRAM], env=bare, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 101)
        self.assertEqual(r.stderr, "running the application failed: cannot open the display\n")

        # With a display the window opens, runs no script and stays open
        # until it is closed; then it ends with 0 at once.
        with open(os.path.join(home.name, "out"), "w+") as out:
            proc = subprocess.Popen([PROGRAM], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT)
            try:
                ids = window_ids("Corvalen Dovez", timeout=60)
                self.assertEqual(len(ids), 1, "the program's window did not open")
                time.sleep(6)  # the old hooks ran the script and closed the window well within this
                self.assertIsNone(proc.poll(), "the program closed by itself")
                send_wm_delete(int(ids[0]))
                self.assertEqual(proc.wait(timeout=20), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            out.seek(0)
            self.assertNotIn("SCRIPT-", out.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
