#!/usr/bin/env bash
# Builds the Debian package build-package/corvalen-vault_4.0.0_amd64.deb.
# It configures a Release build folder of its own, build-package, never with
# the test build option, so the package holds the program users run.
# On a fresh Debian 12 machine, as root (the set-up installs what is missing).
#   scripts/package.sh [--no-setup]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = --no-setup ] || bash scripts/setup.sh
build=build-package
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

# Debian's hardening flags (fortified functions, stack protector, bind now),
# without -g and -O2: the Release type sets the optimisation and the package
# is stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
release_flags() {
  local f out=()
  for f in $(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get "$1"); do
    case $f in -g | -O2) ;; *) out+=("$f") ;; esac
  done
  echo "${out[*]}"
}
cflags=$(release_flags CFLAGS)
cxxflags=$(release_flags CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCORVALEN_TESTS=OFF -DCORVALEN_WERROR=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/corvalen-vault_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/corvalen-vault_*.deb)
echo "Package: $deb"
echo "Install it with: apt install ./$deb"
