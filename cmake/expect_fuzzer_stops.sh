#!/bin/sh
# Fuzzes a target that has undefined behaviour on every non-empty input and passes only
# when the fuzzer stops at it and writes the input that shows it:
#   expect_fuzzer_stops.sh fuzz-binary
dir=$(mktemp -d "${TMPDIR:-/tmp}/krv-fuzz-ub.XXXXXX") || exit 1
"$1" -max_total_time=30 -artifact_prefix="$dir/" >"$dir/log" 2>&1
rc=$?
artifacts=$(ls "$dir" | grep -c '^crash-')
result=0
if [ $rc -eq 0 ] || [ "$artifacts" -eq 0 ] || ! grep -q "runtime error" "$dir/log"; then
  echo "expect_fuzzer_stops: undefined behaviour did not stop the fuzzer (exit $rc, $artifacts reproducers):" >&2
  tail -20 "$dir/log" >&2
  result=1
fi
rm -rf "$dir"
exit $result
