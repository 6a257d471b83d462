#!/bin/sh
# Runs a command under a private Wayland compositor: run_with_weston.sh WxH command [args...]
# Weston's headless backend with its software (pixman) renderer, its own runtime folder
# and socket, and its screenshot interface open (--debug) so a test can read back what
# the output shows (weston-screenshooter). The command sees only the Wayland socket.
# Without weston the command runs without a display (and skips).
size=$1
shift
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
XDG_RUNTIME_DIR=$dir weston --backend=headless-backend.so --use-pixman --socket="$socket" \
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
"$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $rc
