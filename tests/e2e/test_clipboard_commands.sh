#!/usr/bin/env bash
# The clipboard commands against a real X server and xclip.
set -euo pipefail
build=${CORVALEN_BUILD_DIR:-build}
ipc=$(realpath "$build/corvalen-ipc")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data TMPDIR=$work
unset WAYLAND_DISPLAY

cc -shared -fPIC -O2 -o "$work/late_owner.so" "${CORVALEN_SOURCE_DIR:-.}/tests/fixtures/clipboard/late_owner.c" -ldl

cat >"$work/check.sh" <<'INNER'
set -euo pipefail
ipc=$1
late_owner=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { # expect LABEL WANTED GOT
    [ "$2" = "$3" ] || fail "$1: wanted [$2] got [$3]"
}
clip() { xclip -selection clipboard -o 2>/dev/null || true; }

text='pässwörd "quoted" $HOME `x` \n end'
# The command must not wait for xclip's background server, which would keep
# it until the timeout; reading the clipboard back takes a few processes,
# slow on a loaded machine, so the bound sits just under the timeout.
start=$(date +%s)
got=$(timeout 20 "$ipc" copy_to_clipboard "$(printf '{"text":%s}' "$(printf '%s' "$text" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')")")
expect "copy answer" '{"ok":true,"value":null}' "$got"
[ $(( $(date +%s) - start )) -lt 19 ] || fail "copy took too long"
expect "clipboard after copy" "$text" "$(clip)"
[ "$(clip | wc -c)" = "$(printf '%s' "$text" | wc -c)" ] || fail "no line end may be added"

got=$(timeout 20 "$ipc" clear_clipboard '{}')
expect "clear answer" '{"ok":true,"value":null}' "$got"
expect "clipboard after clear" "" "$(clip)"

# xclip's forked child claims the selection after xclip itself has exited;
# started late (as on a busy machine) it must still hold the new content by
# the time the command answers.
for round in 1 2 3; do
    got=$(timeout 20 "$ipc" copy_to_clipboard '{"text":"before '"$round"'"}')
    expect "copy before a late owner" '{"ok":true,"value":null}' "$got"
    got=$(LD_PRELOAD=$late_owner timeout 20 "$ipc" clear_clipboard '{}')
    expect "clear with a late owner" '{"ok":true,"value":null}' "$got"
    expect "clipboard after clear with a late owner" "" "$(clip)"
    got=$(LD_PRELOAD=$late_owner timeout 20 "$ipc" copy_to_clipboard '{"text":"late '"$round"'"}')
    expect "copy with a late owner" '{"ok":true,"value":null}' "$got"
    expect "clipboard after copy with a late owner" "late $round" "$(clip)"
done

got=$(timeout 20 "$ipc" copy_to_clipboard '{"text":"second"}')
expect "copy again" '{"ok":true,"value":null}' "$got"
expect "clipboard holds the latest" "second" "$(clip)"

got=$(timeout 20 "$ipc" copy_to_clipboard '{}')
expect "missing text" '{"ok":false,"error":"invalid args `text` for command `copy_to_clipboard`: command copy_to_clipboard missing required key text"}' "$got"
expect "nothing copied on a rejected call" "second" "$(clip)"

# Without the tool on PATH (and a copy in the current folder that must not be used).
mkdir -p "$HOME/bin"
cp "$(command -v xclip)" "$HOME/xclip"
cd "$HOME"
timeout_bin=$(command -v timeout)
for call in 'copy_to_clipboard {"text":"leak"}' 'clear_clipboard {}'; do
    # shellcheck disable=SC2086
    got=$(PATH="$HOME/bin::.:" "$timeout_bin" 20 "$ipc" $call)
    expect "no tool: $call" '{"ok":false,"error":"program not found"}' "$got"
done
expect "clipboard untouched without a tool" "second" "$(clip)"
echo "clipboard commands: ok"
INNER

xvfb-run -a bash "$work/check.sh" "$ipc" "$work/late_owner.so"
