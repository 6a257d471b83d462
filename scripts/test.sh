#!/usr/bin/env bash
# Sets up a fresh machine (packages), builds everything and runs every test.
#   scripts/test.sh                    normal build in build/
#   scripts/test.sh --sanitize         address and undefined-behaviour sanitizers in build-asan/
#   scripts/test.sh --tests-only       only the tests, in a tree built before
#   scripts/test.sh --build-dir DIR    the build tree to use
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build=build
build_given=
tests_only=
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=ON; [ -n "$build_given" ] || build=build-asan ;;
    --tests-only) tests_only=1 ;;
    --build-dir) [ $# -ge 2 ] || { echo "--build-dir needs a folder" >&2; exit 2; }
                 build=$2; build_given=1; shift ;;
    *) echo "usage: scripts/test.sh [--sanitize] [--tests-only] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done

jobs=$(nproc)
if [ -z "$tests_only" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DKRV_SANITIZE=$sanitize -DKRV_BENCH=ON
  cmake --build "$build" -j "$jobs"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A test that fails is run once more, so one transient failure of the machine (a bus
# daemon dropping a connection under load) does not fail the run; one that fails twice
# does. Every test that needed the second run is named at the end: it is flaky, and a
# flaky test hides the faults it is there to show.
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
rm -f "$failed_list"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 || status=$?
retried=()
if [ "$status" -ne 0 ] && [ -s "$failed_list" ]; then
  mapfile -t retried < <(sed 's/^[0-9]*://' "$failed_list")
  echo
  echo "test.sh: running the ${#retried[@]} failed test(s) once more"
  status=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 --rerun-failed || status=$?
fi

if [ ${#retried[@]} -gt 0 ]; then
  still=()
  if [ "$status" -ne 0 ] && [ -s "$failed_list" ]; then mapfile -t still < <(sed 's/^[0-9]*://' "$failed_list"); fi
  flaky=()
  for t in "${retried[@]}"; do
    printf '%s\n' "${still[@]+"${still[@]}"}" | grep -qxF -- "$t" || flaky+=("$t")
  done
  echo
  if [ ${#flaky[@]} -gt 0 ]; then
    echo "test.sh: ${#flaky[@]} test(s) failed and passed only when run again (flaky; fix them):"
    printf '  %s\n' "${flaky[@]}"
  fi
  if [ ${#still[@]} -gt 0 ]; then
    echo "test.sh: ${#still[@]} test(s) failed twice:"
    printf '  %s\n' "${still[@]}"
  fi
fi
exit "$status"
