"""Names the program chooses from a document's stored name never begin with
".": a sender cannot plant a hidden file such as ~/.bash_profile, in the
console tool or in the window's commands. A name given with -o is kept."""

import os
import subprocess

import gui_host
from gui_host import VAULT, Env, cryref, decrypt_call, encrypt_args, read

PW = "pw"
# Stored name, and the name a decryption without an output path writes.
STORED_NAMES = [(".bash_profile", "_bash_profile"), ("home/user/.ssh/.profile", "_profile"),
                (".hidden.txt", "_hidden.txt"), ("...", "_..")]


class HiddenOutputNamesTest(gui_host.unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.close()

    def console(self, folder, *args):
        return subprocess.run([str(VAULT), *args], env=self.env.vars, cwd=folder, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=300)

    def test_stored_names_never_make_hidden_files(self):
        plain = os.urandom(2000)
        for number, (stored, written) in enumerate(STORED_NAMES):
            with self.subTest(stored=stored):
                doc = cryref.encrypt(plain, PW, kdf="PBKDF2", file_name=stored)
                console_dir = self.env.home / f"console-{number}"
                window_dir = self.env.home / f"window-{number}"
                for folder in (console_dir, window_dir):
                    folder.mkdir()
                    self.env.file("doc.cry", doc, folder)
                done = self.console(console_dir, "decrypt", "-i", "doc.cry", "-p", PW)
                self.assertEqual(done.returncode, 0, done.stderr)
                answer = self.env.call(*decrypt_call(window_dir / "doc.cry", PW))
                self.assertTrue(answer["success"], answer)
                self.assertEqual(answer["outputPath"], str(window_dir / written))
                for folder in (console_dir, window_dir):
                    self.assertEqual(self.env.listing(folder), sorted(["doc.cry", written]))
                    self.assertEqual(read(folder / written), plain)

    def test_user_chosen_and_encrypted_names(self):
        plain = os.urandom(500)
        folder = self.env.home / "dots"
        src = self.env.file(".bash_profile", plain, folder)
        # Encrypted names carry the program's prefix, in both front ends.
        made = self.console(folder, "encrypt", "-i", ".bash_profile", "-p", PW, "--kdf", "pbkdf2")
        self.assertEqual(made.returncode, 0, made.stderr)
        sealed = self.env.call("encrypt_file", encrypt_args(src))
        self.assertTrue(sealed["success"], sealed)
        self.assertEqual(self.env.listing(folder),
                         [".bash_profile", "corvalen_.bash_profile-1.cry", "corvalen_.bash_profile.cry"])
        os.remove(src)
        # -o is the user's own choice, a leading dot included.
        opened = self.console(folder, "decrypt", "-i", "corvalen_.bash_profile.cry", "-p", PW, "-o",
                              ".bash_profile")
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.assertEqual(read(src), plain)


if __name__ == "__main__":
    gui_host.main()
