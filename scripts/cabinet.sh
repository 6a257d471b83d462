#!/usr/bin/env bash
# Runs a whole development cabinet on this PC, in a private world of its own: a settings
# file seeded with a development configuration and the demo game's record, a session bus
# that starts the servers on demand, a private event namespace, the start-up procedure
# krvcabinet running the operator console and the demo game in turn, and the virtual
# cabinet panel that stands in for the cabinet's buttons, coins, lamps and platform.
#
#   scripts/cabinet.sh                 on this desktop; close the panel or press Ctrl-C to end
#   scripts/cabinet.sh --headless [--script FILE] [--frames DIR]
#                                      under a private Xvfb: the panel plays the session in
#                                      FILE (default demo/cabinet/session.txt), frames, the
#                                      motion recording and the timeline go to DIR (default
#                                      ./cabinet-frames); the exit status says whether it
#                                      went as scripted (0) or not (1). Without a display
#                                      this is what the first form does.
#
#   scripts/cabinet.sh --game "COMMAND" [--game-key KEY]
#                                      your own game in place of the demo game: a game record
#                                      KEY (default MYGAME, the key your game attaches with)
#                                      whose launchGame is COMMAND; the cabinet runs it when
#                                      the operator leaves the console, with credits, the
#                                      motion object attached and the console afterwards
#
# Other options: --build DIR (default build), --no-setup (neither install packages nor
# build: the test suite runs it so), --console COMMAND (another console program for the
# start-up procedure), --import FILE (settings to import after the development ones, such
# as more game records; may be given again), --keep (leave the private world's folder for
# a look).
# The cabinet's link stays on this PC: it has no network unless --netns NAME puts the
# cabinet in a network namespace of its own ("krvdev-NAME", as root) on a private LAN
# (10.78.0.0/24 on a bridge in the namespace "krvdev-lan") that every cabinet started
# with --netns shares, so several development cabinets link with one another and nothing
# reaches the PC's network; its CabinetID is its place on that LAN (1, 2, ...).
# Everything it starts is ended when it ends; a process still there after that is named
# and the exit status is 1.
#
# Once the cabinet runs it prints its bus address, settings file and event namespace, and
# the file that puts a shell into its world: in another terminal,
#   . /tmp/krvcabinet.XXXXXX/env && krvctl input status
# runs krvctl (or krvreg, KrvKill) on this cabinet. Every process's lines scroll in the
# terminal with their time and the process that wrote them, headless too.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  # The comment at the top of this file.
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}

headless=0 script="" frames="" build="$repo/build" setup=1 keep=0 console="" netns="" imports=() game="" game_key=MYGAME
original_args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --netns) netns="${2:?--netns needs a name}"; shift ;;
    --headless) headless=1 ;;
    --script) script=$(realpath -m "${2:?--script needs a file}"); shift ;;
    --frames) frames=$(realpath -m "${2:?--frames needs a folder}"); shift ;;
    --build) build=$(realpath -m "${2:?--build needs a folder}"); shift ;;
    --no-setup) setup=0 ;;
    --console) console="${2:?--console needs a command}"; shift ;;
    --import) imports+=("$(realpath -m "${2:?--import needs a file}")"); shift ;;
    --keep) keep=1 ;;
    --game) game="${2:?--game needs a command line}"; shift ;;
    --game-key) game_key="${2:?--game-key needs a key}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "cabinet: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
# The game key is one key name under Software\Korvane\Apps.
case "$game_key" in
  ""|*\\*|*[[:cntrl:]]*) echo "cabinet: --game-key must be one key name (no backslash)" >&2; exit 2 ;;
