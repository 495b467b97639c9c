"""Encryption and decryption in both front ends (the console tool, from a file
and from a pipe, and the window's commands through corvalen-ipc) write their
output byte-exact where a user keeps files: on tmpfs, on the disk the home
folder is on, and on a small ext4 file system on a loop device made here, at
sizes below and above the few MiB after which written output is handed on to
the device. A file system that fills up while the output is written leaves no
output, no partial file and no space taken, and a file that was to be
replaced stays as it was."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import gui_host
from gui_host import PW, Env, MiB, decrypt_call, encrypt_args, read

# 1 byte, a few chunks, and several write-back steps with a ragged end.
SIZES = (1, 3_000_000, 20 * MiB + 7)


def fs_type(folder):
    """The type of the file system `folder` is on, from the mount table."""
    best, kind = "", None
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point = fields[1].replace("\\040", " ")
            if (str(folder) + "/").startswith(point.rstrip("/") + "/") and len(point) >= len(best):
                best, kind = point, fields[2]
    return kind


def free_blocks(folder):
    return os.statvfs(folder).f_bfree


class SmallExt4:
    """An ext4 file system of `size_mib` MiB in a file, loop-mounted; None
    and the reason where this machine cannot make one."""

    @staticmethod
    def make(root, size_mib):
        if os.geteuid() != 0:
            return None, "loop-mounting a file system needs root"
        if not shutil.which("mkfs.ext4"):
            return None, "mkfs.ext4 (e2fsprogs) is missing"
        image, point = root / "small.ext4", root / "small"
        point.mkdir()
        with open(image, "wb") as f:
            f.truncate(size_mib * MiB)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", str(image)], check=True, timeout=120)
        out = subprocess.run(["mount", "-o", "loop", str(image), str(point)], capture_output=True, text=True,
                             timeout=120)
        if out.returncode != 0:
            return None, "no loop device here: " + out.stderr.strip()
        return point, None

    @staticmethod
    def remove(point):
        if point is not None:
            subprocess.run(["umount", "-l", str(point)], timeout=120)


class Places(gui_host.unittest.TestCase):
    """Round trips on each file system in both front ends."""

    @classmethod
    def setUpClass(cls):
        cls.env = Env()
        cls.plain = {size: os.urandom(size) for size in SIZES}
        cls.places = {"disk": cls.env.home / "out"}
        cls.places["disk"].mkdir()
        cls.shm = None
        if fs_type("/dev/shm") == "tmpfs":
            cls.shm = Path(tempfile.mkdtemp(prefix="corvalen-e2e-", dir="/dev/shm"))
            cls.places["tmpfs"] = cls.shm
        cls.ext4, cls.no_ext4 = SmallExt4.make(cls.env.root, 128)
        if cls.ext4 is not None:
            cls.places["small ext4"] = cls.ext4

    @classmethod
    def tearDownClass(cls):
        SmallExt4.remove(cls.ext4)
        if cls.shm is not None:
            shutil.rmtree(cls.shm, ignore_errors=True)
        cls.env.close()

    def test_places_are_what_they_claim(self):
        self.assertNotIn(fs_type(self.places["disk"]), ("tmpfs", None))
        if self.shm is None:
            self.skipTest("/dev/shm is not a tmpfs here")
        if self.ext4 is None:
            self.skipTest(self.no_ext4)
        self.assertEqual(fs_type(self.ext4), "ext4")

    def test_console_round_trips(self):
        env = self.env
        for place, folder in self.places.items():
            for size, plain in self.plain.items():
                for piped in (False, True):
                    with self.subTest(place=place, size=size, piped=piped):
                        src = env.file(f"console-{size}.bin", plain)
                        enc, back = folder / f"console-{size}.cry", folder / f"console-{size}.back"
                        source = ["-i", "/dev/stdin"] if piped else ["-i", str(src)]
                        out = env.vault("encrypt", *source, "-o", str(enc), "-p", PW, "-f",
                                        piped=plain if piped else None)
                        self.assertEqual((out.returncode, out.stderr), (0, b""), out.stdout)
                        out = env.vault("decrypt", "-i", str(enc), "-o", str(back), "-p", PW, "-f")
                        self.assertEqual((out.returncode, out.stderr), (0, b""), out.stdout)
                        self.assertTrue(read(back) == plain, "not byte-exact")
                        enc.unlink()
                        back.unlink()
        self.assertEqual(sorted(p.name for p in self.env.tmp.iterdir()), [])

    def test_piped_payload_moved_where_the_kernel_cannot_copy(self):
        """A piped payload is moved behind its header once the stream ends: by
        the kernel, or through a buffer where the file system cannot copy
        within a file (some FUSE and network ones, here strace's stand-in);
        a failure while it is moved leaves nothing."""
        env = self.env
        plain = self.plain[SIZES[-1]]
        folder = self.places["disk"]
        enc, back = folder / "moved.cry", folder / "moved.back"
        before = env.listing(folder)
        for fault, works in (("EXDEV", True), ("EIO:when=3", False)):
            with self.subTest(fault=fault):
                out = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=copy_file_range", "-e",
                                      "inject=copy_file_range:error=" + fault, str(gui_host.VAULT), "encrypt", "-i",
                                      "/dev/stdin", "-o", str(enc), "-p", PW], env=env.vars, cwd=env.home,
                                     input=plain, capture_output=True, timeout=300)
                if not works:
                    self.assertNotEqual(out.returncode, 0, out)
                    self.assertIn(b"Error: Failed to write", out.stdout + out.stderr)
                    self.assertEqual(env.listing(folder), before)
                    continue
                self.assertEqual((out.returncode, out.stderr), (0, b""), out.stdout)
                out = env.vault("decrypt", "-i", str(enc), "-o", str(back), "-p", PW)
                self.assertEqual((out.returncode, out.stderr), (0, b""), out.stdout)
                self.assertTrue(read(back) == plain, "not byte-exact")
                enc.unlink()
                back.unlink()

    def test_window_round_trips(self):
        env = self.env
        for place, folder in self.places.items():
            for size, plain in self.plain.items():
                with self.subTest(place=place, size=size):
                    src = env.file(f"window-{size}.bin", plain)
                    enc, back = folder / f"window-{size}.cry", folder / f"window-{size}.back"
                    sealed, = env.run(("encrypt_file", encrypt_args(src, output=enc)))
                    self.assertTrue(sealed["success"], sealed)
                    opened, = env.run(decrypt_call(enc, sealed["password"], back))
                    self.assertTrue(opened["success"], opened)
                    self.assertTrue(read(back) == plain, "not byte-exact")
                    enc.unlink()
                    back.unlink()


class FullDisk(gui_host.unittest.TestCase):
    """An output larger than a small file system's free space."""

    @classmethod
    def setUpClass(cls):
        cls.env = Env()
        cls.point, reason = SmallExt4.make(cls.env.root, 24)
        if cls.point is None:
            cls.env.close()
            raise gui_host.unittest.SkipTest(reason)
        # Larger than the free space, and past several write-back steps before it runs out.
        cls.plain = os.urandom(40 * MiB)
        cls.src = cls.env.file("big.bin", cls.plain)
        out = cls.env.vault("encrypt", "-i", str(cls.src), "-o", str(cls.env.home / "big.cry"), "-p", PW)
        assert out.returncode == 0, out

    @classmethod
    def tearDownClass(cls):
        SmallExt4.remove(cls.point)
        cls.env.close()

    def setUp(self):
        # A file the user had under the output's name.
        self.kept = self.env.file("kept.out", b"the user's own bytes", self.point)
        self.before = sorted(p.name for p in self.point.iterdir())
        self.free = free_blocks(self.point)

    def assert_nothing_left(self):
        self.assertEqual(sorted(p.name for p in self.point.iterdir()), self.before)
        self.assertEqual(read(self.kept), b"the user's own bytes")
        # No unnamed temporary file still holds space either.
        self.assertGreaterEqual(free_blocks(self.point), self.free)
        self.assertEqual(sorted(p.name for p in self.env.tmp.iterdir()), [])

    def test_console(self):
        env = self.env
        cases = [("encrypt", ["encrypt", "-i", str(self.src), "-p", PW], None),
                 ("encrypt from a pipe", ["encrypt", "-i", "/dev/stdin", "-p", PW], self.plain),
                 ("decrypt", ["decrypt", "-i", str(env.home / "big.cry"), "-p", PW], None)]
        for name, args, piped in cases:
            for target in ("new.out", "kept.out"):
                with self.subTest(command=name, target=target):
                    out = env.vault(*args, "-o", str(self.point / target), "-f", piped=piped)
                    self.assertNotEqual(out.returncode, 0, out)
                    self.assertIn(b"Error: Failed to write", out.stdout + out.stderr)
                    self.assert_nothing_left()

    def test_window_commands(self):
        env = self.env
        for target in ("new.out", "kept.out"):
            with self.subTest(command="encrypt_file", target=target):
                sealed, = env.run(("encrypt_file", encrypt_args(self.src, output=self.point / target)))
                self.assertFalse(sealed["success"], sealed)
                self.assert_nothing_left()
        password = env.run(("encrypt_file", encrypt_args(self.src, output=env.home / "window.cry")))[0]["password"]
        for target in ("new.out", "kept.out"):
            with self.subTest(command="decrypt_file", target=target):
                opened, = env.run(decrypt_call(env.home / "window.cry", password, self.point / target))
                self.assertFalse(opened["success"], opened)
                self.assert_nothing_left()


if __name__ == "__main__":
    gui_host.main()
