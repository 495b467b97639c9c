#!/usr/bin/env bash
# Walks the window N times (default 30) with Orca reading
# (tests/page/test_screen_reader_walk.py, which the tests run once) and
# prints how many walks passed, how many ended the window or its page, and
# the time each took. Run it from the project's root after a build; each
# walk's log stays in build/test-output/page/soak-N.log.
set -uo pipefail
cd "$(dirname "$0")/.."
walks=${1:-30}
build=${CORVALEN_BUILD_DIR:-$PWD/build}
out=$build/test-output/page
mkdir -p "$out"
passed=0 failed=0 crashed=0
for i in $(seq 1 "$walks"); do
  start=$(date +%s)
  CORVALEN_BUILD_DIR=$build CORVALEN_SOURCE_DIR=$PWD /usr/bin/python3 tests/page/test_screen_reader_walk.py \
    >"$out/soak-$i.log" 2>&1
  status=$?
  took=$(($(date +%s) - start))
  log=$out/ScreenReaderWalk.test_walk.log
  [ -f "$log" ] && cp "$log" "$out/soak-$i.window.log"
  if grep -qs -e "fatal signal" -e "web process ended unexpectedly" -e "web process crashed" -e "the window ended at" \
      "$out/soak-$i.log" "$out/soak-$i.window.log"; then
    crashed=$((crashed + 1)); verdict=crash
  elif [ "$status" -eq 0 ]; then
    passed=$((passed + 1)); verdict=passed
  else
    failed=$((failed + 1)); verdict=failed
  fi
  echo "walk $i: $verdict in ${took}s"
done
echo "walks: $walks, passed: $passed, failed otherwise: $failed, window or page ended: $crashed"
[ "$crashed" -eq 0 ] && [ "$failed" -eq 0 ]
