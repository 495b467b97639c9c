#!/usr/bin/env bash
# Start-up of the desktop face: without a display it ends with 101 and one
# line on standard error; with one, closing the window ends it with 0.
set -euo pipefail

BIN="${CORVALEN_BUILD_DIR:-build}/corvalen-vault"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$TMPDIR"

fail() { echo "FAIL: $*"; exit 1; }

set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$BIN" >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" -eq 101 ] || fail "no display: exit $rc, expected 101"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "no display: stderr has $(wc -l <"$work/err") lines: $(cat "$work/err")"
[ -s "$work/out" ] && fail "no display: unexpected output: $(cat "$work/out")"
[ -e "$XDG_CONFIG_HOME" ] && fail "no display: a configuration folder was created"

# A failure while the application context is built: the fixed line, 101, and
# no window even with a display at hand.
set +e
CORVALEN_TEST_FAIL_CONTEXT=1 DISPLAY=:nowhere "$BIN" >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" -eq 101 ] || fail "context failure: exit $rc, expected 101"
[ "$(cat "$work/err")" = "the generated application context failed during its creation" ] ||
  fail "context failure: stderr: $(cat "$work/err")"

echo ok
