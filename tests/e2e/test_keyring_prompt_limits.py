"""The keyring's unlock prompt against the 20 s limit, with gcr's real
prompter on a private X display: a prompt left unanswered ends the call at
the limit but stays on screen (the daemon lives on, and a later answer
writes nothing), a new call then shows no second prompt, and a daemon that
dies while its prompt is shown ends the call at once. Runs in a D-Bus session
and gnome-keyring of its own. Each run waits out the limit once."""

import os
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from service_user import in_private_session  # noqa: E402

in_private_session(__file__)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures" / "keyring"))
import dbus  # noqa: E402
import gui_host  # noqa: E402
from gui_host import Certificates, Env, encrypt_args  # noqa: E402
from keyring_lock import KEYRING_PASSWORD, lock, unlock  # noqa: E402
from keyring_prompt import _answer, _prompt_windows, prompt_display  # noqa: E402

CERTS = None
LIMIT_S = 20
KEK_SERVICE = "org.corvalen.dovez/certificate-keys"


def daemon_pid():
    bus = dbus.SessionBus()
    proxy = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    return int(dbus.Interface(proxy, "org.freedesktop.DBus").GetConnectionUnixProcessID("org.freedesktop.secrets"))


def wait_for_prompt(timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        windows = _prompt_windows()
        if windows:
            return windows
        time.sleep(0.2)
    raise AssertionError("no unlock prompt was shown")


class Background:
    """One batch of calls in a process of its own; `answer` once it ended."""

    def __init__(self, env, *calls):
        self.answer = None
        self.started = time.monotonic()
        self.ended = None
        self._thread = threading.Thread(target=self._run, args=(env, calls), daemon=True)
        self._thread.start()

    def _run(self, env, calls):
        try:
            self.answer = env.run_raw(*calls)
        finally:
            self.ended = time.monotonic()

    def join(self, timeout):
        self._thread.join(timeout)
        assert not self._thread.is_alive(), "the call never answered"
        return self.answer, self.ended - self.started


class PromptLimits(unittest.TestCase):
    def setUp(self):
        # A daemon started by the bus from here on keeps its keyring in the test's folder.
        home = os.environ["CORVALEN_KEYRING_HOME"]
        subprocess.run(["dbus-update-activation-environment", "HOME=" + home, "XDG_DATA_HOME=" + home + "/share"],
                       check=True)
        self.env = Env()
        self.env.timeout = 120
        self.store = self.env.root / "data" / "org.corvalen.dovez" / "certificates"
        self.assertTrue(self.import_p12("rsa_ku.p12")["success"])

    def tearDown(self):
        for window in _prompt_windows():
            _answer(window, False)
        unlock()
        subprocess.run(["secret-tool", "clear", "service", KEK_SERVICE], check=False)
        self.env.close()

    def import_p12(self, name):
        return self.env.call("import_p12_certificate", {"filePath": CERTS.path(name), "password": "pw"})

    def test_1_a_prompt_left_to_the_limit_stays_and_its_late_answer_writes_nothing(self):
        keys = sorted(p.name for p in self.store.glob("*.key"))
        pid = daemon_pid()
        lock()
        first = Background(self.env, ("import_p12_certificate", {"filePath": CERTS.path("other_key.p12"),
                                                                 "password": "pw"}))
        shown = wait_for_prompt()
        answer, elapsed = first.join(LIMIT_S + 30)
        self.assertEqual(answer[0]["value"]["errorKey"], "TAVRIN_ERROR_KEYRING_TIMEOUT", answer)
        self.assertLess(elapsed, LIMIT_S + 8)
        # The prompt is still there for the user, and the daemon too.
        time.sleep(1)
        self.assertEqual(_prompt_windows(), shown)
        self.assertEqual(daemon_pid(), pid)
        # A new call while it is shown asks nothing more: the one prompt answers both.
        second = Background(self.env, ("import_p12_certificate", {"filePath": CERTS.path("keyenc.p12"),
                                                                  "password": "pw"}))
        time.sleep(3)
        self.assertEqual(_prompt_windows(), shown)
        _answer(shown[0], True)
        answer, _ = second.join(LIMIT_S + 30)
        self.assertTrue(answer[0]["value"]["success"], answer)
        self.assertEqual(_prompt_windows(), [])
        self.assertEqual(daemon_pid(), pid)
        # The late answer to the first call wrote nothing: only the second key was added.
        added = sorted(set(p.name for p in self.store.glob("*.key")) - set(keys))
        self.assertEqual(len(added), 1)
        names = [c["commonName"] for c in self.env.call("list_identity_certificates")["certificates"]]
        self.assertNotIn("Other Key", names)

    def test_2_a_daemon_that_dies_under_its_prompt_ends_the_call(self):
        self.env.file("plain.txt", b"x")
        done = self.env.run(self.env.settings(myIdSerialNumber="0a1b", myIdCommonName="Alice Martin"),
                            ("encrypt_file", encrypt_args(self.env.home / "plain.txt", mode="CERTIFICATE",
                                                          output=self.env.home / "doc.cry")))[1]
        self.assertTrue(done["success"], done)
        lock()
        call = Background(self.env, ("decrypt_file_with_any_certificate", {
            "filePath": done["outputPath"], "p12Password": None, "outputPath": str(self.env.home / "out.txt")}))
        wait_for_prompt()
        os.kill(daemon_pid(), 9)
        killed = time.monotonic()
        answer, _ = call.join(LIMIT_S + 30)
        self.assertLess(call.ended - killed, LIMIT_S + 5)
        value = answer[0]["value"]
        self.assertFalse(value["success"])
        self.assertIn(value["errorKey"], ("TAVRIN_ERROR_KEYRING_UNAVAILABLE", "TAVRIN_ERROR_KEYRING_TIMEOUT"), value)
        self.assertFalse((self.env.home / "out.txt").exists())
        # The session's keyring again, for what follows.
        home = os.environ["CORVALEN_KEYRING_HOME"]
        subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"],
                       input=KEYRING_PASSWORD, env=dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/share"),
                       capture_output=True, timeout=30)


if __name__ == "__main__":
    CERTS = Certificates()
    try:
        with prompt_display():
            gui_host.main()
    finally:
        CERTS.close()
