#!/bin/bash
# The memory scans RUNS times in a row (default 50) on two cores kept busy by
# four spinning processes, as a loaded CI machine would be. Outside CI.
#
#   scripts/memory-scan-under-load.sh [RUNS] [host|window]
#
# host (the default): the command host's scans (the passwords the page sends,
# the replaced token), about 5 s a run on busy cores. window: the window
# process's scan under the page harness, about a minute a run.
# CORVALEN_SCAN_CPUS names the two cores (default 0,1); CORVALEN_SCAN_LOGS
# the folder that keeps each failed run's whole output (default a new one).
# Needs root (the processes' memory is read through /proc/PID/mem).
set -uo pipefail
runs=${1:-50}
which=${2:-host}
cd "$(dirname "$0")/.."
export CORVALEN_BUILD_DIR=${CORVALEN_BUILD_DIR:-build}
cpus=${CORVALEN_SCAN_CPUS:-0,1}
case "$which" in
    host)
        test=(tests/e2e/test_account_commands.py
              AccountCommands.test_passwords_the_page_sends_leave_no_piece_in_memory
              AccountCommands.test_a_replaced_session_leaves_no_copy_of_its_token_in_memory) ;;
    window)
        test=(tests/page/test_window_memory.py) ;;
    *)
        echo "usage: $0 [RUNS] [host|window]" >&2
        exit 2 ;;
esac
spinners=()
stop() { kill "${spinners[@]}" 2>/dev/null; }
trap stop EXIT
for _ in 1 2 3 4; do
    taskset -c "$cpus" sh -c 'while :; do :; done' &
    spinners+=($!)
done
log=$(mktemp)
kept=${CORVALEN_SCAN_LOGS:-$(mktemp -d)}
mkdir -p "$kept"
failed=0
for run in $(seq "$runs"); do
    if ! taskset -c "$cpus" /usr/bin/python3 "${test[@]}" >"$log" 2>&1; then
        failed=$((failed + 1))
        cp "$log" "$kept/run-$run.log"
        echo "run $run failed (whole output in $kept/run-$run.log):"
        grep -v -E "^dbus-daemon|^$" "$log" | grep -A40 -E "^(FAIL|ERROR):" | head -60
    fi
done
rm -f "$log"
echo "$((runs - failed)) of $runs runs passed"
[ "$failed" -eq 0 ]
