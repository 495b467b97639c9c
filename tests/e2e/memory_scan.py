"""Looking for secrets in a running process's memory (as root: the program's
processes are not dumpable, so only root reads their /proc/PID/mem).

A secret counts as left behind when any 16-byte piece of it is found: a
wiping pattern or an allocator's bookkeeping can hide longer pieces, and 16
bytes of a random password are as good as the password to a guesser."""
import random
import re
import string

PIECE = 16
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


def regions(pid):
    """[(line, bytes)] of every readable mapping, private or shared, of `pid`."""
    found = []
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        for start, end, line in mappings(pid):
            try:
                mem.seek(start)
                found.append((line, mem.read(end - start)))
            except (OSError, OverflowError, ValueError):
                continue
    return found


def process_memory(pid):
    """Every readable mapping of a running process, joined."""
    return b"\0".join(data for _, data in regions(pid))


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
    for line, data in regions(pid):
        start = int(line.split("-")[0], 16)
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
