#!/usr/bin/env bash
# scripts/cabinet.sh --game: a developer's game (here the demo game under another key,
# started by its command line) runs in the headless cabinet in place of the demo game,
# attached to both servers, and the console comes back after it.
#   own_game_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-test-own-game.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$work/tmp"
export TMPDIR="$work/tmp"

game="$build/bin/krvdemogame --game HANGAR --headless --auto-start --lap-seconds 2"
if ! "$src/scripts/cabinet.sh" --headless --no-setup --build "$build" --script "$src/demo/cabinet/own-game-session.txt" \
    --frames "$work/frames" --game "$game" --game-key HANGAR 2> "$work/cabinet.err"; then
  cat "$work/cabinet.err" "$work/frames/timeline.log" >&2 || true
  fail "the session did not go as scripted"
fi
timeline="$work/frames/timeline.log"
grep -q 'your game runs as "HANGAR"' "$work/cabinet.err" || fail "no line naming the game: $(cat "$work/cabinet.err")"
grep -q 'KrvInput: Attach: "HANGAR"' "$timeline" || fail "the game did not attach to the input server"
grep -q 'KrvMotion: Attach: "HANGAR"' "$timeline" || fail "the motion object was not attached for the game"
grep -q 'krvdemogame: game "HANGAR"' "$timeline" || fail "the game's own lines are not in the timeline"
grep -q '"demo"' "$timeline" && fail "the demo game ran as well"

# A command that is not a program is refused before anything starts.
set +e
"$src/scripts/cabinet.sh" --headless --no-setup --build "$build" --game "$work/nosuch --flag" 2> "$work/bad.err"
code=$?
set -e
[ "$code" = 2 ] || fail "a missing program gave status $code"
grep -q 'is not a program that can be run' "$work/bad.err" || fail "no reason given: $(cat "$work/bad.err")"
"$src/scripts/cabinet.sh" --game-key 'A\B' --no-setup --build "$build" 2> "$work/key.err" && fail "a key with a backslash was taken"
echo "own game: passed"
