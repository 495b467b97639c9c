"""Runs Orca (/usr/bin/orca) for a test: orca_logged.py LOG ORCA-ARGS...
Run with /usr/bin/python3.

- Its debug log is opened line-buffered, so each line it speaks reaches the
  log at once.
- Orca refuses to start while any other Orca of this user runs (it looks for
  processes named "orca"), though a test's has an accessibility bus of its
  own: this one neither looks nor takes that name, so it never waits for a
  person's own screen reader or another test's, nor keeps them from
  starting."""

import builtins
import sys

LOG = sys.argv[1]
_open = builtins.open


def open_line_buffered(file, mode="r", *args, **kwargs):
    if file == LOG and "w" in mode:
        return _open(file, mode, buffering=1)
    return _open(file, mode, *args, **kwargs)


builtins.open = open_line_buffered
sys.argv = ["orca", "--debug-file", LOG, *sys.argv[2:]]
launcher = {"__name__": "orca_launcher", "__file__": "/usr/bin/orca"}
with _open("/usr/bin/orca") as f:
    exec(compile(f.read(), "/usr/bin/orca", "exec"), launcher)  # defines, runs nothing: not __main__
launcher["otherOrcas"] = lambda: []
launcher["setProcessName"] = lambda name: None
sys.exit(launcher["main"]())
