"""".cry" and ".zip" work in the console tool and the window's file commands
(through corvalen-ipc) where the system lacks what the program would rather
use: a TMPDIR on a FUSE mount that refuses renameat2(RENAME_NOREPLACE), a
mount namespace without /proc, and outputs on a FUSE mount that refuses
chmod."""

import ctypes
import errno
import os
import shutil
import stat
import subprocess
import zipfile

import gui_host
from gui_host import PW, Env, MiB, cryref, decrypt_call, encrypt_args, read

AT_FDCWD = -100
RENAME_NOREPLACE = 1


def rename_noreplace_error(folder):
    """The errno of renameat2(RENAME_NOREPLACE) of a folder in `folder`; 0 when it works."""
    libc = ctypes.CDLL(None, use_errno=True)
    a, b = os.path.join(folder, "probe-a"), os.path.join(folder, "probe-b")
    os.mkdir(a)
    rc = libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_NOREPLACE)
    error = 0 if rc == 0 else ctypes.get_errno()
    for p in (a, b):
        if os.path.isdir(p):
            os.rmdir(p)
    return error


def files_under(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
    return sorted(found)


class DocumentWork:
    """Every command that reads a ".cry" or ".zip" input, in both front ends;
    each must succeed in the environment the subclass sets up."""

    env = None

    @classmethod
    def make_documents(cls, env):
        cls.plain = {"small": os.urandom(3000), "big": os.urandom(3 * MiB + 100)}
        for name, plain in cls.plain.items():
            data = cryref.encrypt(plain, PW, "AES-GCM_AAD_256", "PBKDF2", file_name=name + ".bin")
            env.file(name + ".cry", data)
            with zipfile.ZipFile(env.home / (name + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr(name + ".cry", data)
        env.file("plain.txt", b"to be sealed")

    def test_console(self):
        env = self.env
        for name in ("small.cry", "small.zip", "big.cry", "big.zip"):
            with self.subTest(command="info", input=name):
                out = env.vault("info", name)
                self.assertEqual((out.returncode, out.stderr), (0, b""), out.stdout)
                self.assertIn(b"File information: " + name.encode(), out.stdout)
            with self.subTest(command="decrypt", input=name):
                target = "console-" + name + ".out"
                out = env.vault("decrypt", "-i", name, "-o", target, "-p", PW)
                self.assertEqual((out.returncode, out.stderr), (0, b""), out.stdout)
                self.assertEqual(read(env.home / target), self.plain[name.split(".")[0]])
        self.assertEqual(files_under(env.tmp), [])

    def test_window_commands(self):
        env = self.env
        inputs = ["small.cry", "small.zip", "big.cry", "big.zip"]
        calls = [("get_file_info", {"filePath": str(env.home / n)}) for n in inputs]
        calls += [decrypt_call(env.home / n, PW, env.home / ("window-" + n + ".out")) for n in inputs]
        calls.append(("encrypt_file", encrypt_args(env.home / "plain.txt", output=env.home / "sealed.cry")))
        answers = env.run(*calls)
        for name, info in zip(inputs, answers):
            self.assertEqual(info["fileName"], name.split(".")[0] + ".bin", name)
        for name, answer in zip(inputs, answers[len(inputs):]):
            self.assertTrue(answer["success"], (name, answer))
            self.assertEqual(read(env.home / ("window-" + name + ".out")), self.plain[name.split(".")[0]], name)
        sealed = answers[-1]
        self.assertTrue(sealed["success"], sealed)
        self.assertEqual(cryref.decrypt(read(env.home / "sealed.cry"), sealed["password"]), b"to be sealed")
        self.assertEqual(files_under(env.tmp), [])


class TmpdirOnFuse(DocumentWork, gui_host.unittest.TestCase):
    """TMPDIR on a bindfs mount: renameat2(RENAME_NOREPLACE) gives EINVAL there."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists("/dev/fuse"):
            raise gui_host.unittest.SkipTest("FUSE is not available here: /dev/fuse is missing")
        assert shutil.which("bindfs"), "bindfs is missing: scripts/setup.sh installs it"
        cls.env = Env()
        cls.mount = cls.env.root / "fuse"
        source = cls.env.root / "fuse-source"
        cls.mount.mkdir()
        source.mkdir()
        subprocess.run(["bindfs", str(source), str(cls.mount)], check=True, timeout=60)
        try:
            assert os.path.ismount(cls.mount)
            # Otherwise the test would not show what it is about.
            assert rename_noreplace_error(cls.mount) == errno.EINVAL, "the mount accepts RENAME_NOREPLACE"
            cls.env.tmp = cls.mount / "tmp"
            cls.env.tmp.mkdir()
            cls.env.vars["TMPDIR"] = str(cls.env.tmp)
            cls.make_documents(cls.env)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["fusermount3", "-u", str(cls.mount)], timeout=60)
        cls.env.close()


def mount_bindfs(env, name, *options):
    """A bindfs mount of a fresh folder under the test's root."""
    if not os.path.exists("/dev/fuse"):
        raise gui_host.unittest.SkipTest("FUSE is not available here: /dev/fuse is missing")
    assert shutil.which("bindfs"), "bindfs is missing: scripts/setup.sh installs it"
    mount = env.root / name
    source = env.root / (name + "-source")
    mount.mkdir()
    source.mkdir()
    done = subprocess.run(["bindfs", *options, str(source), str(mount)], capture_output=True, timeout=60)
    if done.returncode != 0:
        raise gui_host.unittest.SkipTest("FUSE is not usable here: %s" % done.stderr.decode(errors="replace"))
    assert os.path.ismount(mount)
    return mount


class OutputsWhereChmodIsRefused(gui_host.unittest.TestCase):
    """Outputs in a folder on a bindfs mount that refuses chmod, as FAT or
    MTP over FUSE and some network mounts do: both faces write them there,
    as cp does, and no output is more open than the umask allows."""

    @classmethod
    def setUpClass(cls):
        cls.env = Env()
        try:
            cls.out = mount_bindfs(cls.env, "nochmod", "--chmod-deny")
        except BaseException:
            cls.env.close()
            raise
        probe = cls.out / "probe"
        probe.write_bytes(b"")
        try:
            os.chmod(probe, 0o644)
            refused = False
        except PermissionError:
            refused = True
        probe.unlink()
        assert refused, "the mount accepts chmod"
        DocumentWork.make_documents.__func__(cls, cls.env)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["fusermount3", "-u", str(cls.out)], timeout=60)
        cls.env.close()

    def test_console(self):
        env, out = self.env, self.out
        cases = [("small.cry", "small"), ("big.cry", "big"), ("small.zip", "small"), ("big.zip", "big")]
        for name, plain in cases:
            with self.subTest(command="decrypt", input=name):
                target = out / ("console-" + name + ".out")
                done = env.vault("decrypt", "-i", name, "-o", str(target), "-p", PW)
                self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout)
                self.assertEqual(read(target), self.plain[plain])
                # Replacing one there keeps to the same rules.
                done = env.vault("decrypt", "-i", name, "-o", str(target), "-p", PW, "--force")
                self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout)
                self.assertEqual(read(target), self.plain[plain])
        with self.subTest(command="encrypt"):
            target = out / "sealed.cry"
            done = env.vault("encrypt", "-i", "plain.txt", "-o", str(target), "-p", PW, "--kdf", "pbkdf2")
            self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout)
            self.assertEqual(cryref.decrypt(read(target), PW), b"to be sealed")
        umask = os.umask(0o022)
        os.umask(umask)
        for p in out.iterdir():
            self.assertFalse(p.name.startswith(".corvalen-partial-"), p)
            self.assertEqual(stat.S_IMODE(os.stat(p).st_mode) & umask, 0, p)

    def test_window_commands(self):
        env, out = self.env, self.out
        inputs = ["small.cry", "small.zip", "big.cry"]
        calls = [decrypt_call(env.home / n, PW, out / ("window-" + n + ".out")) for n in inputs]
        calls.append(("encrypt_file", encrypt_args(env.home / "plain.txt", output=out / "window-sealed.cry")))
        calls.append(env.settings(encryptedFileFormat="zip"))
        calls.append(("encrypt_file", encrypt_args(env.home / "plain.txt", output=out / "window-sealed.zip")))
        answers = env.run(*calls)
        for name, answer in zip(inputs, answers):
            self.assertTrue(answer["success"], (name, answer))
            self.assertEqual(read(out / ("window-" + name + ".out")), self.plain[name.split(".")[0]], name)
        sealed = answers[len(inputs)]
        self.assertTrue(sealed["success"], sealed)
        self.assertEqual(cryref.decrypt(read(out / "window-sealed.cry"), sealed["password"]), b"to be sealed")
        zipped = answers[-1]
        self.assertTrue(zipped["success"], zipped)
        with zipfile.ZipFile(out / "window-sealed.zip") as z:
            (entry,) = z.namelist()
            self.assertEqual(cryref.decrypt(z.read(entry), zipped["password"]), b"to be sealed")
        for p in out.iterdir():
            self.assertFalse(p.name.startswith(".corvalen-partial-"), p)


