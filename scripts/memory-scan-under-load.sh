#!/bin/bash
# The command host's memory scans (passwords and the replaced token), RUNS
# times in a row (default 50) on two cores kept busy by four spinning
# processes, as a loaded CI machine would be. Outside CI: about 5 s a run.
# Needs root (the host's memory is read through /proc/PID/mem).
set -uo pipefail
runs=${1:-50}
cd "$(dirname "$0")/.."
export CORVALEN_BUILD_DIR=${CORVALEN_BUILD_DIR:-build}
tests=(AccountCommands.test_passwords_the_page_sends_leave_no_piece_in_memory
       AccountCommands.test_a_replaced_session_leaves_no_copy_of_its_token_in_memory)
spinners=()
stop() { kill "${spinners[@]}" 2>/dev/null; }
trap stop EXIT
for _ in 1 2 3 4; do
    taskset -c 0,1 sh -c 'while :; do :; done' &
    spinners+=($!)
done
log=$(mktemp)
failed=0
for run in $(seq "$runs"); do
    if ! taskset -c 0,1 /usr/bin/python3 tests/e2e/test_account_commands.py "${tests[@]}" >"$log" 2>&1; then
        failed=$((failed + 1))
        echo "run $run failed:"
        grep -v -E "^dbus-daemon|^$" "$log" | grep -A40 -E "^(FAIL|ERROR):" | head -60
    fi
done
rm -f "$log"
echo "$((runs - failed)) of $runs runs passed"
[ "$failed" -eq 0 ]
