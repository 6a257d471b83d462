#!/usr/bin/env bash
# The bash completions of krvctl and krvreg offer what each position takes.
#   completion_test.sh COMPLETION_DIR
set -euo pipefail
dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=/dev/null
source "$dir/krvctl"
# shellcheck source=/dev/null
source "$dir/krvreg"

# complete LINE: the words offered for the last word of LINE (which may be empty).
complete_line() {
  local fn=$1 line=$2
  read -r -a COMP_WORDS <<< "$line"
  [[ "$line" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$fn"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
check() {
  local got
  got=$(complete_line "$1" "$2")
  [ "$got" = "$3" ] || fail "'$2': offered '$got', expected '$3'"
}
check _krvctl "krvctl " "--help --version input motion"
check _krvctl "krvctl mo" "motion"
check _krvctl "krvctl input " "coin driver status test watch"
check _krvctl "krvctl motion s" "settle status"
check _krvctl "krvctl input driver --" "--raw --watch"
check _krvreg "krvreg " "--help --settings --version add delete export import query"
check _krvreg "krvreg --settings store.db q" "query"
check _krvreg "krvreg add 'Software\\Korvane' CoinsPerPlay --" "--dword --text"
check _krvreg "krvreg delete KEY --" "--key"
echo "completion: krvctl and krvreg complete as expected"
