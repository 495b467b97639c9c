#!/bin/bash
# Peak resident memory of a chunked upload of a large file (200 MiB by
# default) to the local test service, next to that of a tiny single upload.
# Usage: bench/upload_memory.sh [BUILD_DIR]   (SIZE_MIB=N to change the size)
# Needs the core library built in BUILD_DIR (default: build).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
size_mib=${SIZE_MIB:-200}

work=$(mktemp -d)
svc_pid=
cleanup() {
    local rc=$?
    if [ -n "$svc_pid" ]; then
        kill "$svc_pid" 2>/dev/null || true
        wait "$svc_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT

cmake --build "$build" --target tavrin_api >/dev/null
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -I"$src/tavrin-core/src" "$src/bench/upload_memory.cpp" \
    "$build"/lib/libtavrin_{api,crypto,platform,util}.a \
    $(pkg-config --cflags --libs libcurl openssl libsecret-1 gio-2.0 glib-2.0) -pthread \
    -o "$work/upload_memory"

head -c $((size_mib << 20)) /dev/urandom >"$work/big.cry"
head -c 1024 /dev/urandom >"$work/tiny.cry"

unset https_proxy HTTPS_PROXY all_proxy ALL_PROXY http_proxy HTTP_PROXY
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
mkdir "$work/svc"
# The service keeps the chunks it reassembles, not their copies in its log.
echo '{"log_body_limit": 0, "max_file_size": 17179869184}' >"$work/svc/script.json"
/usr/bin/python3 "$src/tests/service/fake_service.py" --dir "$work/svc" >/dev/null &
svc_pid=$!
while [ ! -s "$work/svc/port" ]; do sleep 0.05; done
base="https://127.0.0.1:$(cat "$work/svc/port")/auth/api"

measure() {  # FILE -> prints "peak_kib transfer_id"
    /usr/bin/time -v "$work/upload_memory" "$base" "$work/svc/ca.pem" "$1" >"$work/out" 2>"$work/time"
    local peak
    peak=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time")
    echo "$peak $(cat "$work/out")"
}

read -r tiny_kib _ < <(measure "$work/tiny.cry")
start=$(date +%s.%N)
read -r big_kib big_id < <(measure "$work/big.cry")
secs=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

cmp "$work/big.cry" "$work/svc/uploads/$big_id.bin"
read -r chunks chunk_bytes < <(/usr/bin/python3 -c '
import json, sys
sizes = json.load(open(sys.argv[1]))["chunk_sizes"]
print(len(sizes), sizes[0])' "$work/svc/uploads/$big_id.json")

echo "chunked upload of $size_mib MiB in $chunks chunks of $chunk_bytes bytes, arrived intact, $secs s"
echo "peak RSS, tiny single upload: $tiny_kib KiB"
echo "peak RSS, $size_mib MiB upload: $big_kib KiB (+$(((big_kib - tiny_kib) / 1024)) MiB over the tiny one)"
