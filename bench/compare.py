#!/usr/bin/env python3
"""Side-by-side timing of file encryption tools on tmpfs; see compare.sh."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else "build-release").resolve()
REPS = int(os.environ.get("REPS", "5"))
SIZES = [("1 B", 1), ("1 MiB", 1 << 20), ("64 MiB", 64 << 20), ("1 GiB", 1 << 30)]
if os.environ.get("SIZES"):
    wanted = os.environ["SIZES"].split(",")
    SIZES = [s for s in SIZES if s[0] == "1 B" or s[0].replace(" ", "") in wanted]
VAULT = BUILD / "corvalen-vault"
TIME = "/usr/bin/time"
IPC = BUILD / "corvalen-ipc"


def run_measured(argv, env=None):
    """Runs one command; gives wall seconds, its own peak RSS (KiB) and stdout."""
    # Through /usr/bin/time: a child forked from this (large) interpreter
    # would report the interpreter's peak as its own.
    argv = [TIME, "-f", "%M", "-o", str(WORK / "rss")] + list(argv)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env if env is not None else os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 1, str(WORK / "stdout"),
                                        os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
                                       (os.POSIX_SPAWN_OPEN, 2, str(WORK / "stderr"),
                                        os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)])
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(argv)} failed: {(WORK / 'stderr').read_text(errors='replace')}")
    return wall, int((WORK / "rss").read_text().split()[-1]), (WORK / "stdout").read_text()


def which(name):
    path = shutil.which(name)
    if not path:
        raise SystemExit(f"{name} is not installed (scripts/setup.sh installs it)")
    return path


WORK = Path(tempfile.mkdtemp(prefix="corvalen-bench-", dir="/dev/shm"))
try:
    home = WORK / "home"
    for sub in ("home", "config", "data", "tmp", "gnupg"):
        (WORK / sub).mkdir(mode=0o700)
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(WORK / "config"), XDG_DATA_HOME=str(WORK / "data"),
               TMPDIR=str(WORK / "tmp"), GNUPGHOME=str(WORK / "gnupg"))
    cp, age, age_keygen, gpg = which("cp"), which("age"), which("age-keygen"), which("gpg")
    subprocess.run([age_keygen, "-o", str(WORK / "age.key")], check=True, capture_output=True)
    recipient = subprocess.run([age_keygen, "-y", str(WORK / "age.key")], check=True, capture_output=True,
                               text=True).stdout.strip()
    # The window's settings: AES-256-GCM with Argon2id, plain ".cry" output.
    settings = {"cipherAlgo": "AES-GCM_AAD_256", "pbkdfAlgo": "ARGON2id", "encryptionMode": "PASSWORD",
                "encryptedFileFormat": "cry", "myIdSerialNumber": None, "myIdCommonName": None,
                "myIdIssuerOrganization": None, "myIdIssuerCountry": None, "myIdIssuerName": None,
                "myIdStorage": {"type": "unknown"}, "allowEncryptionWithoutSenderCert": False, "myLanguage": "en"}
    out = subprocess.run([str(IPC), "save_settings", json.dumps({"settings": settings})], env=env, check=True,
                         capture_output=True, text=True).stdout
    assert json.loads(out)["ok"], out

    inputs = {}
    for label, size in SIZES:
        path = WORK / f"in-{size}"
        with open(path, "wb") as f, open("/dev/urandom", "rb") as r:
            left = size
            while left:
                block = r.read(min(left, 1 << 24))
                f.write(block)
                left -= len(block)
        inputs[label] = path

    gpg_common = [gpg, "--batch", "--yes", "--quiet", "--pinentry-mode", "loopback", "--passphrase", "pw"]

    def tools(src, label):
        tag = label.replace(" ", "")
        enc, back = WORK / f"enc-{tag}.cry", WORK / f"back-{tag}"
        ipc_state = {}

        def ipc_encrypt():
            args = {"filePath": str(src), "outputPath": str(enc), "certificateParams": None,
                    "encryptionMode": "PASSWORD"}
            wall, rss, out = run_measured([str(IPC), "encrypt_file", json.dumps(args)], env)
            answer = json.loads(out)["value"]
            assert answer["success"], answer
            ipc_state["password"] = answer["password"]
            return wall, rss

        def ipc_decrypt():
            args = {"filePath": str(enc), "password": ipc_state["password"], "outputPath": str(back)}
            wall, rss, out = run_measured([str(IPC), "decrypt_file", json.dumps(args)], env)
            assert json.loads(out)["value"]["success"], out
            return wall, rss

        def plain(argv):
            return lambda: run_measured(argv, env)[:2]

        return {
            "cp": (plain([cp, str(src), str(enc)]), plain([cp, str(enc), str(back)])),
            "age": (plain([age, "-r", recipient, "-o", str(enc), str(src)]),
                    plain([age, "-d", "-i", str(WORK / "age.key"), "-o", str(back), str(enc)])),
            "gpg": (plain(gpg_common + ["-z", "0", "--symmetric", "-o", str(enc), str(src)]),
                    plain(gpg_common + ["-o", str(back), "-d", str(enc)])),
            "console": (plain([str(VAULT), "encrypt", "-i", str(src), "-o", str(enc), "-p", "pw", "--algo",
                               "aes-gcm", "--kdf", "argon2id", "-f"]),
                        plain([str(VAULT), "decrypt", "-i", str(enc), "-o", str(back), "-p", "pw", "-f"])),
            "window": (ipc_encrypt, ipc_decrypt),
        }

    names = ["cp", "age", "gpg", "console", "window"]
    results = {}  # (tool, op, label) -> [(wall, rss)]
    for rep in range(REPS):
        for label, _ in SIZES:
            src = inputs[label]
            t = tools(src, label)
            # Rotated so that no tool always runs right after the same one.
            order = names[rep % len(names):] + names[:rep % len(names)]
            for name in order:
                for op, fn in zip(("enc", "dec"), t[name]):
                    results.setdefault((name, op, label), []).append(fn())
                back = WORK / f"back-{label.replace(' ', '')}"
                if subprocess.run(["cmp", "-s", str(back), str(src)]).returncode != 0:
                    raise SystemExit(f"{name} did not give the input back at {label}")
            for f in list(WORK.glob("enc-*")) + list(WORK.glob("back-*")):
                f.unlink()
        print(f"repetition {rep + 1}/{REPS} done", file=sys.stderr)

    def mins(name, op, label):
        return min(w for w, _ in results[(name, op, label)])

    print(f"{REPS} repetitions, interleaved; times in ms; net = time less the tool's own 1-byte run;")
    print("RSS = peak resident set (MiB), +base = above the tool's own 1-byte run.\n")
    header = "| size | tool | op | min ms | median ms | net min ms | net / cp | net / age | peak RSS MiB | +base MiB |"
    print(header)
    print("|---" * (header.count("|") - 1) + "|")
    for label, _ in SIZES:
        for name in names:
            for op in ("enc", "dec"):
                walls = [w for w, _ in results[(name, op, label)]]
                rss = max(r for _, r in results[(name, op, label)]) / 1024
                base_rss = max(r for _, r in results[(name, op, "1 B")]) / 1024
                base = mins(name, op, "1 B")
                net = max(min(walls) - base, 1e-6)
                if label == "1 B":
                    ratio_cp = ratio_age = "-"
                else:
                    cp_net = max(mins("cp", op, label) - mins("cp", op, "1 B"), 1e-6)
                    age_net = max(mins("age", op, label) - mins("age", op, "1 B"), 1e-6)
                    ratio_cp, ratio_age = f"{net / cp_net:.2f}", f"{net / age_net:.2f}"
                print(f"| {label} | {name} | {op} | {min(walls) * 1000:.1f} | {statistics.median(walls) * 1000:.1f} "
                      f"| {net * 1000:.1f} | {ratio_cp} | {ratio_age} | {rss:.1f} | {rss - base_rss:+.1f} |")
    # The console's start-up on its own.
    helps = [run_measured([str(VAULT), "--help"], env) for _ in range(max(REPS, 5))]
    print(f"\n`corvalen-vault --help`: min {min(h[0] for h in helps) * 1000:.1f} ms, "
          f"median {statistics.median(h[0] for h in helps) * 1000:.1f} ms, "
          f"peak RSS {max(h[1] for h in helps) / 1024:.1f} MiB")
finally:
    shutil.rmtree(WORK, ignore_errors=True)
