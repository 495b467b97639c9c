"""The window's synchronous account commands against a Secret Service that
holds its bus name and never answers: each answers within a bounded time, as
if nothing were stored, instead of freezing the window for the D-Bus timeouts."""

import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ipc_user import SOURCE, IpcUser  # noqa: E402

SILENT = SOURCE / "tests" / "fixtures" / "keyring" / "silent_secret_service.py"

if os.environ.get("CORVALEN_SILENT_BUS") != "1":
    # A session bus of our own, without gnome-keyring: the silent peer owns the name.
    env = dict(os.environ, CORVALEN_SILENT_BUS="1")
    for name in ("CORVALEN_IN_SESSION", "GNOME_KEYRING_CONTROL"):
        env.pop(name, None)
    os.execve("/usr/bin/dbus-run-session", ["dbus-run-session", "--", "/usr/bin/python3", __file__] + sys.argv[1:],
              env)

# Generous against a loaded machine, far below the 50 s and more that one
# unanswered call would otherwise take.
LIMIT_S = 8


class UnresponsiveKeyring(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = subprocess.Popen(["/usr/bin/python3", str(SILENT)], stdout=subprocess.PIPE, text=True)
        assert cls.peer.stdout.readline().strip() == "ready"

    @classmethod
    def tearDownClass(cls):
        cls.peer.kill()
        cls.peer.wait()

    def setUp(self):
        self.user = IpcUser(prefix="silent-keyring-", timeout=300)

    def tearDown(self):
        self.user.close()

    def timed(self, name):
        start = time.monotonic()
        answer = self.user.call_raw(name)
        return answer, time.monotonic() - start

    def test_synchronous_commands_answer_in_bounded_time(self):
        expected = {
            "get_stored_credentials": {"ok": True, "value": {"success": True, "hasCredentials": False,
                                                             "email": None, "errorKey": None}},
            "get_stored_credentials_with_password": {"ok": True, "value": {
                "success": True, "hasCredentials": False, "email": None, "password": None, "errorKey": None}},
            "clear_stored_credentials": {"ok": True, "value": None},
            "check_auth_status": {"ok": True, "value": {"success": True, "isAuthenticated": False,
                                                        "tokenStatus": "missing", "timeRemainingSeconds": None,
                                                        "errorKey": None}},
            # The token could not be deleted, and the reply says so.
            "logout": {"ok": True, "value": {"success": False, "errorKey": "TAVRIN_ERROR_KEYRING_TIMEOUT"}},
        }
        for name, answer in expected.items():
            with self.subTest(name):
                got, elapsed = self.timed(name)
                self.assertEqual(got, answer)
                self.assertLess(elapsed, LIMIT_S, name)

    def test_a_worker_command_ends_too(self):
        # auto_login reads the saved login on a worker; it gives up as well,
        # sends nothing, and says the keyring did not answer.
        got, elapsed = self.timed("auto_login")
        self.assertEqual(got["value"], {"success": False, "user": None,
                                        "errorKey": "TAVRIN_ERROR_KEYRING_TIMEOUT"})
        self.assertLess(elapsed, 60)


if __name__ == "__main__":
    unittest.main()
