#!/bin/sh
# Runs a command under a private X server: run_with_xvfb.sh WxHxD command [args...]
# Xvfb picks a free display number itself (-displayfd), so several of these can start
# at the same moment. Without Xvfb the command runs without a display (and skips).
screen=$1
shift
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run_with_xvfb: Xvfb is not installed; running without a display" >&2
  unset DISPLAY WAYLAND_DISPLAY
  exec "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/krv-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
tries=0
while [ ! -s "$dir/display" ] && kill -0 "$server" 2>/dev/null && [ $tries -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -s "$dir/display" ]; then
  echo "run_with_xvfb: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
unset WAYLAND_DISPLAY
"$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $rc
