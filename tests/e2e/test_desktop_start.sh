#!/usr/bin/env bash
# Start-up of the desktop face: without a display it ends with 101 and one
# line on standard error; with one, closing the window ends it with 0.
set -euo pipefail

BIN="${CORVALEN_BUILD_DIR:-build}/corvalen-vault"
# The same start-up with test-only switches (a failing context, busy workers,
# a page script).
HOST="${CORVALEN_BUILD_DIR:-build}/corvalen-window-test"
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
DISPLAY=:nowhere "$HOST" --fail-context >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" -eq 101 ] || fail "context failure: exit $rc, expected 101"
[ "$(cat "$work/err")" = "the generated application context failed during its creation" ] ||
  fail "context failure: stderr: $(cat "$work/err")"

# With every worker blocked and a page call queued behind them, closing the
# window still ends the process at once with 0. The page also checks that a
# reply record reaches it with its keys in their declared order.
cat >"$work/page.js" <<'JS'
const bridge = window.__CORVALEN__;
bridge.invoke('get_file_size', { filePath: '/nonexistent' });
const platform = await bridge.invoke('get_platform', {});
const limits = await bridge.invoke('get_transfer_limits', {});
return { platform, limits: JSON.stringify(limits) };
JS
workers=$(nproc)
start=$(date +%s)
set +e
timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  "$HOST" --script "$work/page.js" --close-after-script --busy-workers "$workers" >"$work/out" 2>"$work/err"
rc=$?
set -e
elapsed=$(( $(date +%s) - start ))
[ "$rc" -eq 0 ] || fail "window close: exit $rc, expected 0; stderr: $(cat "$work/err")"
result=$(grep '^SCRIPT-RESULT ' "$work/out" | head -1 | cut -d' ' -f2-)
expected='{"platform":"windows","limits":"{\"maxFilesFree\":3,\"maxFilesPlix\":50,\"maxSizeFree\":5242880,\"maxSizePlix\":104857600,\"expiryHoursFree\":48,\"expiryHoursPlix\":168,\"storageSizePlix\":1073741824}"}'
[ "$result" = "$expected" ] || fail "page result: $result"
[ "$elapsed" -lt 45 ] || fail "closing took ${elapsed}s"

echo ok
