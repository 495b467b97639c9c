"""The console tool against hostile inputs and stopped runs: nothing left in
the temporary folder or beside the output, decoders held to their memory cap
and linear time, only regular files replaced, control characters kept off
the terminal and out of names, and no password in the process's arguments."""
import json
import os
import signal
import socket
import stat
import subprocess
import time

import clitest
import cryref
from test_cli_prompt import Terminal

MiB = 1024 * 1024
SALT = b"0123456789abcdef"


def wait4_run(args, cwd, env):
    pid = os.fork()
    if pid == 0:
        os.chdir(cwd)
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        os.execve(args[0], args, env)
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss, usage.ru_utime + usage.ru_stime


class Hardening(clitest.CliTestCase):
    def env(self):
        return dict(os.environ, TMPDIR=self.tmp)

    def doc(self, name, plain=b"inside", file_name="inside.txt", **kw):
        return self.write(name, cryref.encrypt(plain, "pw", file_name=file_name, salt=SALT, **kw))

    # Fault: the extracted ".cry" stayed in the temporary folder.
    def test_extraction_folder_goes_on_every_path(self):
        self.doc("doc.cry")
        self.make_zip("deflate", "doc.cry", "doc.zip")
        self.write("broken.cry", b'{"version": "1.0"')
        self.make_zip("deflate", "broken.cry", "broken.zip")
        cases = [
            (["decrypt", "-i", "doc.zip", "-p", "pw", "-o", "out.txt"], 0),  # success
            (["decrypt", "-i", "doc.zip", "-p", "wrong", "-o", "bad.txt"], 1),  # wrong password
            (["decrypt", "-i", "doc.zip", "-p", "pw", "-o", "out.txt"], 1),  # output exists
            (["decrypt", "-i", "broken.zip", "-p", "pw"], 1),  # unreadable document
            (["info", "doc.zip"], 0),
            (["info", "-v", "broken.zip"], 1),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                rc, out, err = self.cv(*args)
                self.assertEqual(rc, code, (out, err))
                self.assertEqual(self.tmp_contents(), [])
        self.assertEqual(self.read("out.txt"), b"inside")

    def test_extraction_folder_goes_when_the_run_is_stopped(self):
        # Without -p the tool waits at the prompt with the entry extracted.
        self.doc("doc.cry")
        self.make_zip("lzma", "doc.cry", "doc.zip")  # the entry sits in a subfolder
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                t = Terminal(["decrypt", "-i", "doc.zip"], self.work, self.env())
                t.read_until("Enter password: ")
                self.assertNotEqual(self.tmp_contents(), [])
                os.kill(t.pid, sig)
                _, status = os.waitpid(t.pid, 0)
                os.close(t.fd)
                self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig, status)
                self.assertEqual(self.tmp_contents(), [])

    # Fault: LZMA and XZ entries declaring huge dictionaries took that much memory.
    def test_decoder_memory_is_capped(self):
        self.doc("doc.cry")
        for kind in ("lzma-huge-dict", "xz-huge-dict"):
            with self.subTest(kind=kind):
                self.make_zip(kind, "doc.cry", kind + ".zip")
                rc, _, err = self.cv("info", kind + ".zip")
                self.assertEqual((rc, err), (1, "Error: Failed to extract .cry from ZIP\n"))
                code, rss_kib, _ = wait4_run([clitest.CV, "info", kind + ".zip"], self.work, self.env())
                self.assertEqual(code, 1)
                self.assertLess(rss_kib, 64 * 1024, "peak RSS in KiB")
                self.assertEqual(self.tmp_contents(), [])
        # A huge declared dictionary over a small entry is held to the entry's size.
        self.make_zip("lzma-huge-dict-small", "doc.cry", "small.zip")
        rc, out, err = self.cv("decrypt", "-i", "small.zip", "-p", "pw")
        self.assertEqual((rc, out, err), (0, "Successfully decrypted to: inside.txt\n", ""))

    # Fault: 1.4M empty dynamic Deflate64 blocks took 25 s of CPU.
    def test_hostile_deflate64_stream_is_linear(self):
        self.doc("doc.cry")
        self.make_zip("deflate64-empty-blocks", "doc.cry", "blocks.zip")
        self.assertGreater(os.path.getsize(self.path("blocks.zip")), 10 * MiB)
        code, _, cpu = wait4_run([clitest.CV, "info", "blocks.zip"], self.work, self.env())
        self.assertEqual(code, 1)  # an empty entry is no document
        # Less the program's own start-up (a large binary on a busy machine).
        _, _, startup = wait4_run([clitest.CV, "--version"], self.work, self.env())
        self.assertLess(cpu - startup, 1.0, "CPU seconds beyond start-up")

    # Fault: archive comments over 16,361 bytes were refused.
    def test_longest_archive_comment_reads(self):
        self.doc("doc.cry")
        self.make_zip("long-comment", "doc.cry", "comment.zip")
        subprocess.run(["zip", "-q", "-z", self.path("infozip.zip"), "doc.cry"], cwd=self.work, check=True,
                       input=b"z" * 65535)
        for name in ("comment.zip", "infozip.zip"):
            with self.subTest(name=name):
                rc, out, err = self.cv("decrypt", "-i", name, "-p", "pw", "-o", name + ".txt")
                self.assertEqual((rc, err), (0, ""), out)
                self.assertEqual(self.read(name + ".txt"), b"inside")

    # Fault: --force replaced pipes, devices and links with the plaintext.
    def test_force_replaces_only_regular_files(self):
        self.doc("doc.cry")
        self.write("plain.txt", b"plain")
        os.mkfifo(self.path("fifo"))
        os.symlink("/proc/self/fd/1", self.path("stdout-link"))
        os.symlink("plain.txt", self.path("file-link"))
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(self.path("sock"))
        targets = ["fifo", "stdout-link", "file-link", "sock"]
        if os.geteuid() == 0:
            os.mknod(self.path("null-device"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
            targets.append("null-device")

        def snapshot():
            return sorted((n, os.lstat(self.path(n)).st_mode) for n in os.listdir(self.work))

        before = snapshot()
        for target in targets:
            for args in (["decrypt", "-i", "doc.cry", "-p", "pw", "-o", target, "-f"],
                         ["encrypt", "-i", "plain.txt", "-p", "pw", "-o", target, "-f"]):
                with self.subTest(args=args):
                    self.assert_fails(args, "Output file '%s' is not a regular file; only a regular file is "
                                            "replaced." % target)
                    self.assertEqual(snapshot(), before)
        sock.close()
        self.assertEqual(self.read("plain.txt"), b"plain")

    # Fault: --force left a replaced private file readable by others (0644).
    def test_force_keeps_the_replaced_files_mode(self):
        self.doc("doc.cry")
        self.write("plain.txt", b"plain")
        for mode in (0o600, 0o640, 0o755, 0o444, 0o1750):
            for args in (["decrypt", "-i", "doc.cry", "-p", "pw", "-o", "target", "-f"],
                         ["encrypt", "-i", "plain.txt", "-p", "pw", "--kdf", "pbkdf2", "-o", "target", "-f"]):
                with self.subTest(mode=oct(mode), command=args[0]):
                    self.write("target", b"old")
                    os.chmod(self.path("target"), mode)
                    rc, out, err = self.cv(*args)
                    self.assertEqual((rc, err), (0, ""), out)
                    self.assertEqual(stat.S_IMODE(os.stat(self.path("target")).st_mode), mode)
                    self.assertNotEqual(self.read("target"), b"old")
                    os.chmod(self.path("target"), 0o600)
                    os.unlink(self.path("target"))

    # Fault: "-o notes.zip" wrote a plain document that decrypt and info refused.
    def test_zip_output_name_is_refused_before_the_prompt(self):
        self.write("plain.txt", b"plain")
        for name in ("notes.zip", "NOTES.Zip", "sub.d/x.zip"):
            with self.subTest(name=name):
                out = self.assert_fails(["encrypt", "-i", "plain.txt", "-o", name],
                                        "Output file '%s' ends in .zip, but encrypt writes a .cry document. "
                                        "Use a name ending in .cry." % name)
                self.assertEqual(out, "", "refused before any prompt")
                self.assertEqual(sorted(os.listdir(self.work)), ["plain.txt"])
        # Names that only contain "zip" are written as given.
        for name in ("notes.zip.cry", "zip", ".zip"):
            with self.subTest(name=name):
                rc, out, err = self.cv("encrypt", "-i", "plain.txt", "-o", name, "-p", "pw", "--kdf", "pbkdf2")
                self.assertEqual((rc, err), (0, ""), out)
                os.unlink(self.path(name))

    # Fault: a killed run left ".corvalen-partial-XXXXXX" with a plaintext prefix.
    def test_stopped_runs_leave_nothing_beside_the_output(self):
        big = os.urandom(96 * MiB)
        self.write("big.bin", big)
        self.write("big.cry", cryref.encrypt(big, "pw", kdf="PBKDF2", file_name="big.bin", salt=SALT))
        del big
        work_fd_prefix = os.path.realpath(self.work) + "/"
        for args in (["encrypt", "-i", "big.bin", "-p", "pw", "--kdf", "pbkdf2", "-o", "new.cry"],
                     ["decrypt", "-i", "big.cry", "-p", "pw", "-o", "new.bin"]):
            for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                with self.subTest(args=args[0], signal=sig.name):
                    before = sorted(os.listdir(self.work))
                    p = subprocess.Popen([clitest.CV, *args], cwd=self.work, env=self.env(),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                    # Wait until the output is being written: an open file in
                    # the folder that is not an input (nameless or named).
                    deadline = time.time() + 120
                    writing = False
                    while not writing and p.poll() is None and time.time() < deadline:
                        try:
                            links = [os.readlink("/proc/%d/fd/%s" % (p.pid, fd))
                                     for fd in os.listdir("/proc/%d/fd" % p.pid)]
                        except OSError:
                            links = []
                        writing = any(l.startswith(work_fd_prefix) and os.path.basename(l) not in before
                                      for l in links)
                        if not writing:
                            time.sleep(0.002)
                    self.assertTrue(writing, "the run never started writing")
                    os.kill(p.pid, sig)
                    p.wait()
                    self.assertEqual(p.returncode, -sig)
                    self.assertEqual(sorted(os.listdir(self.work)), before)

    # A piped input's payload waits in the output itself until the stream
    # ends; a stop before that leaves nothing, whatever the signal.
    def test_stopped_piped_runs_leave_nothing(self):
        block = os.urandom(1 << 20)
        work_fd_prefix = os.path.realpath(self.work) + "/"
        for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                before = sorted(os.listdir(self.work))
                p = subprocess.Popen([clitest.CV, "encrypt", "-i", "/dev/stdin", "-p", "pw", "--kdf", "pbkdf2", "-o",
                                      "piped.cry"], cwd=self.work, env=self.env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.time() + 120
                writing = False
                while not writing and p.poll() is None and time.time() < deadline:
                    p.stdin.write(block)
                    p.stdin.flush()
                    try:
                        links = [os.readlink("/proc/%d/fd/%s" % (p.pid, fd)) for fd in os.listdir("/proc/%d/fd" % p.pid)]
                    except OSError:
                        links = []
                    writing = any(l.startswith(work_fd_prefix) for l in links)
                self.assertTrue(writing, "the run never started writing")
                os.kill(p.pid, sig)
                p.wait()
                try:
                    p.stdin.close()
                except BrokenPipeError:
                    pass
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(sorted(os.listdir(self.work)), before)
                self.assertEqual(self.tmp_contents(), [])

    # Fault: control characters from the document reached the terminal and the name.
    def test_control_characters_never_reach_the_terminal_or_a_name(self):
        hostile = "evil\x1b]0;pwned\x07\n\x9b2J.txt"
        self.doc("doc.cry", file_name=hostile)
        rc, out, err = self.cv("info", "-v", "doc.cry")
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("    Original file:   evil\\x1b]0;pwned\\x07\\n\\u{9b}2J.txt\n", out)
        rc, out, err = self.cv("decrypt", "-i", "doc.cry", "-p", "pw", "-v")
        self.assertEqual((rc, err), (0, ""))
        self.assertNotIn("\x1b", out)
        self.assertNotIn("\x07", out)
        self.assertIn("Successfully decrypted to: evil_]0;pwned___2J.txt\n", out)
        self.assertEqual(self.read("evil_]0;pwned___2J.txt"), b"inside")
        # Document texts in error messages are escaped too.
        self.write("odd.cry", cryref.render({"version": "1.0", "fileName": "x", "cipherAlgo": "\x1b[2J",
                                             "encryptionMode": "PASSWORD", "content": "", "keyNonce": "",
                                             "keyTag": "", "salt": "MDEyMzQ1Njc4OWFiY2RlZg==",
                                             "pbkdf": {"algorithm": "PBKDF2", "rounds": 1}}))
        rc, out, err = self.cv("decrypt", "-i", "odd.cry", "-p", "pw", "-o", "odd.out")
        self.assertEqual(rc, 1)
        self.assertNotIn("\x1b", err + out)
        self.assertIn("\\x1b[2J", err)

    # Fault: direction controls in a stored name reached the terminal and the
    # name, so "invoice\u202efdp.exe" showed as "invoiceexe.pdf".
    def test_direction_controls_never_reach_the_terminal_or_a_name(self):
        cases = [("invoice\u202efdp.exe", "invoice\\u{202e}fdp.exe", "invoice_fdp.exe"),
                 ("\u061c\u200e\u200f\u202a\u202b\u202c\u202d.txt",
                  "\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{202b}\\u{202c}\\u{202d}.txt", "_______.txt"),
                 ("a\u2066b\u2067c\u2068d\u2069.txt", "a\\u{2066}b\\u{2067}c\\u{2068}d\\u{2069}.txt", "a_b_c_d_.txt")]
        for stored, shown, written in cases:
            with self.subTest(stored=ascii(stored)):
                self.doc("doc.cry", file_name=stored, kdf="PBKDF2")
                rc, out, err = self.cv("info", "-v", "doc.cry")
                self.assertEqual((rc, err), (0, ""))
                self.assertIn("    Original file:   %s\n" % shown, out)
                rc, out, err = self.cv("decrypt", "-i", "doc.cry", "-p", "pw")
                self.assertEqual((rc, out, err), (0, "Successfully decrypted to: %s\n" % written, ""))
                self.assertEqual(self.read(written), b"inside")

    # Fault: a stored name longer than the folder takes (written on another
    # system), or a long input name behind "corvalen_", failed with "File name
    # too long".
    def test_long_names_are_shortened_to_fit(self):
        limit = os.pathconf(self.work, "PC_NAME_MAX")
        e, k = "\u00e9", "\U0001f511"  # two and four bytes
        for stored in ("\u20ac" * 100 + ".pdf", e * 152, k * 99 + ".txt", "x" * 252 + ".txt", "s" * 400):
            with self.subTest(stored=stored[:8], length=len(stored.encode())):
                self.doc("doc.cry", file_name=stored, kdf="PBKDF2")
                rc, out, err = self.cv("decrypt", "-i", "doc.cry", "-p", "pw")
                self.assertEqual((rc, err), (0, ""))
                names = [n for n in os.listdir(self.work) if n != "doc.cry"]
                self.assertEqual(len(names), 1, names)
                name = names[0]
                self.assertEqual(out, "Successfully decrypted to: %s\n" % name)
                self.assertLessEqual(len(name.encode()), limit)
                self.assertTrue(stored.startswith(os.path.splitext(name)[0]))
                self.assertEqual(os.path.splitext(name)[1], os.path.splitext(stored)[1])
                self.assertEqual(self.read(name), b"inside")
                os.remove(self.path(name))
        for name in ("\u20ac" * 82 + "ab.pdf", "n" * 246 + ".txt", k * 62 + ".bin"):
            with self.subTest(input=name[:8], length=len(name.encode())):
                self.write(name, b"plain")
                rc, out, err = self.cv("encrypt", "-i", name, "-p", "pw", "--kdf", "pbkdf2")
                self.assertEqual((rc, err), (0, ""))
                written = out.removeprefix("Successfully encrypted to: ").removesuffix("\n")
                self.assertLessEqual(len(written.encode()), limit)
                self.assertTrue(written.startswith("corvalen_") and written.endswith(".cry"), written)
                self.assertTrue(name.startswith(written[len("corvalen_"):-len(".cry")]))
                self.assertEqual(cryref.decrypt(self.read(written), "pw"), b"plain")
                self.assertEqual(json.loads(self.read(written))["fileName"], name)
                os.remove(self.path(written))
                os.remove(self.path(name))

    # Fault: info and decrypt blocked for ever opening a pipe named "*.cry" or
    # "*.zip" (a ".zip" one even with a writer) and read a link to a device
    # before they refused it.
    def test_documents_must_be_regular_files(self):
        os.mkfifo(self.path("pipe.cry"))
        os.mkfifo(self.path("pipe.zip"))
        os.symlink("pipe.cry", self.path("pipe-link.cry"))
        os.symlink("pipe.zip", self.path("pipe-link.zip"))
        os.symlink("/dev/zero", self.path("zero.cry"))
        os.symlink("/dev/zero", self.path("zero.zip"))
        refused = {"cry": "Failed to read .cry file", "zip": "Failed to validate ZIP file"}
        for name in ("pipe.cry", "pipe.zip", "pipe-link.cry", "pipe-link.zip", "zero.cry", "zero.zip"):
            message = refused[name.rsplit(".", 1)[1]]
            # With -v, every line that follows the check would show it came too late.
            for args in (["info", "-v", name], ["decrypt", "-v", "-i", name, "-p", "pw", "-o", "out.txt"]):
                with self.subTest(args=args):
                    p = subprocess.run([clitest.CV, *args], cwd=self.work, env=self.env(), capture_output=True,
                                       stdin=subprocess.DEVNULL, start_new_session=True, timeout=60)
                    self.assertEqual((p.returncode, p.stdout, p.stderr),
                                     (1, b"", b"Error: " + message.encode() + b"\n"))
        self.assertEqual(sorted(os.listdir(self.work)), ["pipe-link.cry", "pipe-link.zip", "pipe.cry", "pipe.zip",
                                                         "zero.cry", "zero.zip"])
        self.assertEqual(self.tmp_contents(), [])

    # Fault: -p stayed readable in /proc/PID/cmdline for the whole run.
    def test_password_argument_is_wiped_from_the_command_line(self):
        os.mkfifo(self.path("wait"))  # a pipe to encrypt: the run blocks opening it
        forms = [["-p", "s3cretPW"], ["-ps3cretPW"], ["-p=s3cretPW"], ["--password", "s3cretPW"],
                 ["--password=s3cretPW"], ["-fp", "s3cretPW"]]
        for i, form in enumerate(forms):
            with self.subTest(form=form):
                p = subprocess.Popen([clitest.CV, "encrypt", "-i", "wait", *form, "-o", "out%d.cry" % i,
                                      "--kdf", "pbkdf2"], cwd=self.work, env=self.env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                # Parsed and blocked opening the pipe (openat is call 257).
                deadline = time.time() + 30
                while time.time() < deadline:
                    with open("/proc/%d/syscall" % p.pid) as f:
                        if f.read().startswith("257 "):
                            break
                    time.sleep(0.01)
                with open("/proc/%d/cmdline" % p.pid, "rb") as f:
                    cmdline = f.read()
                self.assertIn(b"encrypt\0-i\0wait\0", cmdline)
                self.assertNotIn(b"s3cret", cmdline)
                self.assertNotIn(b"PW", cmdline)
                with open(self.path("wait"), "wb"):
                    pass  # lets it go on (and encrypt the empty input)
                p.wait()
        rc, out, _ = self.cv("decrypt", "--help")
        self.assertIn("prompting is recommended", out)


if __name__ == "__main__":
    clitest.main()
