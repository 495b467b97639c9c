"""A screen reader for page tests: the accessibility bus, speech-dispatcher
with its dummy output and Orca reading, each with folders of the test's own
(never `--replace`: that would end a person's own Orca)."""

import os
import shutil
import subprocess
import tempfile
import time

SPEECHD_CONF = """AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
AudioOutputMethod "alsa"
AudioALSADevice "null"
"""


class ScreenReader:
    def __init__(self, env, log):
        self.root = tempfile.mkdtemp(prefix="corvalen-orca-")
        self.procs = []
        try:
            self._start_all(env, log)
        except BaseException:
            self.stop()  # what did start goes, with its folder
            raise

    def _start_all(self, env, log):
        conf = os.path.join(self.root, "speechd")
        os.makedirs(os.path.join(conf, "modules"))
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF)
        self.env = dict(env, XDG_RUNTIME_DIR=os.path.join(self.root, "run"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self._start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1", "--screen-reader=1"],
                    log)
        self._start(["speech-dispatcher", "-s", "-t", "0", "-C", conf], log)
        prefs = os.path.join(self.root, "orca")
        os.makedirs(prefs)
        self.speech_log = os.path.join(self.root, "orca.log")
        # Orca refuses to start while another Orca of this user runs (another
        # test's, on this machine): it is tried again for a while.
        deadline = time.monotonic() + 180
        while True:
            self.orca = self._start(["orca", "--user-prefs", prefs, "--debug-file", self.speech_log], log)
            time.sleep(3)
            if self.orca.poll() is None:
                break
            self.procs.remove(self.orca)
            if time.monotonic() > deadline:
                raise AssertionError("Orca did not start (exit %s)" % self.orca.returncode)
            time.sleep(2)

    def _start(self, cmd, log):
        proc = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.procs.append(proc)
        return proc

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)