esac
if [ -n "$game" ]; then
  # The program by its full path (the cabinet runs it from its own folder), the rest of
  # the command line as given.
  read -r game_program game_args <<< "$game"
  case "$game_program" in
    */*) resolved=$(realpath -e "$game_program" 2>/dev/null || true) ;;
    *) resolved=$(command -v "$game_program" 2>/dev/null || true) ;;
  esac
  if [ -z "$resolved" ] || [ ! -x "$resolved" ]; then
    echo "cabinet: --game: \"$game_program\" is not a program that can be run" >&2; exit 2
  fi
  game="$resolved${game_args:+ $game_args}"
fi
if [ -n "$script" ] && [ ! -r "$script" ]; then echo "cabinet: cannot read the script $script" >&2; exit 2; fi
if [ "$headless" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "cabinet: no display here, so the cabinet runs headless and plays the demo session" >&2
  headless=1
fi
if [ "$headless" = 1 ] && [ -z "$script" ]; then script="$repo/demo/cabinet/session.txt"; fi
if [ -n "$script" ] && [ -z "$frames" ]; then frames=$(pwd)/cabinet-frames; fi

started=$(date +%s%N)
say() { echo "cabinet: $*" >&2; }

# --- A private LAN (--netns) ----------------------------------------------------------
# The cabinet runs again inside its namespace; this process only makes the namespace, waits
# and removes it (and the LAN, once no cabinet is on it).
if [ -n "$netns" ] && [ -z "${KRV_CABINET_NETNS:-}" ]; then
  case "$netns" in *[!A-Za-z0-9_-]*|?????????????*) say "--netns takes a short name of letters, digits, - and _"; exit 2 ;; esac
  [ "$(id -u)" -eq 0 ] || { say "--netns makes network namespaces, which needs root"; exit 2; }
  lan=krvdev-lan ns="krvdev-$netns"
  if ip netns list | awk '{ print $1 }' | grep -qx "$ns"; then say "a cabinet named $netns already runs (namespace $ns)"; exit 2; fi
  if ! ip netns list | awk '{ print $1 }' | grep -qx "$lan"; then
    ip netns add "$lan"
    ip -n "$lan" link set lo up
    ip -n "$lan" link add krvlan type bridge
    ip -n "$lan" link set krvlan up
  fi
  # The lowest place on the LAN that no other cabinet holds.
  used=" $(for n in $(ip netns list | awk '$1 ~ /^krvdev-/ && $1 != "krvdev-lan" { print $1 }'); do
             ip -n "$n" -4 -o addr show dev eth0 2>/dev/null | sed -n 's/.* 10\.78\.0\.\([0-9]*\)\/.*/\1/p'
           done | tr '\n' ' ')"
  place=1
  while [[ "$used" == *" $place "* ]]; do place=$((place + 1)); done
  [ "$place" -le 250 ] || { say "the private LAN is full"; exit 2; }
  ip netns add "$ns"
  remove_lan() {
    ip netns delete "$ns" 2>/dev/null || true
    ip -n "$lan" link delete "krv-$netns" 2>/dev/null || true
    # The last cabinet takes the LAN with it.
    if [ -z "$(ip netns list | awk '$1 ~ /^krvdev-/ && $1 != "krvdev-lan" { print $1 }')" ]; then
      ip netns delete "$lan" 2>/dev/null || true
    fi
  }
  trap remove_lan EXIT
  trap 'exit 130' INT TERM
  ip -n "$lan" link add "krv-$netns" type veth peer name eth0 netns "$ns"
  ip -n "$lan" link set "krv-$netns" master krvlan up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "10.78.0.$place/24" broadcast 10.78.0.255 dev eth0
  ip -n "$ns" link set eth0 up
  say "on the private LAN as 10.78.0.$place (namespace $ns, CabinetID $place)"
  set +e
  KRV_CABINET_NETNS="$place" ip netns exec "$ns" "$0" "${original_args[@]}"
  code=$?
  set -e
  exit "$code"
fi

# --- Packages and build -----------------------------------------------------------
if [ "$setup" = 1 ]; then
  bash "$repo/scripts/install-deps.sh" >&2
  if [ ! -f "$build/build.ninja" ]; then
    say "configuring the build in $build"
    CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)} \
      cmake -S "$repo" -B "$build" -G Ninja >&2
  fi
  cmake --build "$build" >&2
fi
bin="$build/bin"
for program in krvcabinet KrvInput KrvKill krvreg krvpanel; do
  if [ ! -x "$bin/$program" ]; then say "$bin/$program is missing: build first (without --no-setup)"; exit 2; fi
done
if [ -z "$console" ]; then
  console="$bin/opconsole"
  [ -x "$console" ] || { say "the operator console is not built yet; the cabinet runs without it"; console=""; }
fi

# --- The private world -------------------------------------------------------------
world=$(mktemp -d "${TMPDIR:-/tmp}/krvcabinet.XXXXXX")
root="$world/root"
export KRV_SETTINGS="$world/settings.db"
export KRV_EVENTS="/krvcabinet-$$-$RANDOM"
export KRV_BUS=session
unset KRV_TEST_INPUT_FILE
timeline="$world/timeline.log"
if [ -n "$frames" ]; then
  # A folder used before: only what an earlier session wrote there is replaced.
  mkdir -p "$frames"
  rm -f "$frames"/[0-9][0-9][0-9]-*.png "$frames/motion.csv" "$frames/timeline.log"
  timeline="$frames/timeline.log"
fi
# The first lines: when the run command started (ns since the epoch; the other lines count
# from it) and the cabinet's event namespace (every process of the cabinet carries it).
{ echo "# started $started"; echo "# events $KRV_EVENTS"; } > "$timeline"

