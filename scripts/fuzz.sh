#!/usr/bin/env bash
# Bounded fuzzing of the document reader and loader, of the zip container
# (Deflate64 included), of the service's reply reader and of the page's call
# reader: fuzz.sh SECONDS runs each target for SECONDS and fails
# on any crash, timeout, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

# clang 16 has what libstdc++ 12's <expected> needs but still announces
# C++20 concepts as 201907L, which hides the header; raise the macro.
instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g"
instrument+=" -U__cpp_concepts -D__cpp_concepts=202002L"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug \
  -DCORVALEN_CORE_ONLY=ON -DCORVALEN_FUZZ=ON \
  -DCMAKE_C_FLAGS="$instrument" -DCMAKE_CXX_FLAGS="$instrument" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=(fuzz_parse_document fuzz_load_document fuzz_zip_extract fuzz_parse_reply fuzz_parse_call)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  # Work on a copy so that new inputs never land in the committed seeds.
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  rm -rf "$corpus" "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  if [ "$t" = fuzz_zip_extract ]; then
    cp fuzz/corpus/zip/* "$corpus/"
    options=(-max_len=65536)
  elif [ "$t" = fuzz_parse_reply ] || [ "$t" = fuzz_parse_call ]; then
    cp fuzz/corpus/reply/* "$corpus/"
    options=(-max_len=4096)
  else
    cp fuzz/corpus/document/* "$corpus/"
    options=(-max_len=20000 -dict=fuzz/document.dict)
  fi
  echo "== $t for ${seconds}s"
  if ! "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${options[@]}" \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" \
      >"$build/$t.log" 2>&1; then
    status=1
    tail -n 150 "$build/$t.log"
  else
    grep -E '^(Done|stat::)' "$build/$t.log" || true
  fi
  if [ -n "$(ls -A "$artifacts")" ]; then
    echo "$t: failing inputs kept in $artifacts" >&2
    status=1
  fi
done
exit $status
