"""A private user for driving corvalen-ipc: own HOME, XDG configuration and
data folders and TMPDIR, and one command script run per batch of calls."""

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

BUILD = Path(os.environ.get("CORVALEN_BUILD_DIR", "build")).resolve()
SOURCE = Path(os.environ.get("CORVALEN_SOURCE_DIR", ".")).resolve()
IPC = BUILD / "corvalen-ipc"

DEFAULT_SETTINGS = {
    "cipherAlgo": "AES-GCM_AAD_256", "pbkdfAlgo": "PBKDF2", "encryptionMode": "PASSWORD",
    "encryptedFileFormat": "cry", "myIdSerialNumber": None, "myIdCommonName": None,
    "myIdIssuerOrganization": None, "myIdIssuerCountry": None, "myIdIssuerName": None,
    "myIdStorage": {"type": "unknown"}, "allowEncryptionWithoutSenderCert": False, "myLanguage": "en",
}


def make_certs(prefix):
    """A fresh folder of test certificates made with the openssl tool."""
    folder = Path(tempfile.mkdtemp(prefix=prefix))
    subprocess.run(["bash", str(SOURCE / "tests/fixtures/certs/make_certs.sh"), str(folder)], check=True)
    return folder


class IpcUser:
    """One user: own home, configuration, data (certificate store) and temporary folder."""

    def __init__(self, prefix="ipc-e2e-", timeout=600):
        self.root = Path(tempfile.mkdtemp(prefix=prefix))
        self.timeout = timeout
        self.vars = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_DATA_HOME", "data"), ("TMPDIR", "tmp")):
            (self.root / sub).mkdir()
            self.vars[name] = str(self.root / sub)
        self.home = self.root / "home"
        self.tmp = self.root / "tmp"
        # Put before every program run, e.g. to run it in another namespace.
        self.wrapper = []

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_raw(self, *calls):
        """Runs the calls in one process; gives one parsed answer per call."""
        script = self.root / "script.txt"
        script.write_text("".join(f"{name} {json.dumps(args)}\n" for name, args in calls))
        out = subprocess.run([*self.wrapper, str(IPC), "--script", str(script)], env=self.vars, capture_output=True,
                             text=True, timeout=self.timeout)
        lines = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        assert len(lines) == len(calls), (out.stdout, out.stderr)
        return lines

    def run(self, *calls):
        """Answers of calls that must resolve."""
        lines = self.run_raw(*calls)
        for line in lines:
            assert line["ok"], line
        return [line["value"] for line in lines]

    def call_raw(self, name, args=None):
        return self.run_raw((name, {} if args is None else args))[0]

    def call(self, name, args=None):
        return self.run((name, {} if args is None else args))[0]

    def reject(self, name, args):
        line = self.call_raw(name, args)
        assert not line["ok"], line
        return line["error"]
