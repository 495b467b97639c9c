#!/usr/bin/env bash
# The console tool as a user drives it from a shell: encrypt, inspect, pack
# with zip, decrypt, and the exit codes of the common mistakes.
set -euo pipefail
cv="${CORVALEN_BUILD_DIR:-build}/corvalen-vault"
cv=$(cd "$(dirname "$cv")" && pwd)/$(basename "$cv")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir "$TMPDIR" "$work/w"
cd "$work/w"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect CODE STDERR-TEXT -- ARGS...
  local code=$1 text=$2; shift 3
  local rc=0
  # setsid: no controlling terminal, so no prompt can wait for one.
  setsid -w "$cv" "$@" >out.txt 2>err.txt </dev/null || rc=$?
  [ "$rc" = "$code" ] || fail "$* gave $rc, expected $code: $(cat err.txt)"
  [ -z "$text" ] || [ "$(cat err.txt)" = "$text" ] || fail "$*: stderr was '$(cat err.txt)', expected '$text'"
}

head -c 5000000 /dev/urandom > photo.raw
expect 0 "" -- encrypt -i photo.raw -p 'pass word' --algo chacha20
[ "$(cat out.txt)" = "Successfully encrypted to: corvalen_photo.cry" ] || fail "encrypt output: $(cat out.txt)"
expect 0 "" -- info corvalen_photo.cry
grep -q "Streaming:      Yes (5 chunks of 1048576 bytes)" out.txt || fail "info: $(cat out.txt)"

zip -q packed.zip corvalen_photo.cry
mkdir restore && cd restore
expect 0 "" -- decrypt -i ../packed.zip -p 'pass word'
[ "$(cat out.txt)" = "Successfully decrypted to: photo.raw" ] || fail "decrypt output: $(cat out.txt)"
cmp -s photo.raw ../photo.raw || fail "round trip through zip changed the file"
expect 1 "Error: Output file 'photo.raw' already exists. Use --force to overwrite." -- \
  decrypt -i ../packed.zip -p 'pass word'
expect 0 "" -- decrypt -i ../packed.zip -p 'pass word' --force
cmp -s photo.raw ../photo.raw || fail "forced decrypt changed the file"
cd ..

# A pipe has no size to plan with: it is read whole, then sealed in chunks.
head -c 4500000 /dev/urandom > piped.bin
setsid -w "$cv" encrypt -i /dev/stdin -o piped.cry -p pw < piped.bin > out.txt
[ "$(cat out.txt)" = "Successfully encrypted to: piped.cry" ] || fail "pipe encrypt: $(cat out.txt)"
expect 0 "" -- decrypt -i piped.cry -p pw -o piped.back
cmp -s piped.bin piped.back || fail "pipe round trip changed the data"

expect 1 "Error: ChaCha20 decryption error: InvalidPassword" -- decrypt -i corvalen_photo.cry -p wrong -o x
[ ! -e x ] || fail "a failed decryption left an output"
expect 1 "Error: File not found: nothing.cry" -- decrypt -i nothing.cry -p x
expect 1 "Error: Invalid file format. Expected .cry or .zip file, got .raw" -- decrypt -i photo.raw -p x
expect 1 "Error: Failed to read password" -- decrypt -i corvalen_photo.cry -o elsewhere.raw
expect 2 "" -- decrypt -p x
expect 2 "" -- frobnicate
expect 0 "" -- --help
expect 0 "" -- -V
[ "$(cat out.txt)" = "corvalen-vault 4.0.0" ] || fail "version: $(cat out.txt)"

# Every zip run (the refused one included) removed its extraction folder.
[ -z "$(ls -A "$TMPDIR")" ] || fail "temporary folder: $(ls -la "$TMPDIR")"
echo OK
