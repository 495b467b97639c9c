"""Runs stopped by a signal at several moments of a ".zip" encryption or
decryption, in the console tool and in the window's commands (through
corvalen-ipc): nothing of the program's own stays in TMPDIR or beside the
input, and what a SIGKILL left goes with the next run."""

import os
import json
import shutil
import signal
import subprocess
import time
import zipfile

import gui_host
from gui_host import IPC, MiB, VAULT, Env, decrypt_call, encrypt_args

PW = "pw"
STOP_SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT]
SIGNALS = STOP_SIGNALS + [signal.SIGKILL]
ZIPTOOL = gui_host.SOURCE / "tests" / "fixtures" / "zip" / "ziptool.py"
DEPTHS = [12, 200]


def files_under(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
    return sorted(found)


def open_files(pid):
    links = []
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                links.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass
    except OSError:
        pass
    return links


# The moments, each a condition on the running process seen from outside.
def folder_set_up(env, pid, before):
    """The private folder exists and holds its first entry."""
    return any(os.sep in p for p in files_under(env.tmp))


def temporary_open(env, pid, before):
    """A file under TMPDIR is open for the document (sealed or extracted)."""
    tmp = str(env.tmp) + "/"
    return any(link.startswith(tmp) for link in open_files(pid))


def output_open(env, pid, before):
    """The output beside the input is being written."""
    home = str(env.home) + "/"
    return any(link.startswith(home) and os.path.basename(link) not in before for link in open_files(pid))


def document_extracted(env, pid, before):
    """The document entry is in TMPDIR, being written or written."""
    return any(name.endswith(".cry") for _, _, files in os.walk(env.tmp) for name in files)


MOMENTS = [folder_set_up, temporary_open, output_open]


def default_signals():
    # A run started in the background may inherit SIGINT or SIGQUIT
    # ignored, which the program keeps; the test wants the signal to end it.
    for sig in STOP_SIGNALS:
        signal.signal(sig, signal.SIG_DFL)


def make_inputs(env, deep):
    """big.zip and small.zip (and the deep archives) in the home folder."""
    env.file("big.bin", os.urandom(48 * MiB))
    made = env.vault("encrypt", "-i", "big.bin", "-o", "big.cry", "-p", PW, "--kdf", "pbkdf2")
    assert made.returncode == 0, made.stderr
    with zipfile.ZipFile(env.home / "big.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.write(env.home / "big.cry", "big.cry")
    for depth in DEPTHS if deep else []:
        subprocess.run(["/usr/bin/python3", str(ZIPTOOL), "deep-%d" % depth, str(env.home / ("deep%d.zip" % depth)),
                        str(env.home / "big.cry")], check=True)
    env.file("small.bin", b"small")
    made = env.vault("encrypt", "-i", "small.bin", "-o", "small.cry", "-p", PW, "--kdf", "pbkdf2")
    assert made.returncode == 0, made.stderr
    with zipfile.ZipFile(env.home / "small.zip", "w") as z:
        z.write(env.home / "small.cry", "small.cry")
    for name in ("big.cry", "small.cry", "small.bin"):
        (env.home / name).unlink()
    env.run(env.settings(encryptedFileFormat="zip", pbkdfAlgo="PBKDF2"))


class StopRows:
    """Runs stopped at a moment by a signal; the subclass makes `env`."""

    def window(self, *calls):
        script = self.env.root / "stopped.txt"
        script.write_text("".join(f"{name} {json.dumps(args)}\n" for name, args in calls))
        return [str(IPC), "--script", str(script)]

    def stop_at(self, command, moment, sig):
        env = self.env
        # Each row on its own: what a failed row left does not fail the next.
        for name in os.listdir(env.tmp):
            shutil.rmtree(env.tmp / name, ignore_errors=True)
        before = env.listing()
        p = subprocess.Popen(command, cwd=env.home, env=env.vars, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=default_signals)
        deadline = time.monotonic() + 300
        seen = False
        while p.poll() is None and time.monotonic() < deadline:
            seen = moment(env, p.pid, before)
            if seen:
                break
            time.sleep(0.001)
        if seen:
            os.kill(p.pid, sig)
        p.wait(timeout=300)
        self.assertTrue(seen, "the run never reached the moment")
        self.assertEqual(p.returncode, -sig, "the run was to be stopped by the signal")
        if sig == signal.SIGKILL:
            # The next run (of either front end) clears what the killed one left.
            again = env.vault("info", "small.zip")
            self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(files_under(env.tmp), [])
        self.assertEqual(env.listing(), before)



class StoppedZipRuns(StopRows, gui_host.unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = Env()
        make_inputs(cls.env, deep=True)

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def test_rows(self):
        flows = {
            "console decrypt": [str(VAULT), "decrypt", "-i", "big.zip", "-p", PW, "-o", "out.bin"],
            "window decrypt": self.window(decrypt_call(self.env.home / "big.zip", PW)),
            "window encrypt": self.window(("encrypt_file", encrypt_args(self.env.home / "big.bin"))),
        }
        for flow, command in flows.items():
            for moment in MOMENTS:
                for sig in SIGNALS:
                    with self.subTest(flow=flow, moment=moment.__name__, signal=sig.name):
                        self.stop_at(command, moment, sig)
        # After all of that the window's own next run finds nothing either.
        (info,) = self.env.run(("get_file_info", {"filePath": str(self.env.home / "small.zip")}))
        self.assertEqual(files_under(self.env.tmp), [], info)

    # Fault: the clean-up removed 8 levels of folders and listed at most 128
    # paths, so a stop left the upper folders of a deep entry, or at 200
    # levels the partial document itself, in TMPDIR.
    def test_deep_entries(self):
        for depth in DEPTHS:
            archive = self.env.home / ("deep%d.zip" % depth)
            flows = {
                "console decrypt": [str(VAULT), "decrypt", "-i", str(archive), "-p", PW, "-o", "out.bin"],
                "window decrypt": self.window(decrypt_call(archive, PW)),
            }
            for flow, command in flows.items():
                for sig in STOP_SIGNALS:
                    with self.subTest(depth=depth, flow=flow, signal=sig.name):
                        self.stop_at(command, document_extracted, sig)
        # After all of that the window's own next run finds nothing either.
        (info,) = self.env.run(("get_file_info", {"filePath": str(self.env.home / "small.zip")}))
        self.assertEqual(files_under(self.env.tmp), [], info)


class StoppedZipRunsOnFuse(StopRows, gui_host.unittest.TestCase):
    """TMPDIR on a FUSE mount (bindfs), where a file removed while still open
    is only renamed to a hidden name and its folder then cannot go: the
    extraction lets go of its file first, so no stop signal leaves a folder."""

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
        done = subprocess.run(["bindfs", str(source), str(cls.mount)], capture_output=True, timeout=60)
        if done.returncode != 0:
            cls.env.close()
            raise gui_host.unittest.SkipTest("FUSE is not usable here: %s" % done.stderr.decode(errors="replace"))
        try:
            cls.env.tmp = cls.mount / "tmp"
            cls.env.tmp.mkdir()
            cls.env.vars["TMPDIR"] = str(cls.env.tmp)
            make_inputs(cls.env, deep=False)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["fusermount3", "-u", str(cls.mount)], timeout=60)
        cls.env.close()

    def test_rows(self):
        flows = {
            "console decrypt": [str(VAULT), "decrypt", "-i", "big.zip", "-p", PW, "-o", "out.bin"],
            "window decrypt": self.window(decrypt_call(self.env.home / "big.zip", PW)),
        }
        for flow, command in flows.items():
            for moment in (temporary_open, document_extracted):
                for sig in STOP_SIGNALS:
                    with self.subTest(flow=flow, moment=moment.__name__, signal=sig.name):
                        self.stop_at(command, moment, sig)


if __name__ == "__main__":
    gui_host.main()
