"""Shared helpers for the console tool's end-to-end tests."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("CORVALEN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("CORVALEN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CV = os.path.abspath(os.path.join(BUILD, "corvalen-vault"))
ZIPTOOL = os.path.join(SOURCE, "tests", "fixtures", "zip", "ziptool.py")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


class CliTestCase(unittest.TestCase):
    """Each test gets its own working folder and its own temporary folder."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cv-e2e-")
        self.tmp = os.path.join(self.dir, "tmp")
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.tmp)
        os.mkdir(self.work)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def cv(self, *args, stdin=subprocess.DEVNULL):
        """Runs the tool without a terminal; gives (exit code, stdout, stderr)."""
        env = dict(os.environ, TMPDIR=self.tmp)
        p = subprocess.run([CV, *args], cwd=self.work, env=env, stdin=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, start_new_session=True)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def assert_fails(self, args, message, code=1):
        rc, out, err = self.cv(*args)
        self.assertEqual((rc, err), (code, "Error: " + message + "\n"), out)
        return out

    def make_zip(self, kind, payload_name, out_name):
        subprocess.run(["/usr/bin/python3", ZIPTOOL, kind, self.path(out_name), self.path(payload_name)],
                       check=True)
        return out_name

    def tmp_contents(self):
        found = []
        for root, dirs, files in os.walk(self.tmp):
            found += [os.path.relpath(os.path.join(root, n), self.tmp) for n in dirs + files]
        return sorted(found)


def main():
    unittest.main(verbosity=2)
