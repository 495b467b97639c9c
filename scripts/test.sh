#!/usr/bin/env bash
# Builds everything and runs every test. On a fresh Debian 12 machine, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build -G Ninja -DCORVALEN_WERROR=$werror >/dev/null
cmake --build build
jobs=$(nproc)
bash scripts/with-session.sh ctest --test-dir build --output-on-failure -j "$jobs" "$@"