# Every line a process writes on standard error, with the time since the start and who
# wrote it, into the timeline and on the terminal.
stamp() {
  local tag=$1 line now ms
  while IFS= read -r line; do
    now=${EPOCHREALTIME/[.,]/}
    ms=$(( (now / 1000) - (started / 1000000) ))
    printf -v line '%6d.%03d %-7s %s' $((ms / 1000)) $((ms % 1000)) "$tag" "$line"
    printf '%s\n' "$line" >> "$timeline"
    printf '%s\n' "$line" >&2
  done
}

# The install root: the plug-ins and the tuning files, from the build tree.
mkdir -p "$root/lib"
for library in "$build"/lib/*.so; do ln -s "$library" "$root/lib/"; done
for tuning in "$repo"/demo/krvmo*.in; do ln -s "$tuning" "$root/"; done

reg() { "$bin/krvreg" "$@" >/dev/null; }
reg import "$repo/demo/cabinet/development.reg"
if [ -n "$game" ]; then
  # The developer's game, the only one: the console selects it when the operator leaves.
  key='Software\Korvane\Apps\'"$game_key"
  reg add "$key" name --text "$game_key (your game)"
  reg add "$key" launchGame --text "$game"
  reg add "$key" launchPriority --dword 1
  reg add "$key" installState --dword 0
  reg add "$key" version --text "1.000000"
  say "your game runs as \"$game_key\": $game"
elif [ -x "$bin/krvdemogame" ]; then
  # The demo game, when it is built (its record names it beside krvcabinet).
  reg import "$repo/demo/cabinet/demo-game.reg"
fi
# The selection front end's record (used when several games are enabled).
if [ -x "$bin/krvselect" ]; then reg import "$repo/demo/cabinet/launch.reg"; fi
for file in "${imports[@]}"; do reg import "$file"; done
reg add 'Software\Korvane' RootPath --text "$root"
if [ -n "${KRV_CABINET_NETNS:-}" ]; then
  # On its private LAN: the link uses the namespace's card, and the cabinet has its place.
  reg add 'Software\Korvane' KrvNetInterface --text "10.78.0.$KRV_CABINET_NETNS"
  reg add 'Software\Korvane' CabinetID --dword "$KRV_CABINET_NETNS"
fi

# --- Processes ----------------------------------------------------------------------
pids=()        # everything started, in the order it was started
xvfb_pid="" bus_pid="" panel_pid="" cabinet_pid=""

# The process ids below `pid` (children, grandchildren, ...), from one pass over /proc.
descendants() {
  local parent=$1
  local -A children=()
  local stat rest fields pid queue
  for stat in /proc/[0-9]*/stat; do
    { read -r rest < "$stat"; } 2>/dev/null || continue
    pid=${rest%% *}
    fields=${rest##*) }
    set -- $fields
    children[$2]+=" $pid"
  done
  queue=(${children[$parent]:-})
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}" ${children[$pid]:-})
    echo "$pid"
  done
}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Asks the processes to end, and ends them after `grace` seconds if they have not.
stop() {
  local grace=$1; shift
  local pid waited=0
  for pid in "$@"; do alive "$pid" && kill -TERM "$pid" 2>/dev/null; done
  while [ "$waited" -lt $((grace * 20)) ]; do
    local any=0
    for pid in "$@"; do alive "$pid" && any=1; done
    [ "$any" = 0 ] && return 0
    sleep 0.05; waited=$((waited + 1))
  done
  for pid in "$@"; do alive "$pid" && kill -KILL "$pid" 2>/dev/null; done
  return 0
}

