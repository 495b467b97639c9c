"""Looking for secrets in a running process's memory (as root: the program's
processes are not dumpable, so only root reads their /proc/PID/mem).

A secret counts as left behind when any 16-byte piece of it is found: a
wiping pattern or an allocator's bookkeeping can hide longer pieces, and 16
bytes of a random password are as good as the password to a guesser."""
import os
import random
import re
import string
import struct

PIECE = 16
PAGE = 4096
# Printable ASCII but for the quote and backslash, so that a JSON text
# carries the secret byte for byte.
ALPHABET = "".join(c for c in string.ascii_letters + string.digits + string.punctuation if c not in "\"\\")


def random_secret(label, rng=random):
    """A password of 33 to 80 bytes starting with `label`: long enough to span
    several allocator blocks, of a length no buffer is sized for."""
    length = rng.randint(33, 80)
    tail = "".join(rng.choice(ALPHABET) for _ in range(max(0, length - len(label) - 1)))
    return (label + "-" + tail)[:length]


def mappings(pid):
    """(start, end, line) of every readable mapping but the kernel's own pages."""
    out = []
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            m = re.match(r"([0-9a-f]+)-([0-9a-f]+) r", line)
            if not m or "[vvar]" in line or "[vsyscall]" in line or "[vdso]" in line:
                continue
            out.append((int(m.group(1), 16), int(m.group(2), 16), line.rstrip("\n")))
    return out


def _used_runs(pagemap, start, end):
    """(start, end) of the runs of pages of [start, end) that are in memory or
    swapped out: a web engine reserves tens of GiB it never touches."""
    runs = []
    step = 1 << 20  # pages per read of the page map
    for first in range(start // PAGE, end // PAGE, step):
        count = min(step, end // PAGE - first)
        pagemap.seek(first * 8)
        entries = pagemap.read(count * 8)
        # Bit 63 (present) and 62 (swapped) lie in each entry's last byte.
        for m in re.finditer(rb"[\x40-\xff]+", entries[7::8]):
            a, b = (first + m.start()) * PAGE, (first + m.end()) * PAGE
            if runs and runs[-1][1] == a:
                runs[-1] = (runs[-1][0], b)
            else:
                runs.append((a, b))
    return runs


def regions(pid):
    """[(mapping's line, start, bytes)] of every used run of pages of every
    readable mapping, private or shared, of `pid`."""
    found = []
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem, \
            open("/proc/%d/pagemap" % pid, "rb", buffering=0) as pagemap:
        for start, end, line in mappings(pid):
            for a, b in _used_runs(pagemap, start, end):
                try:
                    mem.seek(a)
                    found.append((line, a, mem.read(b - a)))
                except (OSError, OverflowError, ValueError):
                    continue
    return found


def process_memory(pid):
    """Every used page of every readable mapping of a running process, joined."""
    return b"\0".join(data for _, _, data in regions(pid))


def malloc_ranges(pid):
    """(start, end) of the C allocator's heaps: the main one ([heap]) and each
    arena's (64 MiB aligned, starting with glibc's heap_info record)."""
    arena = 64 << 20
    ranges = []
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        for start, end, line in mappings(pid):
            if line.endswith("[heap]"):
                ranges.append((start, end))
                continue
            if len(line.split()) > 5 or " rw-p " not in line:
                continue
            for at in range(-(-start // arena) * arena, end, arena):
                mem.seek(at)
                ar_ptr, prev, size, protected = struct.unpack("<4Q", mem.read(32))
                first = ar_ptr == at + 0x30 and prev == 0
                later = prev % arena == 0 and prev != 0 and ar_ptr != 0
                if (first or later) and 0 < size <= min(protected, arena) and size % PAGE == 0:
                    ranges.append((at, min(at + size, end)))
    return ranges


def _thread_stack_pointers(pid):
    """The stack pointer of each of `pid`'s threads that waits in the kernel."""
    sps = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                fields = f.read().split()
        except OSError:
            continue
        if len(fields) >= 3 and fields[0] != "running":
            sps.append(int(fields[-2], 16))
    return sps


def _holds_thread_descriptor(mem, start, end):
    """Whether the top of [start, end) holds a thread's descriptor, as glibc
    puts it atop each thread's stack (an ended thread's kept one too): a word
    that holds its own address, and the same two words on (`tcb`, `self`)."""
    top = min(end - start, 16 << 10)
    mem.seek(end - top)
    data = mem.read(top)
    words = struct.unpack("<%dQ" % (top // 8), data)
    base = end - top
    return any(w == base + 8 * i and words[i + 2] == w for i, w in enumerate(words[:-2]))


def program_ranges(pid):
    """(start, end) of the memory a program's own code keeps its data in: the
    C allocator's heaps, the main stack and every thread's stack."""
    ranges = malloc_ranges(pid)
    sps = _thread_stack_pointers(pid)
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        for start, end, line in mappings(pid):
            if line.endswith("[stack]"):
                ranges.append((start, end))
            elif _anonymous(line) and " rw-p " in line:
                try:
                    if any(start <= sp < end for sp in sps) or _holds_thread_descriptor(mem, start, end):
                        ranges.append((start, end))
                except OSError:
                    continue
    return ranges


def _anonymous(line):
    fields = line.split(None, 5)
    return len(fields) < 6 or fields[5].startswith("[anon")


def engine_copies(pid, secret, piece=PIECE, but_not_in=b""):
    """The copies of `secret`'s pieces in `pid`'s memory, in two lists of
    where()-style lines: those in anonymous memory outside the program's own
    (program_ranges), which other allocators own, a web engine's above all,
    and the program cannot reach; and the rest. Pieces also in `but_not_in`
    are left out."""
    if isinstance(secret, str):
        secret = secret.encode()
    own = program_ranges(pid)
    engine, rest = [], []
    for line, start, data in regions(pid):
        seen = []  # one line a copy: pieces nearer than the secret's length are one
        for i in range(len(secret) - piece + 1):
            at = data.find(secret[i:i + piece]) if secret[i:i + piece] not in but_not_in else -1
            while at >= 0:
                if all(abs(at - other) >= len(secret) for other in seen):
                    seen.append(at)
                    ours = not _anonymous(line) or any(a <= start + at < b for a, b in own)
                    (rest if ours else engine).append("%#x %s\n    %r" % (
                        start + at, line, data[max(0, at - 48):at + len(secret) + 48]))
                at = data.find(secret[i:i + piece], at + 1)
    return engine, rest


def pieces_in(memory, secret, but_not_in=b"", piece=PIECE):
    """Offsets of the `piece`-byte pieces of `secret` found in `memory` (leaving out those of `but_not_in`)."""
    if isinstance(secret, str):
        secret = secret.encode()
    return [i for i in range(len(secret) - piece + 1)
            if secret[i:i + piece] in memory and secret[i:i + piece] not in but_not_in]


def where(pid, secret, piece=PIECE, context=48):
    """Where the pieces of `secret` lie, for a failure's message: mapping and the bytes around each."""
    if isinstance(secret, str):
        secret = secret.encode()
    lines = []
    for line, start, data in regions(pid):
        seen = set()
        for i in range(len(secret) - piece + 1):
            at = data.find(secret[i:i + piece])
            while at >= 0 and len(lines) < 40:
                block = at - at % 16
                if block not in seen:
                    seen.add(block)
                    lines.append("%#x %s\n    %r" % (start + at, line.split(None, 5)[-1] if len(line.split()) > 5
                                                  else "[anon]", data[max(0, at - context):at + len(secret) + context]))
                at = data.find(secret[i:i + piece], at + 1)
    return "\n".join(lines)
