#!/usr/bin/env python3
"""Memory of the command host (corvalen-ipc) against the local test service:
growth over many protected calls after a warm-up, and the peak and rest after
bursts of large transfer histories answered at once (one of short entries
in the array form, one of realistic entries). Prints one table.

Usage: bench/service_memory.py [BUILD_DIR]
  CALLS=N      protected calls of the growth runs (default 10000)
  WARMUP=N     calls before the first reading (default 1000)
  BURST=N      histories asked for at once (default 32)
  SHORT=N      entries of the short history (default 100000: about 7.5 MB,
               under the 8 MiB cap, each entry the seven fields as an array)
  REALISTIC=N  entries of the realistic history (default 10000: about 7.1 MB)

Runs in a D-Bus session and keyring of its own (scripts/with-session.sh)."""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "service"))

if os.environ.get("CORVALEN_BENCH_SESSION") != "1":
    env = dict(os.environ, CORVALEN_BENCH_SESSION="1")
    for name in ("CORVALEN_IN_SESSION", "GNOME_KEYRING_CONTROL"):
        env.pop(name, None)
    os.execve("/bin/bash", ["bash", str(SOURCE / "scripts" / "with-session.sh"), sys.executable,
                            str(Path(__file__).resolve())] + sys.argv[1:], env)

from fake_service import FakeService  # noqa: E402

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else SOURCE / "build").resolve()
IPC = BUILD / "corvalen-ipc"
CALLS = int(os.environ.get("CALLS", 10000))
WARMUP = int(os.environ.get("WARMUP", 1000))
BURST = int(os.environ.get("BURST", 32))
SHORT = int(os.environ.get("SHORT", 100000))
REALISTIC = int(os.environ.get("REALISTIC", 10000))

for _var in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(_var, None)
os.environ["NO_PROXY"] = os.environ["no_proxy"] = "127.0.0.1,localhost"

ALICE = {"email": "alice@example.com", "password": "Secret-Pass-1", "username": "alice"}


def realistic_history(count):
    """A history reply of `count` entries of about 710 bytes each, as the service sends them."""
    def entry(i):
        return {"id": "%08x-4d1c-4b7e-9a63-%012x" % (i, i * 7919), "recipient_email": "recipient.%d@example.org" % i,
                "original_filename": "Quarterly report %d - final version (signed).pdf.cry" % i,
                "file_size": 1048576 + i, "created_at_iso": "2026-11-02T09:14:%02d.000Z" % (i % 60),
                "expires_at_iso": "2026-12-02T09:14:%02d.000Z" % (i % 60), "downloaded_at_iso": None,
                "file_deleted_at_iso": None, "status": "available", "download_count": 0, "language": "en",
                "sender_email": ALICE["email"], "message": "Here is the file we spoke about. " * 4,
                "download_url": "https://files.example.org/d/%08x4d1c4b7e9a63%012x" % (i, i),
                "checksum_sha256": "%064x" % (i * 2654435761)}
    return json.dumps({"success": True, "transfers": [entry(i) for i in range(count)], "storage_used": 0})


def short_history(count):
    """A history reply of `count` short entries in the array form (about 75 bytes each)."""
    entries = ['["%05x","r%d@x.io","a.cry","2026-12-02T09:14:00Z",null,null,"available"]' % (i, i % 1000)
               for i in range(count)]
    return '{"success":true,"transfers":[' + ",".join(entries) + '],"storage_used":0}'


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


class Host:
    """One command host reading its script from a pipe."""

    def __init__(self, svc, base=None):
        self.p = subprocess.Popen([str(IPC), "--api-base", base or svc.base, "--ca-file", svc.ca_file,
                                   "--script", "/dev/stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def send(self, lines):
        self.p.stdin.write("".join(lines))
        self.p.stdin.flush()

    def answer(self):
        line = json.loads(self.p.stdout.readline())
        assert line["ok"], line
        return line["value"]

    def rss(self):
        return status_kib(self.p.pid, "VmRSS")

    def peak(self):
        return status_kib(self.p.pid, "VmHWM")

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=120)


def growth(svc, what, base=None):
    """RSS after WARMUP calls and after CALLS calls of get_transfer_history."""
    host = Host(svc, base)
    try:
        host.send(['login {"email":"%s","password":"%s"}\n' % (ALICE["email"], ALICE["password"])])
        host.answer()
        # The host reads a line only when the last is answered: a writer thread keeps the pipe full.
        writer = threading.Thread(target=host.send, args=(["get_transfer_history {}\n"] * CALLS,))
        writer.start()
        warm = None
        for i in range(CALLS):
            host.answer()
            if i + 1 == WARMUP:
                warm = host.rss()
        end = host.rss()
        writer.join()
    finally:
        host.close()
    per_call = (end - warm) * 1024 / max(1, CALLS - WARMUP)
    return [what, "%d calls" % CALLS, mib(warm), "", mib(end), "%+.1f MiB (%.0f B a call)" % ((end - warm) / 1024,
                                                                                           per_call)]


def burst(svc, what, body):
    """Base RSS, peak and RSS once BURST large histories asked for at once are answered."""
    svc.set_script({"accounts": [ALICE], "log_body_limit": 0, "rules": [
        {"path": "/auth/api/protected/file_transfer_history.php", "body": body, "content_type": "application/json"}]})
    host = Host(svc)
    try:
        host.send(['login {"email":"%s","password":"%s"}\n' % (ALICE["email"], ALICE["password"]),
                   "check_auth_status {}\n"])
        host.answer(), host.answer()
        base = host.rss()
        start = time.monotonic()
        host.send(["& get_transfer_history {}\n"] * BURST)
        sizes = [len(host.answer()["transfers"]) for _ in range(BURST)]
        secs = time.monotonic() - start
        peak = host.peak()
        # Read a second after the last answer, and again once idle network threads have ended.
        time.sleep(1)
        rest = host.rss()
        time.sleep(11)
        settled = host.rss()
    finally:
        host.close()
    row = ["burst, " + what, "%d x %.1f MB (%d entries), %.1f s" % (BURST, len(body) / 1e6, sizes[0], secs), mib(base),
           mib(peak), mib(rest), "%s after 12 s (%+.0f MiB over base)" % (mib(settled), (settled - base) / 1024)]
    assert all(n == sizes[0] for n in sizes), sizes
    return row


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def main():
    folder = tempfile.mkdtemp(prefix="service-memory-")
    svc = FakeService(folder)
    try:
        svc.set_script({"accounts": [ALICE]})
        rows = [growth(svc, "protected calls")]
        rows.append(growth(svc, "protected calls, closed port", base="https://127.0.0.1:9/auth/api"))
        rows.append(burst(svc, "short entries", short_history(SHORT)))
        rows.append(burst(svc, "realistic entries", realistic_history(REALISTIC)))
    finally:
        svc.stop()
    head = ["run", "load", "base / after warm-up", "peak", "rest (1 s after)", "change"]
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    for r in [head, ["-" * w for w in widths]] + rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")


if __name__ == "__main__":
    main()
