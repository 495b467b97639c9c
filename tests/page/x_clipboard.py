"""The real X clipboard as the page tests see it: what it holds, another
program's copy on it, and the clipboard tools still serving on it."""
import os
import subprocess
import threading


def clipboard():
    """What the clipboard holds, None when nothing. Its owner must answer: a
    paste left waiting (a tool ended while a paste was asked of it) fails."""
    try:
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        raise AssertionError("a paste went unanswered for 10 s") from None
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None


def clipboard_tools(exclude=()):
    """The live processes on this test's X display that run xclip, under any
    wrapper (timeout, a script), except those in `exclude`."""
    found = []
    display = b"DISPLAY=" + os.environ["DISPLAY"].encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in exclude:
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except (OSError, IndexError):
            continue
        if any(os.path.basename(a) == b"xclip" for a in argv) and display in env:
            found.append(int(entry))
    return found


class ClipboardOwner:
    """Another program's copy on the real X clipboard: xclip in the
    foreground, which ends when another program takes the clipboard."""

    def __init__(self, text):
        self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-verbose", "-i"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode("utf-8", "replace"))

    def holds_clipboard(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        self.proc.stdout.close()
