#!/usr/bin/env bash
# Builds the program and shows its main job. On a fresh Debian 12 machine, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
./build/corvalen-vault --version
