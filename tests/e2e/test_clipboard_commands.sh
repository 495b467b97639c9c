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
clip() { # what the clipboard holds; a reader left unanswered says so
    local out rc=0
    out=$(timeout 10 xclip -selection clipboard -o 2>/dev/null) || rc=$?
    [ "$rc" != 124 ] || out="<no answer>"
    printf '%s' "$out"
}

text='pässwörd "quoted" $HOME `x` \n end'
# The command must not wait for xclip's background server, which lives until
# another program takes the clipboard: such a wait never ends, so the timeout
# (generous for a loaded machine) leaves no answer and the check fails.
got=$(timeout 120 "$ipc" copy_to_clipboard "$(printf '{"text":%s}' "$(printf '%s' "$text" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')")")
expect "copy answer" '{"ok":true,"value":null}' "$got"
expect "clipboard after copy" "$text" "$(clip)"
[ "$(clip | wc -c)" = "$(printf '%s' "$text" | wc -c)" ] || fail "no line end may be added"

# A process that copied nothing has nothing of its own to clear.
got=$(timeout 20 "$ipc" clear_clipboard '{}')
expect "clear by another process" '{"ok":true,"value":null}' "$got"
expect "clipboard after a clear by another process" "$text" "$(clip)"

# One process for a whole sequence, a line at a time, so the clipboard can be
# changed from outside between its calls.
session_start() {
    coproc IPC { exec "$@"; }
}
call() { # call LABEL LINE: the answer must be null
    printf '%s\n' "$2" >&"${IPC[1]}"
    local answer
    IFS= read -r -t 30 answer <&"${IPC[0]}" || fail "$1: no answer"
    expect "$1" '{"ok":true,"value":null}' "$answer"
}
session_end() {
    local pid=$IPC_PID
    eval "exec ${IPC[1]}>&-"
    wait "$pid"
}

session_start timeout 60 "$ipc" --script /dev/stdin
call "copy in a session" 'copy_to_clipboard {"text":"mine 1"}'
expect "clipboard after the copy" "mine 1" "$(clip)"
call "clear of our copy" 'clear_clipboard {}'
expect "clipboard after clearing our copy" "" "$(clip)"

# The user copies something else before the clearing comes: it stays.
call "copy before the user's" 'copy_to_clipboard {"text":"mine 2"}'
printf '%s' "the user's text" | xclip -selection clipboard
for _ in $(seq 100); do [ "$(clip)" = "the user's text" ] && break; done
expect "the user's copy" "the user's text" "$(clip)"
call "clear over the user's copy" 'clear_clipboard {}'
expect "the user's copy stays" "the user's text" "$(clip)"
# ... and a later clearing does not take it either, even though it was ours once.
call "second clear" 'clear_clipboard {}'
expect "the user's copy still stays" "the user's text" "$(clip)"

# A copy after that is ours again.
call "copy after the user's" 'copy_to_clipboard {"text":"mine 3"}'
call "clear of the new copy" 'clear_clipboard {}'
expect "clipboard after clearing the new copy" "" "$(clip)"
session_end

# A copy outlives its process, killed, only until its deadline: the tool then
# ends, and nothing of it is left.
ours() { # the xclip processes on this display
    local p
    for p in $(pgrep -x xclip || true); do
        if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "DISPLAY=$DISPLAY"; then echo "$p"; fi
    done
}
before=$(date +%s%N)
session_start "$ipc" --clipboard-clear-ms 4000 --script /dev/stdin
call "copy before a kill" 'copy_to_clipboard {"text":"mine 4"}'
# Bash forgets the coprocess's id as soon as it has ended.
killed=$IPC_PID
kill -9 "$killed"
wait "$killed" || true
expect "clipboard after the kill" "mine 4" "$(clip)"
[ -n "$(ours)" ] || fail "no tool serves the copy after the kill"
for _ in $(seq 600); do [ -z "$(clip)" ] && break; sleep 0.1; done
expect "clipboard after the deadline" "" "$(clip)"
[ $(( ($(date +%s%N) - before) / 1000000 )) -ge 4000 ] || fail "the copy went before its deadline"
for _ in $(seq 100); do [ -z "$(ours)" ] && break; sleep 0.1; done
[ -z "$(ours)" ] || fail "a clipboard tool outlived its deadline: $(ours)"

# A paste asked of our tool while it cannot answer (stopped, as a busy
# machine may hold it) is answered once it runs again, whatever lets the tool
# go meanwhile: a clearing, a new copy of the same text, or the deadline after
# a kill. A tool ended before it answers leaves the paste waiting for ever.
serving() { # our tool on the clipboard: the xclip on this display that is no reader
    local p
    for p in $(ours); do
        { tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null | grep -q -- ' -o ' || echo "$p"
    done
}
queued() { # the bytes of events waiting unread on a process's connection to the display
    # awk reads to the end, so that ss never writes into a closed pipe.
    ss -xpnH 2>/dev/null | awk -v p="pid=$1," 'index($0, p) && !found { print $3; found = 1 }'
}
stall_paste() { # LABEL: stops our tool and asks it for a paste, which waits
    tool=$(serving)
    [ "$(wc -w <<<"$tool")" = 1 ] || fail "$1: not one tool serves: [$tool]"
    kill -STOP "$tool"
    rm -f "$TMPDIR/paste" "$TMPDIR/paste.rc"
    (
        rc=0
        timeout 20 xclip -selection clipboard -o >"$TMPDIR/paste" 2>/dev/null || rc=$?
        echo "$rc" >"$TMPDIR/paste.rc"
    ) &
    paster=$!
    # The request has reached the tool: one event (32 bytes) waits for it.
    for _ in $(seq 300); do [ "$(queued "$tool")" = 32 ] && return; sleep 0.1; done
    fail "$1: the paste did not reach the tool"
}
let_go_seen() { # LABEL: the tool has been told it lost the clipboard (a second event), or is gone
    local q
    for _ in $(seq 600); do
        q=$(queued "$tool")
        [ -z "$q" ] || [ "$q" -ge 64 ] && return
        sleep 0.1
    done
    fail "$1: nothing let the tool go"
}
answered() { # LABEL WANTED: the tool runs again, and the waiting paste gets WANTED
    kill -CONT "$tool" 2>/dev/null || true
    wait "$paster"
    expect "$1: the waiting paste's status" 0 "$(cat "$TMPDIR/paste.rc")"
    expect "$1: the waiting paste" "$2" "$(cat "$TMPDIR/paste")"
}
request() { printf '%s\n' "$1" >&"${IPC[1]}"; }
reply() { # LABEL: the answer to a request sent before must be null
    local answer
    IFS= read -r -t 60 answer <&"${IPC[0]}" || fail "$1: no answer"
    expect "$1" '{"ok":true,"value":null}' "$answer"
}

session_start timeout 120 "$ipc" --script /dev/stdin
call "copy before a waiting clear" 'copy_to_clipboard {"text":"mine 5"}'
stall_paste "clear"
request 'clear_clipboard {}'
let_go_seen "clear"
answered "clear" "mine 5"
reply "clear with a paste waiting"
expect "clipboard after the clear" "" "$(clip)"

call "copy before a waiting copy" 'copy_to_clipboard {"text":"mine 6"}'
stall_paste "copy"
request 'copy_to_clipboard {"text":"mine 6"}'
let_go_seen "copy"
answered "copy" "mine 6"
reply "copy with a paste waiting"
expect "clipboard after the second copy" "mine 6" "$(clip)"
[ "$(serving)" != "$tool" ] || fail "the earlier tool still serves"
call "clear after the second copy" 'clear_clipboard {}'
session_end

session_start "$ipc" --clipboard-clear-ms 5000 --script /dev/stdin
call "copy before a kill and a waiting paste" 'copy_to_clipboard {"text":"mine 7"}'
killed=$IPC_PID
kill -9 "$killed"
wait "$killed" || true
stall_paste "deadline"
let_go_seen "deadline"
answered "deadline" "mine 7"
expect "clipboard after the deadline with a paste waiting" "" "$(clip)"
for _ in $(seq 100); do [ -z "$(ours)" ] && break; sleep 0.1; done
[ -z "$(ours)" ] || fail "a clipboard tool outlived its deadline: $(ours)"

# xclip's forked child claims the selection after xclip itself has exited;
# started late (as on a busy machine) it must still hold the new content by
# the time the command answers.
session_start env LD_PRELOAD="$late_owner" timeout 60 "$ipc" --script /dev/stdin
for round in 1 2 3; do
    call "copy with a late owner" 'copy_to_clipboard {"text":"late '"$round"'"}'
    expect "clipboard after copy with a late owner" "late $round" "$(clip)"
    call "clear with a late owner" 'clear_clipboard {}'
    expect "clipboard after clear with a late owner" "" "$(clip)"
done
session_end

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
got=$(PATH="$HOME/bin::.:" "$timeout_bin" 20 "$ipc" copy_to_clipboard '{"text":"leak"}')
expect "no tool: copy" '{"ok":false,"error":"program not found"}' "$got"
# After a copy that failed, nothing on the clipboard is ours to clear.
printf '%s\n' 'copy_to_clipboard {"text":"mine"}' 'clear_clipboard {}' >"$HOME/script"
got=$(PATH="$HOME/bin::.:" "$timeout_bin" 20 "$ipc" --script "$HOME/script" | tr '\n' ' ')
expect "no tool: copy and clear" '{"ok":false,"error":"program not found"} {"ok":true,"value":null} ' "$got"
expect "clipboard untouched without a tool" "second" "$(clip)"
echo "clipboard commands: ok"
INNER

xvfb-run -a bash "$work/check.sh" "$ipc" "$work/late_owner.so"
