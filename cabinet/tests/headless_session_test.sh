#!/usr/bin/env bash
# The headless cabinet end to end: scripts/cabinet.sh runs a whole cabinet under a
# private Xvfb and the panel plays SCRIPT. Checks that the session went as scripted,
# that its frames, motion recording and timeline were written, that a session which
# cannot go as scripted says so, and that nothing the cabinet started is left behind.
#   headless_session_test.sh SOURCE_DIR BUILD_DIR SCRIPT [cabinet.sh options...]
set -euo pipefail
src=$1 build=$2 script=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-test-cabinet.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The cabinets of this test make their worlds under this test's own folder, so another
# cabinet running on the machine at the same time is never taken for one of ours.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"

# Whatever this test's cabinets left: their world folders, and the shared-memory objects
# of the event namespaces their timelines name.
leftovers() {
  find "$work/tmp" -maxdepth 1 -name 'krvcabinet.*' 2>/dev/null
  local t events
  for t in "$work/frames/timeline.log" "$work/bad/timeline.log" "$work/long/timeline.log"; do
    events=$(sed -n 's/^# events //p' "$t" 2>/dev/null)
    [ -n "$events" ] && find /dev/shm -maxdepth 1 -name "${events#/}*" 2>/dev/null
  done
  return 0
}
# Processes of the cabinet whose timeline is $1 that are still there (they all carry its
# event namespace).
cabinet_processes() {
  local events p
  events=$(sed -n 's/^# events //p' "$1")
  [ -n "$events" ] || fail "the timeline $1 names no event namespace"
  for p in /proc/[0-9]*; do
    if tr '\0' '\n' 2>/dev/null < "$p/environ" | grep -qx "KRV_EVENTS=$events"; then
      echo "${p#/proc/} ($(cat "$p/comm" 2>/dev/null))"
    fi
  done
}

frames="$work/frames"
if ! "$src/scripts/cabinet.sh" --headless --no-setup --build "$build" --script "$src/$script" --frames "$frames" "$@" \
    2> "$work/cabinet.err"; then
  cat "$work/cabinet.err" "$frames/timeline.log" >&2 || true
  fail "the session did not go as scripted"
fi
grep -q "the session went as scripted" "$work/cabinet.err" || fail "no result line: $(cat "$work/cabinet.err")"
timeline="$frames/timeline.log"
grep -q " panel   krvpanel: session passed" "$timeline" || fail "the panel did not report the session"
grep -q " bus     KrvInput: serving com.korvane.Input" "$timeline" || fail "the input server's lines are not in the timeline"
grep -q " cabinet krvcabinet: " "$timeline" || fail "the start-up procedure's lines are not in the timeline"
# Every shot of the script gave a panel frame and a screen frame.
shots=$(grep -c '^[[:space:]]*shot ' "$src/$script" || true)
[ "$(ls "$frames"/*-panel.png | wc -l)" -eq $((shots + 1)) ] || fail "panel frames: $(ls "$frames")"
[ "$(ls "$frames"/*.png | grep -vc -- '-panel.png')" -eq $((shots + 1)) ] || fail "screen frames: $(ls "$frames")"
first=$(ls "$frames"/000-*.png | head -n1)
head -c 8 "$first" | od -An -c | grep -q 'P   N   G' || fail "$first is not a PNG"
[ -f "$frames/motion.csv" ] || fail "no motion recording"
# A session that drives the platform leaves its motion in the recording: rows with a pose
# beyond a tenth of the travel (the six-crank platform's ranges, as the panel measures),
# and a last row back at rest (within 2 % of it).
if grep -q "expect motion settled" "$src/$script"; then
  awk -F, 'BEGIN { split("0.028194 0.026162 0.039116 0.19146 0.17523 0.11711", range, " ") }
           NR > 1 { share = 0; for (i = 1; i <= 6; ++i) { v = $(i + 1) / range[i]; if (v < 0) v = -v; if (v > share) share = v }
                    if (share > 0.10) moved++; last = share }
           END { if (moved < 10 || last > 0.02) { print "rows moved " moved ", last row at " last " of the travel"; exit 1 } }' \
    "$frames/motion.csv" || fail "the motion recording does not show the platform moving and settling"
