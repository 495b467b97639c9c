"""What a SIGKILL leaves at the instant an output replaces a file (strace
kills the run at the rename), and that the next run writing in that folder
removes it, in the console and in the window's commands (corvalen-ipc); the
same for the settings file's temporary and for the ".zip" work folder killed
or failing while it is removed. Temporaries a live writer holds, another
user's, and names not of the program's pattern stay."""

import fcntl
import json
import os
import stat
import subprocess
import unittest
import zipfile

import gui_host
from gui_host import IPC, Env, decrypt_call

PW = "pw"
PARTIAL = ".corvalen-partial-"


# The replacement's rename(2) is the only one in these runs (a private
# folder's moves are renameat2 calls).
KILL_AT_RENAME = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:signal=KILL"]


def at_deletes(calls, action):
    """strace counts `when` for each call on its own."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=%s:%s" % (calls, action)]


def partials(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(PARTIAL))


class KilledOutputsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.plain = os.urandom(200 * 1024)

    def setUp(self):
        self.env = Env()
        self.env.file("plain.bin", self.plain)
        made = self.env.vault("encrypt", "-i", "plain.bin", "-o", "doc.cry", "-p", PW, "--kdf", "pbkdf2")
        self.assertEqual(made.returncode, 0, made.stderr)

    def tearDown(self):
        self.env.close()

    def run_killed(self, wrapper, command):
        p = subprocess.run([*wrapper, *command], cwd=self.env.home, env=self.env.vars, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
        self.assertIn(p.returncode, (-9, 137), p.stderr)

    def window(self, *calls):
        script = self.env.root / "killed.txt"
        script.write_text("".join(f"{name} {json.dumps(args)}\n" for name, args in calls))
        return [str(IPC), "--script", str(script)]

    def plant_others(self):
        """A live writer's temporary (locked), another user's, and a name not ours."""
        home = self.env.home
        live = open(home / (PARTIAL + "LiveW1"), "wb")
        live.write(b"being written")
        live.flush()
        fcntl.flock(live, fcntl.LOCK_EX)
        (home / (PARTIAL + "Other1")).write_bytes(b"not ours")
        os.chown(home / (PARTIAL + "Other1"), 65534, 65534)
        (home / (PARTIAL + "long123")).write_bytes(b"not our pattern")
        (home / (PARTIAL + "Dir123")).mkdir()
        return live, [PARTIAL + n for n in ("Dir123", "LiveW1", "Other1", "long123")]

    def assert_left_behind(self, target, old):
        """The target as it was, and one temporary of mode 0600 with the new content."""
        self.assertEqual(gui_host.read(target), old)
        left = partials(target.parent)
        self.assertEqual(len(left), 1, left)
        info = os.lstat(target.parent / left[0])
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        return left[0]

    def test_console_replacement(self):
        target = self.env.home / "out.bin"
        target.write_bytes(b"old")
        os.chmod(target, 0o644)
        self.run_killed(KILL_AT_RENAME, [str(gui_host.VAULT), "decrypt", "-i", str(self.env.home / "doc.cry"),
                                                 "-o", str(target), "--force", "-p", PW])
        left = self.assert_left_behind(target, b"old")
        self.assertEqual(gui_host.read(self.env.home / left), self.plain)
        live, others = self.plant_others()
        with live:
            again = self.env.vault("decrypt", "-i", "doc.cry", "-o", "out.bin", "--force", "-p", PW)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(partials(self.env.home), others)
        self.assertEqual(gui_host.read(target), self.plain)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o644)

    def test_window_chosen_outputs(self):
        home = self.env.home
        (home / "taken.bin").write_bytes(b"old")
        for label, target in (("new name", home / "chosen.bin"), ("taken name", home / "taken.bin")):
            with self.subTest(row=label):
                old = gui_host.read(target) if target.exists() else None
                self.run_killed(KILL_AT_RENAME, self.window(decrypt_call(home / "doc.cry", PW, target)))
                if old is None:
                    self.assertFalse(target.exists())
                    self.assertEqual(len(partials(home)), 1)
                    self.assertEqual(stat.S_IMODE(os.lstat(home / partials(home)[0]).st_mode), 0o600)
                else:
                    self.assert_left_behind(target, old)
                # The next run writing in the folder takes it away.
                answer = self.env.run(decrypt_call(home / "doc.cry", PW, home / "next.bin"))[0]
                self.assertTrue(answer["success"], answer)
                self.assertEqual(partials(home), [])

    def test_settings_temporary(self):
        self.env.run(self.env.settings())
        folder = next((self.env.root / "config").rglob("settings.json")).parent
        before = (folder / "settings.json").read_bytes()
        self.run_killed(KILL_AT_RENAME,
                        self.window(self.env.settings(myLanguage="de")))
        self.assertEqual((folder / "settings.json").read_bytes(), before)
        # The lock file beside the settings is no leftover.
        left = [n for n in os.listdir(folder) if n.startswith("settings.json.") and n != "settings.json.lock"]
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^settings\.json\.tmp-[0-9]+-[0-9]+$")
        self.assertEqual(stat.S_IMODE(os.lstat(folder / left[0]).st_mode), 0o600)
        self.env.run(self.env.settings(myLanguage="fr"))
        self.assertEqual([n for n in os.listdir(folder) if n.startswith("settings.json.tmp-")], [])
        self.assertEqual(json.loads((folder / "settings.json").read_text())["myLanguage"], "fr")

    def zip_input(self):
        with zipfile.ZipFile(self.env.home / "doc.zip", "w") as z:
            z.write(self.env.home / "doc.cry", "doc.cry")
        return ["decrypt", "-i", str(self.env.home / "doc.zip"), "-o", str(self.env.home / "out.bin"), "--force",
                "-p", PW]

    def test_work_folder_killed_while_removed(self):
        command = [str(gui_host.VAULT), *self.zip_input()]
        for call in ("unlinkat", "unlink", "rmdir"):
            for k in range(1, 6):
                with self.subTest(call=call, k=k):
                    p = subprocess.run([*at_deletes(call, "signal=KILL:when=%d" % k), *command], cwd=self.env.home,
                                       env=self.env.vars, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
                    info = self.env.vault("info", "doc.zip")
                    self.assertEqual(info.returncode, 0, info.stderr)
                    self.assertEqual(os.listdir(self.env.tmp), [])
                if p.returncode == 0:
                    break
            self.assertEqual(p.returncode, 0, "the run never got past its deletes")

    def test_work_folder_that_cannot_be_removed(self):
        command = [str(gui_host.VAULT), *self.zip_input()]
        # One failure is retried; a second one is said, and the work is done all the same.
        for calls, action, said in (("unlinkat", "error=EIO:when=1", False),
                                    ("unlink,unlinkat,rmdir", "error=EIO", True)):
            with self.subTest(action=action):
                p = subprocess.run([*at_deletes(calls, action), *command], cwd=self.env.home, env=self.env.vars,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(gui_host.read(self.env.home / "out.bin"), self.plain)
                self.assertEqual("Could not remove the temporary" in p.stderr, said, p.stderr)
                self.assertEqual(os.listdir(self.env.tmp) != [], said)
                info = self.env.vault("info", "doc.zip")
                self.assertEqual(info.returncode, 0, info.stderr)
                self.assertEqual(os.listdir(self.env.tmp), [])


if __name__ == "__main__":
    gui_host.main()
