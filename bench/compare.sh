#!/usr/bin/env bash
# Times cp, age (X25519 recipient), gpg (-z 0 --symmetric), the console tool
# and the window's commands (through corvalen-ipc) side by side on files of
# 1 MiB, 64 MiB and 1 GiB in a tmpfs folder, interleaved over several
# repetitions, and prints min/median times, net ratios against cp and age
# and peak memory. Build first:
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-release
# Usage: bench/compare.sh [BUILD-DIR]   (REPS=5, SIZES=1MiB,64MiB,1GiB)
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/compare.py "${1:-build-release}"
