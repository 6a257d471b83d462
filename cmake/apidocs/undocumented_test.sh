#!/usr/bin/env bash
# The API reference refuses a public header with an undocumented function: the staged
# headers plus one such header give a failure naming it; the headers alone pass.
#   undocumented_test.sh DOXYGEN DOXYFILE INCLUDE_DIR RUN_DOXYGEN_CMAKE CMAKE
set -euo pipefail
doxygen=$1 doxyfile=$2 include=$3 runner=$4 cmake=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-test-apidocs.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

run() {  # run INCLUDE_COPY OUT: the build's Doxyfile on another tree
  sed -e "s|^INPUT .*|INPUT = $1/korvane|" -e "s|^OUTPUT_DIRECTORY .*|OUTPUT_DIRECTORY = $2|" \
      -e "s|^WARN_LOGFILE .*|WARN_LOGFILE = $2/warnings.log|" -e "s|^STRIP_FROM_PATH .*|STRIP_FROM_PATH = $1|" \
      "$doxyfile" > "$2.Doxyfile"
  mkdir -p "$2"
  "$cmake" -DDOXYGEN="$doxygen" -DDOXYFILE="$2.Doxyfile" -DLOG="$2/warnings.log" -DSTAMP="$2/stamp" -P "$runner"
}

cp -r "$include" "$work/good"
run "$work/good" "$work/good-out" > "$work/good.log" 2>&1 || fail "the headers as they are fail: $(cat "$work/good.log")"
[ -f "$work/good-out/man/man3/KrvInputAttach.3" ] || fail "no man page for KrvInputAttach"
[ -f "$work/good-out/html/index.html" ] || fail "no HTML"

cp -r "$include" "$work/bad"
cat > "$work/bad/korvane/krv_extra.h" <<'H'
/** @file krv_extra.h
    @brief A header with one function nobody documented. */
int KrvInputUndocumented(int value);
H
if run "$work/bad" "$work/bad-out" > "$work/bad.log" 2>&1; then fail "an undocumented function passed"; fi
grep -q "KrvInputUndocumented" "$work/bad.log" || fail "the failure does not name the function: $(cat "$work/bad.log")"
[ -f "$work/bad-out/stamp" ] && fail "the failed run left its stamp"

# A header without a file comment hides its functions from the check: refused too.
cp -r "$include" "$work/nofile"
printf 'int KrvInputHidden(int value);\n' > "$work/nofile/korvane/krv_hidden.h"
if run "$work/nofile" "$work/nofile-out" > "$work/nofile.log" 2>&1; then fail "a header without @file passed"; fi
grep -q "krv_hidden.h" "$work/nofile.log" || fail "the failure does not name the header: $(cat "$work/nofile.log")"
echo "api docs: passed"
