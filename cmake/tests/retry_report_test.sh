#!/usr/bin/env bash
# scripts/test.sh on a small tree of its own: a test that fails once and then passes is
# named as flaky at the end, one that fails twice fails the run and is named apart.
#   retry_report_test.sh <source folder of the project>
set -u
project=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/krv-retry-check.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
fail() { echo "retry_report_test: $*" >&2; echo "--- output:" >&2; cat "$dir/out" >&2; exit 1; }
# The names listed under the heading that contains $1.
listed() { awk -v h="$1" 'index($0, h) { on = 1; next } on && /^  / { print substr($0, 3); next } { on = 0 }' "$dir/out"; }

make_tree() {  # make_tree <name> <with a broken test: 0|1>
  mkdir -p "$dir/$1/src"
  {
    echo 'cmake_minimum_required(VERSION 3.16)'
    echo 'project(retrycheck NONE)'
    echo 'enable_testing()'
    echo 'add_test(NAME steady COMMAND true)'
    echo "add_test(NAME flaky COMMAND sh -c \"if [ -e '$dir/$1/marker' ]; then exit 0; fi; touch '$dir/$1/marker'; exit 1\")"
    [ "$2" = 1 ] && echo 'add_test(NAME broken COMMAND false)'
  } >"$dir/$1/src/CMakeLists.txt"
  cmake -S "$dir/$1/src" -B "$dir/$1/build" >/dev/null || exit 1
}

make_tree flakyonly 0
bash "$project/scripts/test.sh" --tests-only --build-dir "$dir/flakyonly/build" >"$dir/out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "a test that passes on its second run failed the run (exit $rc)"
listed "passed only when run again" | grep -qx flaky || fail "the flaky test is not named"
grep -q "  steady" "$dir/out" && fail "a steady test is named"

make_tree withbroken 1
bash "$project/scripts/test.sh" --tests-only --build-dir "$dir/withbroken/build" >"$dir/out" 2>&1
rc=$?
[ $rc -ne 0 ] || fail "a test that fails twice did not fail the run"
listed "passed only when run again" | grep -qx flaky || fail "the flaky test is not named beside a broken one"
listed "failed twice" | grep -qx broken || fail "the broken test is not named"
listed "passed only when run again" | grep -qx broken && fail "the broken test is named as flaky"
exit 0
