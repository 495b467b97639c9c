"""Start-up hardening of both faces: no core file may hold what the program
keeps in memory, and the console and the window's file commands still work
for an ordinary (non-root) user once the process is not dumpable."""
import json
import os
import resource
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cryref  # noqa: E402
from gui_host import VAULT, Env, encrypt_args  # noqa: E402
from ipc_user import IPC  # noqa: E402

NOBODY = 65534
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]


def allow_core_files():
    """In the child before exec: a core size limit the program has to lower itself."""
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    try:
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def core_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max core file size"):
                return line.split()[4:6]
    raise AssertionError("no core line in /proc/%d/limits" % pid)


def wait_for(predicate, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.02)


def release(fifo, p):
    """Wakes a run held opening the pipe (if it got that far) and waits for its end."""
    try:  # without a reader there is nobody to wake
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def blocked_opening(pid):
    """The process sits in openat (call 257): past its start, waiting on a pipe."""
    with open("/proc/%d/syscall" % pid) as f:
        return f.read().startswith("257 ")


def window_module_loaded(pid):
    with open("/proc/%d/maps" % pid) as f:
        return "corvalen-vault-window.so" in f.read()


class Hardening(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.env.vars["TMPDIR"] = str(self.env.tmp)

    def tearDown(self):
        self.env.close()

    def test_console_tool_allows_no_core_file(self):
        os.mkfifo(self.env.home / "wait")  # a pipe is an input to encrypt: the run blocks opening it
        p = subprocess.Popen([str(VAULT), "encrypt", "-i", "wait", "-p", "pw", "-o", "out.cry"], cwd=self.env.home,
                             env=self.env.vars, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=allow_core_files)
        try:
            wait_for(lambda: p.poll() is not None or blocked_opening(p.pid), "the console tool to open its input")
            self.assertIsNone(p.poll(), "the console tool ended before it opened its input")
            self.assertEqual(core_limit(p.pid), ["0", "0"])
        finally:
            release(self.env.home / "wait", p)

    def test_window_allows_no_core_file(self):
        p = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "dbus-run-session", "--",
                              str(VAULT)], env=self.env.vars, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=allow_core_files, start_new_session=True)
        try:
            def window_pid():
                out = subprocess.run(["pgrep", "-s", str(p.pid), "-x", "corvalen-vault"], capture_output=True,
                                     text=True)
                pids = [int(x) for x in out.stdout.split()]
                return pids[0] if pids and window_module_loaded(pids[0]) else None

            wait_for(lambda: window_pid() is not None, "the window to start")
            self.assertEqual(core_limit(window_pid()), ["0", "0"])
        finally:
            os.killpg(p.pid, 15)
            p.wait(timeout=60)

    def test_file_work_as_an_ordinary_user(self):
        env = self.env
        plain = env.file("plain.txt", b"an ordinary user's file")
        os.mkfifo(env.home / "wait")
        subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), str(env.root)], check=True)

        def as_nobody(*args, **kwargs):
            return subprocess.run([*AS_NOBODY, *args], env=env.vars, cwd=env.home, capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=300, **kwargs)

        # The console tool, both ways.
        out = as_nobody(str(VAULT), "encrypt", "-i", "plain.txt", "-p", "pw", "-o", "by-console.cry")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(cryref.decrypt((env.home / "by-console.cry").read_bytes(), "pw"), plain.read_bytes())
        out = as_nobody(str(VAULT), "decrypt", "-i", "by-console.cry", "-p", "pw", "-o", "back.txt")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual((env.home / "back.txt").read_bytes(), plain.read_bytes())

        # The window's file commands, through the test host that starts as the window does.
        script = env.root / "script.txt"
        script.write_text("save_settings %s\nencrypt_file %s\n" % (json.dumps(env.settings()[1]),
                                                                   json.dumps(encrypt_args(plain))))
        os.chown(script, NOBODY, NOBODY)
        out = as_nobody(str(IPC), "--script", str(script), text=True)
        lines = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        self.assertEqual(len(lines), 2, (out.stdout, out.stderr))
        made = lines[1]["value"]
        self.assertTrue(made["success"], made)
        self.assertEqual(cryref.decrypt(Path(made["outputPath"]).read_bytes(), made["password"]),
                         plain.read_bytes())
        script.write_text("get_file_info %s\ndecrypt_file %s\n" % (
            json.dumps({"filePath": made["outputPath"]}),
            json.dumps({"filePath": made["outputPath"], "password": made["password"],
                        "outputPath": str(env.home / "by-window.txt")})))
        out = as_nobody(str(IPC), "--script", str(script), text=True)
        info, back = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        self.assertTrue(info["ok"], info)
        self.assertEqual(info["value"]["fileName"], "plain.txt")
        self.assertTrue(back["ok"] and back["value"]["success"], back)
        self.assertEqual((env.home / "by-window.txt").read_bytes(), plain.read_bytes())

        # The process was not dumpable: its /proc files belong to root, so
        # other programs of the same user cannot read its memory.
        p = subprocess.Popen([*AS_NOBODY, str(VAULT), "encrypt", "-i", "wait", "-p", "pw", "-o", "out.cry"],
                             env=env.vars, cwd=env.home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: p.poll() is not None or blocked_opening(p.pid), "the console tool to open its input")
            self.assertIsNone(p.poll(), "the console tool ended before it opened its input")
            for entry in ("status", "environ", "mem"):
                self.assertEqual(os.stat("/proc/%d/%s" % (p.pid, entry)).st_uid, 0, entry)
        finally:
            release(env.home / "wait", p)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