fi
# Lines the script says the timeline must hold ("# timeline: TEXT").
while IFS= read -r expected; do
  grep -qF -- "$expected" "$timeline" || fail "the timeline lacks \"$expected\""
done < <(sed -n 's/^# timeline: //p' "$src/$script")
grep -q "cabinet: still running after the end" "$work/cabinet.err" && fail "processes were left running: $(cat "$work/cabinet.err")"
# The terminal shows how to reach the cabinet and every process's lines, headless too.
grep -q "cabinet: bus unix:path=.*, settings .*settings.db, events /krvcabinet-" "$work/cabinet.err" ||
  fail "the cabinet did not say how to reach it: $(head -n 20 "$work/cabinet.err")"
grep -q " bus     KrvInput: serving com.korvane.Input" "$work/cabinet.err" || fail "the servers' lines are not on the terminal"
grep -q " panel   krvpanel: session passed" "$work/cabinet.err" || fail "the panel's lines are not on the terminal"
left=$(cabinet_processes "$timeline")
[ -z "$left" ] || fail "processes of the cabinet outlived it: $left"

# A session that cannot go as scripted ends the cabinet with status 1 and says why.
printf 'expect input ready within 20\nexpect credits 5 within 1\n' > "$work/impossible.txt"
set +e
"$src/scripts/cabinet.sh" --headless --no-setup --build "$build" --script "$work/impossible.txt" --frames "$work/bad" "$@" \
  2> "$work/bad.err"
code=$?
set -e
[ "$code" -eq 1 ] || fail "an impossible session ended with status $code: $(cat "$work/bad.err")"
grep -q "session FAILED: line 2: expected credits 5 within 1 s; seen credits 0" "$work/bad/timeline.log" ||
  fail "the failure is not explained: $(cat "$work/bad/timeline.log")"
grep -q "cabinet: still running after the end" "$work/bad.err" && fail "processes were left running after a failed session"

# Ctrl-C in the middle of a session ends the cabinet and everything it started.
printf 'expect input ready within 20\nwait 120\n' > "$work/long.txt"
# A job of its own (job control on), as a command in a terminal is: a script's background
# commands would ignore SIGINT.
set -m
"$src/scripts/cabinet.sh" --headless --no-setup --build "$build" --script "$work/long.txt" --frames "$work/long" "$@" \
  2> "$work/long.err" &
cabinet=$!
set +m
for _ in $(seq 200); do
  grep -q "input ready (after" "$work/long/timeline.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "input ready (after" "$work/long/timeline.log" || fail "the interrupted cabinet never got ready"
# The file it names puts a shell into its world: krvctl and krvreg reach this cabinet.
env_file=$(sed -n 's/.*in another terminal: \. \(.*\) && krvctl input status$/\1/p' "$work/long.err" | head -n1)
[ -f "$env_file" ] || fail "no world file named: $(head -n 20 "$work/long.err")"
status_out=$(bash -c '. "$1" && krvctl input status' _ "$env_file" 2>&1) || fail "krvctl in the cabinet's world: $status_out"
echo "$status_out" | grep -q "in_virtual" || fail "krvctl did not reach the cabinet's input server: $status_out"
root_out=$(bash -c '. "$1" && krvreg query "Software\Korvane" RootPath' _ "$env_file" 2>&1) || fail "krvreg in the cabinet's world: $root_out"
[ "$root_out" = "$(dirname "$env_file")/root" ] || fail "krvreg did not read the cabinet's settings: $root_out"
kill -INT "$cabinet"
set +e
wait "$cabinet"
set -e
grep -q "stopping" "$work/long.err" || fail "Ctrl-C was not heard: $(cat "$work/long.err")"
grep -q "cabinet: still running after the end" "$work/long.err" && fail "processes were left running after Ctrl-C: $(cat "$work/long.err")"
left=$(cabinet_processes "$work/long/timeline.log")
[ -z "$left" ] || fail "processes of the cabinet outlived Ctrl-C: $left"

left=$(leftovers)
[ -z "$left" ] || fail "the cabinet's world was left behind: $left"
echo "headless session: passed ($(grep -c . "$timeline") timeline lines)"
