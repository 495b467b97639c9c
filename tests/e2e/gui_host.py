"""Shared helpers for the window's file commands, driven through corvalen-ipc
with private HOME/XDG/TMPDIR folders (run under scripts/with-session.sh for
the Secret Service that holds imported private keys)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD = Path(os.environ.get("CORVALEN_BUILD_DIR", "build")).resolve()
SOURCE = Path(os.environ.get("CORVALEN_SOURCE_DIR", ".")).resolve()
IPC = BUILD / "corvalen-ipc"
VAULT = BUILD / "corvalen-vault"
MiB = 1024 * 1024

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cryref  # noqa: E402  (the independent implementation of the format)

DEFAULT_SETTINGS = {
    "cipherAlgo": "AES-GCM_AAD_256", "pbkdfAlgo": "PBKDF2", "encryptionMode": "PASSWORD",
    "encryptedFileFormat": "cry", "myIdSerialNumber": None, "myIdCommonName": None,
    "myIdIssuerOrganization": None, "myIdIssuerCountry": None, "myIdIssuerName": None,
    "myIdStorage": {"type": "unknown"}, "allowEncryptionWithoutSenderCert": False, "myLanguage": "en",
}


class Env:
    """One user: own home, configuration, data (certificate store) and temporary folder."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="guifiles-e2e-"))
        self.vars = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_DATA_HOME", "data"), ("TMPDIR", "tmp")):
            (self.root / sub).mkdir()
            self.vars[name] = str(self.root / sub)
        self.home = self.root / "home"
        self.tmp = self.root / "tmp"

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_raw(self, *calls):
        script = self.root / "script.txt"
        script.write_text("".join(f"{name} {json.dumps(args)}\n" for name, args in calls))
        out = subprocess.run([str(IPC), "--script", str(script)], env=self.vars, capture_output=True,
                             text=True, timeout=600)
        lines = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        assert len(lines) == len(calls), (out.stdout, out.stderr)
        return lines

    def run(self, *calls):
        """Answers of calls that must resolve."""
        lines = self.run_raw(*calls)
        for line in lines:
            assert line["ok"], line
        return [line["value"] for line in lines]

    def call(self, name, args=None):
        return self.run((name, args or {}))[0]

    def reject(self, name, args):
        line = self.run_raw((name, args))[0]
        assert not line["ok"], line
        return line["error"]

    def settings(self, **changes):
        return ("save_settings", {"settings": dict(DEFAULT_SETTINGS, **changes)})

    def file(self, name, content, folder=None):
        path = (folder or self.home) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        return path

    def vault(self, *args):
        return subprocess.run([str(VAULT), *args], env=self.vars, cwd=self.home, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=300)

    def listing(self, folder=None):
        return sorted(p.name for p in (folder or self.home).iterdir())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def encrypt_args(path, mode="PASSWORD", output=None, params=None):
    return {"filePath": str(path), "outputPath": None if output is None else str(output),
            "certificateParams": params, "encryptionMode": mode}


def failure(key, message, file_name=None):
    """The decryption failure record; encryption records have no fileName."""
    if file_name is None:
        return {"success": False, "outputPath": "", "password": "", "errorKey": key, "errorMessage": message}
    return {"success": False, "outputPath": "", "fileName": file_name, "errorKey": key, "errorMessage": message}


class Certificates:
    """Test certificates made with the openssl tool, shared by a test module."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="guifiles-certs-"))
        subprocess.run(["bash", str(SOURCE / "tests/fixtures/certs/make_certs.sh"), str(self.dir)], check=True)

    def path(self, name):
        return str(self.dir / name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def rsa_unwrap(self, wrapped_b64, key_name):
        """Unwraps a content key with the openssl tool alone."""
        src = self.dir / "wrapped.bin"
        src.write_bytes(cryref.unb64(wrapped_b64))
        out = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", self.path(key_name), "-in", str(src),
                              "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256"],
                             capture_output=True)
        return out.stdout if out.returncode == 0 else None


def main():
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
