#!/usr/bin/env bash
# check_needed.sh BINARY [!]LIB... [-- BINARY [!]LIB...]...
# Each LIB must be a prefix of one of BINARY's NEEDED entries; each !LIB must
# be a prefix of none. Fails naming every entry that does not hold.
set -euo pipefail
status=0
check() {
  local binary=$1
  shift
  local needed
  needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for want in "$@"; do
    if [[ $want == !* ]]; then
      if grep -q "^${want#!}" <<<"$needed"; then
        echo "$(basename "$binary") links ${want#!}: $(grep "^${want#!}" <<<"$needed" | tr '\n' ' ')"
        status=1
      fi
    elif ! grep -q "^$want" <<<"$needed"; then
      echo "$(basename "$binary") does not link $want"
      status=1
    fi
  done
}
args=()
for a in "$@" --; do
  if [ "$a" = "--" ]; then
    [ ${#args[@]} -gt 0 ] && check "${args[@]}"
    args=()
  else
    args+=("$a")
  fi
done
[ $status -eq 0 ] && echo "every core test executable links only its own library's dependencies"
exit $status
