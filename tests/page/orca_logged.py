"""Runs Orca (/usr/bin/orca) with its debug log opened line-buffered, so
each line it speaks reaches the log at once: orca_logged.py LOG ORCA-ARGS...
Run with /usr/bin/python3."""

import builtins
import runpy
import sys

LOG = sys.argv[1]
_open = builtins.open


def open_line_buffered(file, mode="r", *args, **kwargs):
    if file == LOG and "w" in mode:
        return _open(file, mode, buffering=1)
    return _open(file, mode, *args, **kwargs)


builtins.open = open_line_buffered
sys.argv = ["orca", "--debug-file", LOG, *sys.argv[2:]]
runpy.run_path("/usr/bin/orca", run_name="__main__")
