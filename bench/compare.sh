#!/usr/bin/env bash
# Times cp, age (X25519 recipient), gpg (-z 0 --symmetric), the console tool
# (from a file and from a pipe)
# and the window's commands (through corvalen-ipc) side by side on files of
# 1 MiB, 64 MiB and 1 GiB, written to a tmpfs folder and to the disk the
# build folder is on (there beside cp followed by an fsync of the copy),
# interleaved over several repetitions; prints min/median times, net ratios
# against cp, cp+fsync and age, and peak memory. Then the window's start from
# exec to its first screen drawn whole, cold and warm, beside yelp when it is
# installed, with the idle memory of all the window's processes. Give two
# build folders to time them in turn on the same inputs. Build first:
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-release
# Usage: scripts/with-session.sh bench/compare.sh [BUILD-DIR ...]
#   REPS=5, START_REPS=REPS, SIZES=1MiB,64MiB,1GiB, PLACES=tmpfs,disk (none
#   to skip the files), DISK_DIR=the first build folder, WINDOW=none to skip
#   the start
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/compare.py "${@:-build-release}"
