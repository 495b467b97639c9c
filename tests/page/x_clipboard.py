"""The real X clipboard as the page tests see it: what it holds, and another
program's copy on it."""
import subprocess
import threading


def clipboard():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None


class ClipboardOwner:
    """Another program's copy on the real X clipboard: xclip in the
    foreground, which says each time it is asked for its text and ends when
    another program takes the clipboard."""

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

    def served(self):
        """How many requests for the text it has answered so far."""
        waiting = sum(1 for line in self.lines if "Waiting for selection request number" in line)
        return max(0, waiting - 1)

    def holds_clipboard(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        self.proc.stdout.close()
