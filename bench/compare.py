#!/usr/bin/env python3
"""Side-by-side timing of file encryption tools on tmpfs and on the disk, and
of the window's start to its first screen; see compare.sh."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Several builds are timed in turn on the same inputs, each labelled by the
# shortest end of its path that no other build shares.
BUILDS = [Path(b).absolute() for b in (sys.argv[1:] or ["build-release"])]
REPS = int(os.environ.get("REPS", "5"))
START_REPS = int(os.environ.get("START_REPS", str(REPS)))
SIZES = [("1 B", 1), ("1 MiB", 1 << 20), ("64 MiB", 64 << 20), ("1 GiB", 1 << 30)]
if os.environ.get("SIZES"):
    wanted = os.environ["SIZES"].split(",")
    SIZES = [s for s in SIZES if s[0] == "1 B" or s[0].replace(" ", "") in wanted]
# Where the outputs go: tmpfs, and the disk that DISK_DIR (default: the first
# build folder) is on. On the disk cp followed by an fsync of the copy runs
# beside cp: that is what a complete-or-nothing output costs at least.
PLACES = [p for p in os.environ.get("PLACES", "tmpfs,disk").split(",") if p != "none"]
DISK_DIR = Path(os.environ.get("DISK_DIR", str(BUILDS[0]))).resolve()
# The window's start: cold (fresh home and caches) and warm, "none" to skip.
WINDOW = os.environ.get("WINDOW", "yes") != "none"
TIME = "/usr/bin/time"
SOURCE = Path(__file__).resolve().parent.parent


def run_measured(argv, env=None):
    """Runs one command; gives wall seconds, its own peak RSS (KiB), stdout and
    the bytes it and its children wrote to files (write_bytes of /proc/PID/io,
    counted when a page is dirtied, whether or not it reaches the device)."""
    # Through /usr/bin/time: a child forked from this (large) interpreter
    # would report the interpreter's peak as its own.
    argv = [TIME, "-f", "%M %O", "-o", str(WORK / "rss")] + list(argv)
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
    rss, blocks = (int(f) for f in (WORK / "rss").read_text().split()[-2:])
    return wall, rss, (WORK / "stdout").read_text(), blocks * 512


def which(name):
    path = shutil.which(name)
    if not path:
        raise SystemExit(f"{name} is not installed (scripts/setup.sh installs it)")
    return path


def fs_type(folder):
    best, kind = "", "?"
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            if (str(folder) + "/").startswith(fields[1].rstrip("/") + "/") and len(fields[1]) >= len(best):
                best, kind = fields[1], fields[2]
    return kind


def load():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def build_labels(builds):
    """The shortest end of each path that tells it from the others; the same
    folder given twice is told apart by its place in the list."""
    if len(builds) < 2:
        return {i: "" for i in range(len(builds))}
    for depth in range(1, max(len(b.parts) for b in builds) + 1):
        ends = ["/".join(b.parts[-depth:]) for b in builds]
        if len(set(ends)) == len(ends):
            return dict(enumerate(ends))
    return {i: f"{b.name}#{i + 1}" for i, b in enumerate(builds)}


LABELS = build_labels(BUILDS)


def label_of(build_index):
    return LABELS[build_index]


WORK = Path(tempfile.mkdtemp(prefix="corvalen-bench-", dir="/dev/shm"))
DISK = Path(tempfile.mkdtemp(prefix="corvalen-bench-", dir=DISK_DIR)) if "disk" in PLACES else None
FOLDERS = {"tmpfs": WORK / "out", "disk": DISK}
try:
    home = WORK / "home"
    for sub in ("home", "config", "data", "tmp", "gnupg", "out"):
        (WORK / sub).mkdir(mode=0o700)
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(WORK / "config"), XDG_DATA_HOME=str(WORK / "data"),
               TMPDIR=str(WORK / "tmp"), GNUPGHOME=str(WORK / "gnupg"))
    cp, age, age_keygen, gpg, sync = which("cp"), which("age"), which("age-keygen"), which("gpg"), which("sync")
    subprocess.run([age_keygen, "-o", str(WORK / "age.key")], check=True, capture_output=True)
    recipient = subprocess.run([age_keygen, "-y", str(WORK / "age.key")], check=True, capture_output=True,
                               text=True).stdout.strip()
    # The window's settings: AES-256-GCM with Argon2id, plain ".cry" output.
    settings = {"cipherAlgo": "AES-GCM_AAD_256", "pbkdfAlgo": "ARGON2id", "encryptionMode": "PASSWORD",
                "encryptedFileFormat": "cry", "myIdSerialNumber": None, "myIdCommonName": None,
                "myIdIssuerOrganization": None, "myIdIssuerCountry": None, "myIdIssuerName": None,
                "myIdStorage": {"type": "unknown"}, "allowEncryptionWithoutSenderCert": False, "myLanguage": "en"}
    out = subprocess.run([str(BUILDS[0] / "corvalen-ipc"), "save_settings", json.dumps({"settings": settings})],
                         env=env, check=True, capture_output=True, text=True).stdout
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

    def tools(src, label, folder, place):
        tag = label.replace(" ", "")
        enc, back = folder / f"enc-{tag}.cry", folder / f"back-{tag}"

        def plain(argv):
            def run():
                wall, rss, _, written = run_measured(argv, env)
                return wall, rss, written
            return run

        found = {
            "cp": (plain([cp, str(src), str(enc)]), plain([cp, str(enc), str(back)])),
            "age": (plain([age, "-r", recipient, "-o", str(enc), str(src)]),
                    plain([age, "-d", "-i", str(WORK / "age.key"), "-o", str(back), str(enc)])),
            "gpg": (plain(gpg_common + ["-z", "0", "--symmetric", "-o", str(enc), str(src)]),
                    plain(gpg_common + ["-o", str(back), "-d", str(enc)])),
        }
        if place == "disk":
            found["cp+fsync"] = (plain(["sh", "-c", f'"$0" "$1" "$2" && exec "$3" "$2"', cp, str(src), str(enc),
                                        sync]),
                                 plain(["sh", "-c", f'"$0" "$1" "$2" && exec "$3" "$2"', cp, str(enc), str(back),
                                        sync]))
        for index, build in enumerate(BUILDS):
            vault, ipc, suffix = build / "corvalen-vault", build / "corvalen-ipc", label_of(index)
            ipc_state = {}

            def ipc_encrypt(ipc=ipc, state=ipc_state):
                args = {"filePath": str(src), "outputPath": str(enc), "certificateParams": None,
                        "encryptionMode": "PASSWORD"}
                wall, rss, out, written = run_measured([str(ipc), "encrypt_file", json.dumps(args)], env)
                answer = json.loads(out)["value"]
                assert answer["success"], answer
                state["password"] = answer["password"]
                return wall, rss, written

            def ipc_decrypt(ipc=ipc, state=ipc_state):
                args = {"filePath": str(enc), "password": state["password"], "outputPath": str(back)}
                wall, rss, out, written = run_measured([str(ipc), "decrypt_file", json.dumps(args)], env)
                assert json.loads(out)["value"]["success"], out
                return wall, rss, written

            console_encrypt = [str(vault), "encrypt", "-o", str(enc), "-p", "pw", "--algo", "aes-gcm", "--kdf",
                               "argon2id", "-f"]
            console_decrypt = plain([str(vault), "decrypt", "-i", str(enc), "-o", str(back), "-p", "pw", "-f"])
            found[f"console {suffix}".strip()] = (plain(console_encrypt + ["-i", str(src)]), console_decrypt)
            # The input through a pipe, as from tar; decrypted as a file.
            found[f"console pipe {suffix}".strip()] = (
                plain(["sh", "-c", 'cat "$0" | exec "$@"', str(src), *console_encrypt, "-i", "/dev/stdin"]),
                console_decrypt)
            found[f"window {suffix}".strip()] = (ipc_encrypt, ipc_decrypt)
        return found

    def clear(folder):
        for f in list(folder.glob("enc-*")) + list(folder.glob("back-*")):
            f.unlink()

    results = {}  # (place, tool, op, label) -> [(wall, rss)]
    names = {}
    for rep in range(REPS if PLACES else 0):
        for place in PLACES:
            folder = FOLDERS[place]
            for label, _ in SIZES:
                src = inputs[label]
                t = tools(src, label, folder, place)
                names[place] = list(t)
                # Rotated so that no tool always runs right after the same one.
                order = names[place][rep % len(t):] + names[place][:rep % len(t)]
                for name in order:
                    for op, fn in zip(("enc", "dec"), t[name]):
                        results.setdefault((place, name, op, label), []).append(fn())
                    back = folder / f"back-{label.replace(' ', '')}"
                    if subprocess.run(["cmp", "-s", str(back), str(src)]).returncode != 0:
                        raise SystemExit(f"{name} did not give the input back at {label} on {place}")
                    clear(folder)
        print(f"repetition {rep + 1}/{REPS} done, load {load()}", file=sys.stderr)

    def walls_of(place, name, op, label):
        return [r[0] for r in results[(place, name, op, label)]]

    def mins(place, name, op, label):
        return min(walls_of(place, name, op, label))

    def net_of(place, name, op, label):
        return mins(place, name, op, label) - mins(place, name, op, "1 B")

    def noise_of(place, name, op, label):
        """How far the net time may be off: how far a run lands above the
        minimum (median less minimum), for this size and the 1-byte run."""
        spread = 0.0
        for of in (label, "1 B"):
            walls = walls_of(place, name, op, of)
            spread += statistics.median(walls) - min(walls)
        return spread

    def clear_of_noise(place, name, op, label):
        return net_of(place, name, op, label) > noise_of(place, name, op, label)

    def ratio(place, name, other, op, label):
        """Net over net, only where both stand clear of their noise."""
        if not (clear_of_noise(place, name, op, label) and clear_of_noise(place, other, op, label)):
            return "noise"
        return f"{net_of(place, name, op, label) / net_of(place, other, op, label):.2f}"

    if PLACES:
        print(f"{REPS} repetitions, interleaved; times in ms; net = minimum less the tool's own 1-byte minimum;")
        print("noise = median less minimum of this size's runs plus that of the 1-byte runs; a ratio of two")
        print("net times is printed only where both are above their noise (else \"noise\");")
        print("RSS = peak resident set (MiB), +base = above the tool's own 1-byte run;")
        print("written = most bytes the run wrote to files (MiB, write_bytes of /proc/PID/io: counted when a page")
        print("is dirtied, also when it never reaches the device);")
        print("cp+fsync = cp, then sync(1) of the copy alone; console pipe = cat FILE | corvalen-vault encrypt -i")
        print("/dev/stdin (its decryption is the console's, of a file).")
    for place in PLACES:
        folder = FOLDERS[place]
        print(f"\n### {place}: {folder} ({fs_type(folder)})\n")
        header = ("| size | tool | op | min ms | median ms | net min ms | noise ms | net / cp | net / cp+fsync "
                  "| net / age | peak RSS MiB | +base MiB | written MiB |")
        print(header)
        print("|---" * (header.count("|") - 1) + "|")
        for label, _ in SIZES:
            for name in names[place]:
                for op in ("enc", "dec"):
                    runs = results[(place, name, op, label)]
                    walls = [r[0] for r in runs]
                    rss = max(r[1] for r in runs) / 1024
                    base_rss = max(r[1] for r in results[(place, name, op, "1 B")]) / 1024
                    written = max(r[2] for r in runs) / (1 << 20)
                    net = net_of(place, name, op, label)
                    noise = noise_of(place, name, op, label)
                    ratio_cp = ratio_sync = ratio_age = "-"
                    if label != "1 B":
                        ratio_cp = ratio(place, name, "cp", op, label)
                        ratio_age = ratio(place, name, "age", op, label)
                        if place == "disk":
                            ratio_sync = ratio(place, name, "cp+fsync", op, label)
                    print(f"| {label} | {name} | {op} | {min(walls) * 1000:.1f} | "
                          f"{statistics.median(walls) * 1000:.1f} | {net * 1000:.1f} | {noise * 1000:.1f} "
                          f"| {ratio_cp} | {ratio_sync} | {ratio_age} | {rss:.1f} | {rss - base_rss:+.1f} "
                          f"| {written:.1f} |")
        # A piped input against the same file, build by build.
        print(f"\n{place}: console pipe / console file (net min ms)\n")
        print("| size | build | file enc | pipe enc | pipe / file |")
        print("|---|---|---|---|---|")
        for label, _ in SIZES[1:]:
            for index in range(len(BUILDS)):
                suffix = label_of(index)
                file_name, pipe_name = f"console {suffix}".strip(), f"console pipe {suffix}".strip()
                print(f"| {label} | {suffix or '-'} | {net_of(place, file_name, 'enc', label) * 1000:.1f} "
                      f"| {net_of(place, pipe_name, 'enc', label) * 1000:.1f} "
                      f"| {ratio(place, pipe_name, file_name, 'enc', label)} |")
    # The console's start-up on its own.
    for index, build in enumerate(BUILDS):
        helps = [run_measured([str(build / "corvalen-vault"), "--help"], env) for _ in range(max(REPS, 5))]
        print(f"\n`corvalen-vault --help` {label_of(index)}: min {min(h[0] for h in helps) * 1000:.1f} ms, "
              f"median {statistics.median(h[0] for h in helps) * 1000:.1f} ms, "
              f"peak RSS {max(h[1] for h in helps) / 1024:.1f} MiB")
    if WINDOW:
        # Exec to the first screen drawn whole, on a display of its own.
        watcher = WORK / "first_screen"
        subprocess.run(["c++", "-O2", "-std=c++20", str(SOURCE / "bench/first_screen.cpp"), "-lX11", "-o",
                        str(watcher)], check=True)
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            display = ":" + xvfb.stdout.readline().decode().strip()
            programs = [(f"window {label_of(i)}".strip(), [str(b / "corvalen-vault")]) for i, b in enumerate(BUILDS)]
            if shutil.which("yelp"):
                programs.append(("yelp", [shutil.which("yelp")]))
            starts = {}  # (program, cold/warm) -> [(ms, pss KiB, processes)]
            for rep in range(START_REPS):
                homes = {}
                for kind in ("cold", "warm"):
                    order = programs[rep % len(programs):] + programs[:rep % len(programs)]
                    for name, argv in order:
                        if kind == "cold":
                            homes[name] = Path(tempfile.mkdtemp(prefix="start-", dir=WORK))
                        h = homes[name]
                        start_env = dict(os.environ, DISPLAY=display, HOME=str(h), XDG_CONFIG_HOME=str(h / "config"),
                                         XDG_DATA_HOME=str(h / "data"), XDG_CACHE_HOME=str(h / "cache"),
                                         XDG_STATE_HOME=str(h / "state"))
                        start_env.pop("WAYLAND_DISPLAY", None)
                        got = subprocess.run([str(watcher), "--pss", "--settle", "4000", "--", *argv],
                                             env=start_env, capture_output=True, text=True, timeout=120)
                        record = json.loads(got.stdout.splitlines()[-1])
                        if record["exited"] or not record["settled"]:
                            raise SystemExit(f"{name} did not come to a still screen: {record} {got.stderr}")
                        starts.setdefault((name, kind), []).append(
                            (record["first_screen_ms"], record["pss_kib"], record["processes"]))
                for h in homes.values():
                    shutil.rmtree(h, ignore_errors=True)
                print(f"start repetition {rep + 1}/{START_REPS} done, load {load()}", file=sys.stderr)
        finally:
            xvfb.terminate()
            xvfb.wait()
        print(f"\n### Start to the first screen drawn whole ({START_REPS} repetitions, interleaved, under Xvfb)\n")
        print("cold = fresh home and caches; PSS = proportional set size of the program and all its processes,")
        print("once the screen is still.\n")
        header = "| program | start | min ms | median ms | / yelp (min) | median PSS MiB | processes |"
        print(header)
        print("|---" * (header.count("|") - 1) + "|")
        for name, _ in programs:
            for kind in ("cold", "warm"):
                runs = starts[(name, kind)]
                ms = [r[0] for r in runs]
                ratio = "-"
                if ("yelp", kind) in starts:
                    ratio = f"{min(ms) / min(r[0] for r in starts[('yelp', kind)]):.2f}"
                print(f"| {name} | {kind} | {min(ms):.0f} | {statistics.median(ms):.0f} | {ratio} | "
                      f"{statistics.median(r[1] for r in runs) / 1024:.0f} | {max(r[2] for r in runs)} |")
    print(f"\nload average at the end: {load()} on {os.cpu_count()} processors")
finally:
    shutil.rmtree(WORK, ignore_errors=True)
    if DISK is not None:
        shutil.rmtree(DISK, ignore_errors=True)
