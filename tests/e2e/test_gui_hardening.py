"""The window's file commands against hostile inputs, through corvalen-ipc:
extraction folders removed on every path, only regular files replaced by an
explicit output, no control characters in a chosen name, and encrypt_file
reading its input before it loads (and may rewrite) the settings."""
import json
import os
import socket
import zipfile
from pathlib import Path

import gui_host
from gui_host import PW, DecryptEnvTest, Env, cryref, encrypt_args


class WindowHardening(DecryptEnvTest):
    @classmethod
    def setUpClass(cls):
        cls.plain = b"inside the document"
        cls.doc = cryref.encrypt(cls.plain, PW, "AES-GCM_AAD_256", "PBKDF2", file_name="inside.txt")

    # Fault: decrypt_file on a ".zip" left its extraction folder behind.
    def test_extraction_folders_go_on_every_path(self):
        packed = self.env.home / "packed.zip"
        with zipfile.ZipFile(packed, "w") as z:
            z.writestr("sub/packed.cry", self.doc)
        broken = self.env.home / "broken.zip"
        with zipfile.ZipFile(broken, "w") as z:
            z.writestr("b.cry", b'{"version": ')
        calls = [self.decrypt(packed), self.decrypt(packed, password="wrong"),
                 self.decrypt(packed, output=self.env.home / "no-such-folder" / "x"), self.decrypt(broken),
                 ("decrypt_file_with_any_certificate", {"filePath": str(packed), "outputPath": None}),
                 ("get_file_info", {"filePath": str(packed)}), ("get_file_info", {"filePath": str(broken)})]
        for call in calls:
            with self.subTest(call=call[0], args=call[1]):
                self.env.run_raw(call)
                self.assertEqual(self.env.listing(self.env.tmp), [])
        self.assertEqual((self.env.home / "inside.txt").read_bytes(), self.plain)

    # Fault: an outputPath onto a pipe, device, socket or link was replaced.
    def test_explicit_outputs_replace_only_regular_files(self):
        doc = self.env.file("d.cry", self.doc)
        plain = self.env.file("plain.txt", b"plain")
        home = self.env.home
        os.mkfifo(home / "fifo")
        os.symlink("/proc/self/fd/1", home / "stdout-link")
        os.symlink("plain.txt", home / "file-link")
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(str(home / "sock"))
        targets = ["fifo", "stdout-link", "file-link", "sock"]

        def snapshot():
            return sorted((p.name, os.lstat(p).st_mode) for p in home.iterdir())

        before = snapshot()
        calls = []
        for t in targets:
            calls.append(self.decrypt(doc, output=home / t))
            calls.append(("encrypt_file", encrypt_args(plain, output=home / t)))
        answers = self.env.run(*calls)
        for call, answer in zip(calls, answers):
            with self.subTest(call=call[0], target=call[1]["outputPath"]):
                self.assertFalse(answer["success"], answer)
                self.assertIn("Not a regular file: a link, folder, device, pipe or socket is never replaced",
                              answer["errorMessage"])
        sock.close()
        self.assertEqual(snapshot(), before)
        self.assertEqual(plain.read_bytes(), b"plain")

    # Fault: control characters of a document's fileName became part of the name.
    def test_chosen_names_hold_no_control_characters(self):
        hostile = cryref.encrypt(self.plain, PW, "AES-GCM_AAD_256", "PBKDF2",
                                 file_name="a\x1b[31mred\x07\nline\x9b.txt")
        path = self.env.file("h.cry", hostile)
        answer = self.env.call("decrypt_file", {"filePath": str(path), "password": PW, "outputPath": None})
        self.assertTrue(answer["success"], answer)
        self.assertEqual(answer["outputPath"], str(self.env.home / "a_[31mred__line_.txt"))
        self.assertEqual((self.env.home / "a_[31mred__line_.txt").read_bytes(), self.plain)

    # Fault: a pipe named "*.cry" held get_file_info and decrypt_file at open
    # for ever (and a pipe as input, encrypt_file).
    def test_file_commands_take_regular_files_only(self):
        home = self.env.home
        os.mkfifo(home / "pipe.cry")
        os.mkfifo(home / "pipe.zip")
        os.mkfifo(home / "pipe.txt")
        os.symlink("/dev/zero", home / "zero.cry")
        (home / "folder.cry").mkdir()
        refused = "Not a regular file: a folder, device, pipe or socket is never read"
        for name in ("pipe.cry", "pipe.zip", "zero.cry", "folder.cry"):
            path = home / name
            with self.subTest(name=name):
                info, decrypted = self.env.run_raw(("get_file_info", {"filePath": str(path)}), self.decrypt(path))
                self.assertEqual(info, {"ok": False, "error": refused})
                self.assertEqual(decrypted, {"ok": True, "value": gui_host.failure("TAVRIN_ERROR_IO",
                                                                                   "I/O error: " + refused, "")})
        for name in ("pipe.txt", "zero.cry"):
            with self.subTest(name=name):
                answer = self.env.call("encrypt_file", encrypt_args(home / name))
                self.assertEqual((answer["success"], answer["errorKey"], answer["errorMessage"]),
                                 (False, "failedToRead", "Invalid argument (os error 22)"))
        self.assertEqual(self.env.listing(self.env.tmp), [])

    # Fault: direction controls of a stored name reached the chosen name.
    def test_chosen_names_hold_no_direction_controls(self):
        for stored, written in (("invoice\u202efdp.exe", "invoice_fdp.exe"),
                                ("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069.txt",
                                 "___________.txt")):
            with self.subTest(stored=ascii(stored)):
                path = self.env.file("bidi.cry", cryref.encrypt(self.plain, PW, "AES-GCM_AAD_256", "PBKDF2",
                                                                file_name=stored))
                answer = self.env.call("decrypt_file", {"filePath": str(path), "password": PW, "outputPath": None})
                self.assertTrue(answer["success"], answer)
                self.assertEqual(answer["outputPath"], str(self.env.home / written))
                self.assertEqual((self.env.home / written).read_bytes(), self.plain)

    # Fault: a stored name longer than the folder takes, or a long input name
    # behind "corvalen_", failed with "File name too long".
    def test_long_names_are_shortened_to_fit(self):
        home = self.env.home
        limit = os.pathconf(home, "PC_NAME_MAX")
        for stored in ("\u20ac" * 100 + ".pdf", "\u00e9" * 152, "\U0001f511" * 99 + ".txt"):
            with self.subTest(stored=stored[:4], length=len(stored.encode())):
                path = self.env.file("long.cry", cryref.encrypt(self.plain, PW, "AES-GCM_AAD_256", "PBKDF2",
                                                                file_name=stored))
                # The second and third take numbered names of their own.
                answers = self.env.run(*[self.decrypt(path)] * 3)
                names = [Path(a["outputPath"]).name for a in answers]
                self.assertEqual(len(set(names)), 3, names)
                for answer, name in zip(answers, names):
                    self.assertTrue(answer["success"], answer)
                    self.assertLessEqual(len(name.encode()), limit)
                    self.assertEqual(Path(name).suffix, Path(stored).suffix)
                    self.assertEqual((home / name).read_bytes(), self.plain)
                    (home / name).unlink()
        for fmt in ("cry", "zip"):
            for name in ("\u20ac" * 82 + "ab.pdf", "n" * 246 + ".txt"):
                with self.subTest(format=fmt, input=name[:4]):
                    plain = self.env.file(name, b"plain")
                    answers = self.env.run(self.env.settings(encryptedFileFormat=fmt),
                                           ("encrypt_file", encrypt_args(plain)), ("encrypt_file", encrypt_args(plain)))
                    outputs = [Path(a["outputPath"]).name for a in answers[1:]]
                    for answer, written in zip(answers[1:], outputs):
                        self.assertTrue(answer["success"], answer)
                        self.assertLessEqual(len(written.encode()), limit)
                        self.assertTrue(written.startswith("corvalen_") and written.endswith("." + fmt), written)
                    self.assertNotEqual(*outputs)
                    if fmt == "cry":
                        for answer, written in zip(answers[1:], outputs):
                            self.assertEqual(cryref.decrypt((home / written).read_bytes(), answer["password"]),
                                             b"plain")
                    for written in outputs:
                        (home / written).unlink()
                    plain.unlink()

    # Fault: encrypt_file loaded the settings (whose identity check erases a
    # missing identity and saves) before it had read its input.
    def test_input_is_read_before_the_settings(self):
        probe = Env()
        try:
            assert probe.call("save_settings", {"settings": gui_host.DEFAULT_SETTINGS})["success"]
            rel = next((probe.root / "config").rglob("settings.json")).parent.relative_to(probe.root / "config")
        finally:
            probe.close()
        folder = self.env.root / "config" / rel
        folder.mkdir(parents=True, exist_ok=True)
        settings = folder / "settings.json"
        content = json.dumps(dict(gui_host.DEFAULT_SETTINGS, myIdSerialNumber="0a1b", myIdCommonName="Gone",
                                  myIdStorage={"type": "keychain"})).encode()
        settings.write_bytes(content)
        unreadable = self.env.home / "a-folder"
        unreadable.mkdir()
        answer = self.env.call("encrypt_file", encrypt_args(unreadable))
        self.assertEqual((answer["success"], answer["errorKey"]), (False, "failedToRead"), answer)
        self.assertEqual(settings.read_bytes(), content, "nothing may be saved before the input is read")
        # With a readable input the encryption runs; a saved identity the
        # store lacks stays until the user changes it.
        answer = self.env.call("encrypt_file", encrypt_args(self.env.file("p.txt", b"x")))
        self.assertTrue(answer["success"], answer)
        self.assertEqual(settings.read_bytes(), content)


if __name__ == "__main__":
    gui_host.unittest.main(verbosity=2)