class WithoutProc(DocumentWork, gui_host.unittest.TestCase):
    """Each program run in a mount namespace of its own with /proc unmounted."""

    WRAPPER = ["unshare", "-m", "sh", "-c", 'umount -l /proc && exec "$@"', "sh"]

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise gui_host.unittest.SkipTest("unmounting /proc in a mount namespace of its own needs root")
        probe = subprocess.run(cls.WRAPPER + ["sh", "-c", "test ! -e /proc/self"], timeout=60)
        assert probe.returncode == 0, "could not run a program without /proc"
        cls.env = Env()
        cls.env.wrapper = cls.WRAPPER
        cls.make_documents(cls.env)

    def test_outputs_follow_the_umask_at_most(self):
        # The umask cannot be read without /proc: new files are never more open than it allows.
        env = self.env
        for umask in (0o077, 0o027):
            with self.subTest(umask=oct(umask)):
                target = env.home / ("umask-%o.out" % umask)
                out = subprocess.run([*env.wrapper, str(gui_host.VAULT), "decrypt", "-i", "small.cry", "-o",
                                      str(target), "-p", PW], env=env.vars, cwd=env.home, capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=300, umask=umask)
                self.assertEqual((out.returncode, out.stderr), (0, b""), out.stdout)
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode) & umask, 0)

    @classmethod
    def tearDownClass(cls):
        cls.env.close()


if __name__ == "__main__":
    gui_host.main()
