#!/bin/sh
# Runs a test command with TMPDIR set to an empty folder of its own, and fails when the
# command leaves anything there, or anything named after its process id in /tmp or
# /dev/shm:  run_leaving_nothing.sh command [args...]
dir=$(mktemp -d "${TMPDIR:-/tmp}/krv-leftover-check.XXXXXX") || exit 1
TMPDIR=$dir "$@" &
pid=$!
wait $pid
rc=$?
left=$(ls -A "$dir")
for f in /tmp/*-"$pid".* /tmp/*-"$pid"-* /dev/shm/*-"$pid".* /dev/shm/*-"$pid"-*; do
  [ -e "$f" ] && left="$left $f"
done
rm -rf "$dir"
if [ -n "$left" ]; then
  echo "run_leaving_nothing: the command (pid $pid) left:$left" >&2
  for f in /tmp/*-"$pid".* /tmp/*-"$pid"-*; do [ -e "$f" ] && rm -rf "$f"; done
  [ $rc -ne 0 ] && exit $rc
  exit 1
fi
exit $rc
