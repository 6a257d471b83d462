#!/bin/sh
# Runs a command under a private Wayland compositor: run_with_weston.sh WxH command [args...]
# Weston's headless backend with its software (pixman) renderer, its own runtime folder
# and socket, and its screenshot interface open (--debug) so a test can read back what
# the output shows (weston-screenshooter). The command sees only the Wayland socket.
# Without weston the command runs without a display (and skips).
#
# KRV_WESTON_BACKEND=x11 (under run_with_xvfb.sh) puts weston's output in a window on
# that X server instead: its seat (keyboard, pointer) is what SDL 2.26's own Wayland
# driver needs to start at all (the headless backend has none, and SDL crashes).
size=$1
shift
x11=${DISPLAY:-}
backend=headless-backend.so
if [ "${KRV_WESTON_BACKEND:-}" = x11 ]; then
  [ -n "$x11" ] || { echo "run_with_weston: KRV_WESTON_BACKEND=x11 needs an X server (run_with_xvfb.sh)" >&2; exit 2; }
  backend=x11-backend.so
fi
unset DISPLAY WAYLAND_DISPLAY
if ! command -v weston >/dev/null 2>&1; then
  echo "run_with_weston: weston is not installed; running without a display" >&2
  exec "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/krv-weston.XXXXXX") || exit 1
chmod 700 "$dir"
socket=krv-wayland-$$
# Weston's desktop shell without its fades (a screenshot shows the picture at once),
# panel or screen lock.
cat >"$dir/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
startup-animation=none
animation=none
close-animation=none
focus-animation=none
panel-position=none
locking=false
background-color=0xff000000
INI
DISPLAY=$x11 XDG_RUNTIME_DIR=$dir weston --backend=$backend --use-pixman --socket="$socket" \
  --width="${size%x*}" --height="${size#*x}" --debug --config="$dir/weston.ini" >"$dir/log" 2>&1 &
server=$!
tries=0
while [ ! -S "$dir/$socket" ] && kill -0 "$server" 2>/dev/null && [ $tries -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -S "$dir/$socket" ]; then
  echo "run_with_weston: weston did not start:" >&2
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi
# An absolute socket path: a test world moves XDG_RUNTIME_DIR to its own folder.
XDG_RUNTIME_DIR=$dir WAYLAND_DISPLAY=$dir/$socket SDL_VIDEODRIVER=wayland
export XDG_RUNTIME_DIR WAYLAND_DISPLAY SDL_VIDEODRIVER
# Where a test may type keys into weston's window (X11 backend only).
if [ "$backend" = x11-backend.so ]; then
  KRV_WESTON_X11_DISPLAY=$x11
  export KRV_WESTON_X11_DISPLAY
fi
"$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $rc
