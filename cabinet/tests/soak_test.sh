#!/usr/bin/env bash
# The short soak: scripts/soak.sh plays the development cabinet for MINUTES with a fixed
# seed and faults injected, and must end with its ledger equal to the store's audits and
# nothing left behind. Its log is shown when it does not.
#   soak_test.sh SOURCE_DIR BUILD_DIR MINUTES SEED
set -euo pipefail
src=$1 build=$2 minutes=$3 seed=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-test-soak.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

set +e
"$src/scripts/soak.sh" --minutes "$minutes" --seed "$seed" --chaos --build "$build" --out "$work/out" > "$work/soak.err" 2>&1
code=$?
set -e
if [ "$code" -ne 0 ]; then
  cat "$work/soak.err" >&2
  tail -n 80 "$work/out/cabinet/timeline.log" >&2 2>/dev/null || true
  fail "the soak ended with status $code"
fi
grep -q "PASSED: the store agrees with the ledger (seed $seed)" "$work/soak.err" || fail "no result line: $(cat "$work/soak.err")"
# It played and it injected faults, each with its time.
grep -Eq "^ +[0-9]+\.[0-9]{3} FAULT " "$work/out/soak.log" || fail "no fault was injected: $(cat "$work/soak.err")"
plays=$(awk '$1 == "Log\\demo" && $2 == "Games" { print $3 }' "$work/out/soak.log")
[ "${plays:-0}" -ge 1 ] || fail "no play in the ledger: $(cat "$work/soak.err")"
cat "$work/soak.err"
