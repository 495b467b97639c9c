#!/usr/bin/env bash
# The console tool starts without the window's libraries: they live in the
# module beside the program, loaded only when the window starts.
set -euo pipefail
build="${CORVALEN_BUILD_DIR:-build}"
cv="$build/corvalen-vault"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$build/corvalen-vault-window.so" ] || fail "no window module beside the program"
deps=$(ldd "$cv")
for lib in libgtk-3 libwebkit2gtk libjavascriptcoregtk libsecret libcurl libglib; do
  if grep -q "$lib" <<<"$deps"; then fail "corvalen-vault loads $lib at start-up"; fi
done
# The module carries the window, and exports nothing but its entry point.
grep -q libwebkit2gtk <<<"$(ldd "$build/corvalen-vault-window.so")" || fail "module without WebKit"
exported=$(nm -D --defined-only "$build/corvalen-vault-window.so" | awk '$2 == "T" {print $3}')
[ "$exported" = "corvalen_run_window" ] || fail "module exports: $exported"

# A console call maps no window library either.
"$cv" --help > /dev/null
maps=$(LD_DEBUG=libs "$cv" --version 2>&1 >/dev/null | grep -c "calling init: .*\(gtk\|webkit\)" || true)
[ "$maps" = 0 ] || fail "a console call initialised window libraries"
echo OK
