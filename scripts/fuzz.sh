#!/bin/sh
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one for
# a bounded time, starting from the seeds in fuzz/seeds/<name>/.
#   scripts/fuzz.sh [SECONDS]     default 60 seconds per target
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNEL_FUZZ=ON -DVARNEL_GUI=OFF -DVARNEL_TESTS=OFF -DVARNEL_BENCH=OFF >/dev/null
targets=""
for src in fuzz/*.cpp; do
  targets="$targets $(basename "$src" .cpp)"
done
# shellcheck disable=SC2086
if ! cmake --build build-fuzz -j"$(nproc)" --target $targets >build-fuzz/build.log 2>&1; then
  tail -n 60 build-fuzz/build.log
  echo "== building the fuzz targets failed (log: build-fuzz/build.log)"
  exit 1
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in $targets; do
  corpus="build-fuzz/corpus/$t"
  seeds="fuzz/seeds/${t%_fuzz}"
  mkdir -p "$corpus"
  log="build-fuzz/$t.log"
  echo "== $t for ${seconds}s"
  if ! "build-fuzz/bin/$t" -max_total_time="$seconds" -print_final_stats=1 "$corpus" \
      $( [ -d "$seeds" ] && echo "$seeds" ) >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "== $t FAILED (log: $log)"
    exit 1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  echo "== $t: ${runs:-?} executions, no failure"
done
