"""A screen reader for page tests: the accessibility bus, as a desktop with a
screen reader on starts it, and Orca reading with speech-dispatcher's dummy
output, each with folders of the test's own. What Orca says is read from its
debug log ("SPEECH OUTPUT: '...'").

Orca runs through orca_logged.py: its log is line-buffered, and it never
ends nor waits for another Orca of this user (a person's own screen reader,
another test's): each of ours has a bus of its own."""

import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
SPEECHD_CONF = """AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
AudioOutputMethod "alsa"
AudioALSADevice "null"
"""


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class AccessibilityBus:
    """The accessibility bus of the tests' D-Bus session. Its socket goes in a
    runtime folder of its own (else in ~/.cache, shared with every other run
    of this user); `env` gets that folder, so what starts with it finds the
    bus there too."""

    def __init__(self, env, log=subprocess.DEVNULL):
        self.root = tempfile.mkdtemp(prefix="corvalen-a11y-")
        env["XDG_RUNTIME_DIR"] = self.root
        self.proc = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately", "--a11y=1", "--screen-reader=1"],
                                     env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 30
        while not self._published(env):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError("the accessibility bus did not start (%s)" % self.proc.poll())
            time.sleep(0.1)

    @staticmethod
    def _published(env):
        """True once the session bus knows the accessibility bus, where the window will ask for it."""
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                           env=env, capture_output=True, text=True, timeout=30, check=False)
        return "boolean true" in r.stdout

    def stop(self):
        _stop(self.proc)
        shutil.rmtree(self.root, ignore_errors=True)


class Orca:
    """Orca and its speech-dispatcher, their settings in `root`/orca. Ready
    once Orca has spoken its first line."""

    def __init__(self, root, env, log=subprocess.DEVNULL, timeout=60):
        self.dir = os.path.join(root, "orca")
        speechd = os.path.join(self.dir, "speechd")
        prefs = os.path.join(self.dir, "prefs")
        for d in (os.path.join(speechd, "modules"), prefs):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(speechd, "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF)
        self.log = os.path.join(self.dir, "orca.log")
        self.procs = []
        try:
            self.procs.append(subprocess.Popen(["speech-dispatcher", "-s", "-t", "0", "-C", speechd], env=env,
                                               stdin=subprocess.DEVNULL, stdout=log, stderr=log))
            self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "orca_logged.py"), self.log,
                                          "--debug", "--user-prefs", prefs],
                                         env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            self.procs.append(self.proc)
            self.wait_said("", timeout)
        except BaseException:
            self.stop()  # what did start goes
            raise

    def said(self):
        """Every line Orca has spoken so far."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return [line.split("SPEECH OUTPUT: ", 1)[1].strip().strip("'")
                        for line in f if "SPEECH OUTPUT: " in line]
        except FileNotFoundError:
            return []

    def wait_said(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.said()):
                return
            if self.proc.poll() is not None:
                raise AssertionError("Orca ended (%s)" % self.proc.returncode)
            time.sleep(0.2)
        raise AssertionError("Orca did not say %r; it said: %s" % (text, self.said()[-30:]))

    def stop(self):
        for proc in reversed(self.procs):
            _stop(proc)
