#!/usr/bin/env bash
# Builds every libFuzzer target with clang (address and undefined-behaviour checks on)
# and runs each for a while, all at once; a crash, a sanitizer report or a leak fails.
#   scripts/fuzz.sh                 60 s per target, in build-fuzz/
#   scripts/fuzz.sh --seconds N     N s per target
# What a target finds is kept in build-fuzz/Testing (the fuzzer names the input file).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build=build-fuzz
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || { echo "--seconds needs a number" >&2; exit 2; }
               seconds=$2; shift ;;
    --build-dir) [ $# -ge 2 ] || { echo "--build-dir needs a folder" >&2; exit 2; }
                 build=$2; shift ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: scripts/fuzz.sh [--seconds N] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
case "$seconds" in ''|*[!0-9]*) echo "--seconds needs a whole number" >&2; exit 2 ;; esac

bash scripts/install-deps.sh
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKRV_FUZZ=ON -DKRV_BENCH=OFF \
  -DKRV_FUZZ_SECONDS="$seconds" > "$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target krv_fuzzers
ctest --test-dir "$build" -L fuzz -j "$(nproc)" --output-on-failure