status=0
finished=0
finish() {
  [ "$finished" = 1 ] && return
  finished=1
  trap '' INT TERM
  local tree=() servers=() pid
  # The start-up procedure first, so it starts nothing new; then the panel.
  if [ -n "$cabinet_pid" ]; then
    tree=($(descendants "$cabinet_pid"))
    kill -TERM -- "-$cabinet_pid" 2>/dev/null || true
    stop 3 "$cabinet_pid" "${tree[@]}"
  fi
  [ -n "$panel_pid" ] && stop 3 "$panel_pid"
  # The servers end on KRV_SHUTDOWN; what the bus started and is still there is stopped.
  if [ -n "$bus_pid" ]; then
    "$bin/KrvKill" 2>/dev/null || true
    servers=($(descendants "$bus_pid"))
    stop 3 "${servers[@]}"
    stop 3 "$bus_pid"
  fi
  [ -n "$xvfb_pid" ] && stop 3 "$xvfb_pid"
  local left=()
  for pid in "${pids[@]}" "${tree[@]}" "${servers[@]}"; do
    if alive "$pid" && [ "$(cut -d' ' -f3 /proc/$pid/stat 2>/dev/null)" != Z ]; then left+=("$pid ($(cat /proc/$pid/comm 2>/dev/null))"); fi
  done
  if [ ${#left[@]} -gt 0 ]; then
    say "still running after the end: ${left[*]}"
    status=1
  fi
  wait 2>/dev/null || true
  # The timeline's writers end once every process above has closed its output.
  local writers=($(descendants $$)) i=0
  while [ $i -lt 40 ]; do
    local any=0
    for pid in "${writers[@]}"; do alive "$pid" && any=1; done
    [ "$any" = 0 ] && break
    sleep 0.05; i=$((i + 1))
  done
  rm -f "/dev/shm${KRV_EVENTS}" "/dev/shm${KRV_EVENTS}-panel" "/dev/shm${KRV_EVENTS}".*
  if [ "$keep" = 1 ]; then say "the private world stays in $world"; else rm -rf "$world"; fi
}
trap 'finish; exit $status' EXIT
trap 'say "stopping"; exit' INT TERM

# Waits up to `seconds` for a file to hold something.
await_file() {
  local file=$1 seconds=$2 i=0
  while [ ! -s "$file" ]; do
    i=$((i + 1))
    [ "$i" -gt $((seconds * 100)) ] && return 1
    sleep 0.01
  done
}

# The display: a private Xvfb holding the console's window and the panel's side by side.
if [ "$headless" = 1 ]; then
  command -v Xvfb >/dev/null || { say "Xvfb is missing (scripts/install-deps.sh installs it)"; exit 2; }
  Xvfb -displayfd 3 -screen 0 1120x480x24 -nolisten tcp 3>"$world/display" 2> >(stamp xvfb) &
  xvfb_pid=$!; pids+=("$xvfb_pid")
  await_file "$world/display" 10 || { say "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(cat "$world/display")"
  export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
fi

# The session bus. Activated servers inherit this environment (settings, events, bus).
cat > "$world/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$world/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$build/dbus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$world/bus.conf" --nofork --nopidfile --print-address=3 3>"$world/bus.address" 2> >(stamp bus) &
bus_pid=$!; pids+=("$bus_pid")
await_file "$world/bus.address" 10 || { say "the bus did not start"; exit 1; }
# The address without the daemon's guid: a client checks a guid it is given, so a bus
# daemon started again on the same socket (as a system bus is) would be refused.
bus_address=$(head -n1 "$world/bus.address")
export DBUS_SESSION_BUS_ADDRESS=${bus_address%%,guid=*}

# How to reach this cabinet from another shell: its world as a file to source.
{
  echo "# The development cabinet's world: '. $world/env' lets krvctl, krvreg and KrvKill reach it."
  printf 'export KRV_SETTINGS=%q KRV_EVENTS=%q KRV_BUS=session\n' "$KRV_SETTINGS" "$KRV_EVENTS"
  printf 'export DBUS_SESSION_BUS_ADDRESS=%q\n' "$DBUS_SESSION_BUS_ADDRESS"
  printf 'export PATH=%q:"$PATH"\n' "$bin"
} > "$world/env"
say "bus $DBUS_SESSION_BUS_ADDRESS, settings $KRV_SETTINGS, events $KRV_EVENTS"
say "to use krvctl or krvreg on this cabinet, in another terminal: . $world/env && krvctl input status"

# The panel, then the cabinet (in a process group of its own, so its console and games
# end with it).
panel_args=()
[ -n "$script" ] && panel_args+=(--script "$script" --frames "$frames")
"$bin/krvpanel" "${panel_args[@]}" 2> >(stamp panel) &
panel_pid=$!; pids+=("$panel_pid")
# The PC did not just start: the console opens at once, without the waits after a boot.
cabinet_args=(--not-at-boot)
[ -n "$console" ] && cabinet_args+=(--console "$console")
# What the console and the games print goes into the timeline as well.
setsid "$bin/krvcabinet" "${cabinet_args[@]}" > >(stamp cabinet) 2>&1 &
cabinet_pid=$!; pids+=("$cabinet_pid")
[ "$headless" = 1 ] || say "the cabinet runs; close the panel window or press Ctrl-C to end it"

# Until the panel ends (the session is over, or its window was closed) or the cabinet does.
set +e
wait -n "$panel_pid" "$cabinet_pid"
ended=$?
set -e
if alive "$panel_pid"; then
  say "the start-up procedure ended (status $ended)"
  status=1
elif [ -z "$script" ]; then
  # The panel's window was closed (0), or it could not open one.
  [ "$ended" = 0 ] || { say "the panel ended with status $ended (see its lines above)"; status=1; }
else
  case "$ended" in
    0) say "the session went as scripted (frames and timeline in $frames)" ;;
    1) say "the session did NOT go as scripted: see $timeline"; status=1 ;;
    *) say "the panel could not play the session (status $ended)"; status=1 ;;
  esac
fi
exit "$status"
