"""Shared helpers for the window's file commands, driven through corvalen-ipc
with private HOME/XDG/TMPDIR folders (run under scripts/with-session.sh for
the Secret Service that holds imported private keys)."""

import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cryref  # noqa: E402  (the independent implementation of the format)
from ipc_user import BUILD, DEFAULT_SETTINGS, IPC, SOURCE, IpcUser, make_certs  # noqa: E402,F401

VAULT = BUILD / "corvalen-vault"
MiB = 1024 * 1024


class Env(IpcUser):
    """One user: own home, configuration, data (certificate store) and temporary folder."""

    def __init__(self):
        super().__init__(prefix="guifiles-e2e-", timeout=600)

    def settings(self, **changes):
        return ("save_settings", {"settings": dict(DEFAULT_SETTINGS, **changes)})

    def file(self, name, content, folder=None):
        path = (folder or self.home) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        return path

    def vault(self, *args, piped=None):
        """Runs the console tool; `piped` bytes reach it through a pipe on its standard input."""
        stdin = {} if piped is not None else {"stdin": subprocess.DEVNULL}
        return subprocess.run([*self.wrapper, str(VAULT), *args], env=self.vars, cwd=self.home, capture_output=True,
                              input=piped, timeout=300, **stdin)

    def listing(self, folder=None):
        return sorted(p.name for p in (folder or self.home).iterdir())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def encrypt_args(path, mode="PASSWORD", output=None, params=None):
    return {"filePath": str(path), "outputPath": None if output is None else str(output),
            "certificateParams": params, "encryptionMode": mode}


def decrypt_call(path, password, output=None):
    """A decrypt_file call by password, writing to `output` or the chosen name."""
    return ("decrypt_file", {"filePath": str(path), "password": password,
                             "outputPath": None if output is None else str(output)})


# The password of the documents the decryption tests make.
PW = "correct horse"


class DecryptEnvTest(unittest.TestCase):
    """A fresh Env per test, and decrypt_file calls by password."""

    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.close()

    def decrypt(self, path, password=PW, output=None):
        return decrypt_call(path, password, output)


def failure(key, message, file_name=None):
    """The decryption failure record; encryption records have no fileName."""
    if file_name is None:
        return {"success": False, "outputPath": "", "password": "", "errorKey": key, "errorMessage": message}
    return {"success": False, "outputPath": "", "fileName": file_name, "errorKey": key, "errorMessage": message}


class Certificates:
    """Test certificates made with the openssl tool, shared by a test module."""

    def __init__(self):
        self.dir = make_certs("guifiles-certs-")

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
