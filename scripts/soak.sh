#!/usr/bin/env bash
# Plays the development cabinet for a long while with random sessions and, with --chaos,
# faults injected, keeping a ledger of every coin and play; at the end the store's audits
# must equal the ledger.
#
#   scripts/soak.sh [--minutes N] [--seed S] [--chaos] [--build DIR] [--out DIR] [--keep]
#
# The cabinet is scripts/cabinet.sh --headless (its private world, bus and Xvfb, on this
# machine only). The sessions are rounds played through the virtual panel, each a short
# panel script made from the seed: the console (pages visited and left, coins that the
# console counts but does not credit), leaving it, coins on both mechanisms, service
# credits, volume changes, then a play of the demo game (to its end, or TEST during it),
# or TEST in attract. Every coin and play is checked on the panel (the credit count)
# before the ledger takes it. --chaos adds faults between the rounds' steps, each logged
# with its time: SIGKILL and SIGSTOP/SIGCONT of KrvInput, KrvMotion, opconsole and the
# game, signals to the game while it calls the servers, a game that stops pulsing the
# watchdog, a full disk under the settings file (a small tmpfs; skipped when mounting is
# not allowed), the bus daemon restarted.
#
# At the end: numCoin1, numCoin2, totalCoins, serviceCoins and the demo game's Coins,
# Games and Resets equal the ledger, PRAGMA integrity_check passes, no process of the
# cabinet and no shared-memory object of its event namespace is left, the platform ended
# at rest, and no long-running process grew its memory by more than 10% after the first
# minute. The ledger is printed beside the store; the exit status is 0 only when all of
# this holds (1 when not, 2 for a bad command line).
#
# Defaults: 10 minutes, a seed from the clock (printed, so the run can be replayed), the
# build in ./build, the run's log, rounds and timeline in ./soak-out. The same seed plays
# the same rounds and faults (how many fit in the minutes depends on the machine's speed).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; }

minutes=10 seed="" chaos=0 build="$repo/build" out="$(pwd)/soak-out" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="${2:?--minutes needs a number}"; shift ;;
    --seed) seed="${2:?--seed needs a number}"; shift ;;
    --chaos) chaos=1 ;;
    --build) build=$(realpath -m "${2:?--build needs a folder}"); shift ;;
    --out) out=$(realpath -m "${2:?--out needs a folder}"); shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "soak: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case "$minutes" in ''|*[!0-9.]*) echo "soak: --minutes takes a number of minutes" >&2; exit 2 ;; esac
[ -z "$seed" ] && seed=$(( $(date +%s) % 100000 ))
case "$seed" in ''|*[!0-9]*) echo "soak: --seed takes a whole number" >&2; exit 2 ;; esac
bin="$build/bin"
for program in krvcabinet KrvInput KrvMotion krvpanel krvctl opconsole krvdemogame krvreg; do
  [ -x "$bin/$program" ] || { echo "soak: $bin/$program is missing: build first" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "soak: sqlite3 is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

# --- The run's folder, log and clock ----------------------------------------------------
# A folder used before is replaced only when an earlier soak wrote it (or it is empty).
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ] && [ ! -f "$out/soak.log" ]; then
  echo "soak: $out holds other files; name a new folder with --out" >&2
  exit 2
fi
if [ -d "$out/tmp" ] && mountpoint -q "$out/tmp"; then echo "soak: another soak runs in $out" >&2; exit 2; fi
rm -rf "$out"
mkdir -p "$out/rounds" "$out/tmp"
log="$out/soak.log"
started=$(date +%s%N)
elapsed() { local now=${EPOCHREALTIME/[.,]/}; local ms=$(( now / 1000 - started / 1000000 )); printf '%d.%03d' $((ms / 1000)) $((ms % 1000)); }
say() { printf '%8s soak: %s\n' "$(elapsed)" "$*" | tee -a "$log" >&2; }
fault() { printf '%8s FAULT %s\n' "$(elapsed)" "$*" | tee -a "$log" >&2; faults=$((faults + 1)); }
problems=() findings=()
# A problem fails the run (the audits, the store, a crash, a leak, a cabinet that does not
# come back); a finding is a fault the cabinet recovered from with help (TEST, or the
# game ended), listed at the end.
problem() { say "PROBLEM: $*"; problems+=("$*"); }
finding() { say "FINDING: $*"; findings+=("$*"); }

# A number 0 .. n-1 from the seed's sequence. Its state is kept in a file: the callers use
# it as $(pick N), and a subshell's $RANDOM would start a sequence of its own.
rng="$out/random-state"
echo "$seed" > "$rng"
pick() {
  local state
  read -r state < "$rng"
  state=$(( (state * 1103515245 + 12345) % 2147483648 ))
  echo "$state" > "$rng"
  echo $(( (state / 65536) % $1 ))
}
deadline=$(( started / 1000000 + $(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60000 }') ))
now_ms() { local now=${EPOCHREALTIME/[.,]/}; echo $(( now / 1000 )); }
time_left() { [ "$(now_ms)" -lt "$deadline" ]; }

say "seed $seed, $minutes minutes$([ "$chaos" = 1 ] && echo ", with chaos"), log in $log"

# A full disk needs a small file system of its own under the settings file: a tmpfs for
# the cabinet's world folder, when this machine lets us mount one.
tmpfs=""
if [ "$chaos" = 1 ]; then
  if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=24m,mode=0700 krvsoak "$out/tmp" 2>/dev/null; then
    tmpfs="$out/tmp"
  else
    say "no tmpfs can be mounted here (not root, or not allowed): the full-disk fault is skipped"
  fi
fi
export TMPDIR="$out/tmp"

# --- The cabinet --------------------------------------------------------------------------
# Its own panel only waits; the rounds are played by panels of ours on the same block.
{ echo "expect input ready within 60"; for _ in $(seq $(( ${minutes%.*} / 60 + 2 ))); do echo "wait 3600"; done; } > "$out/idle-session.txt"
set -m
"$repo/scripts/cabinet.sh" --headless --no-setup --build "$build" --script "$out/idle-session.txt" \
  --frames "$out/cabinet" --keep 2> "$out/cabinet.err" &
cabinet_pid=$!
set +m
world="" events="" bus_restarted_pid=""

# Our pid check: a process belongs to this cabinet when it carries its event namespace.
ours() {
  local pid=$1
  [ -n "$events" ] && grep -qxzF "KRV_EVENTS=$events" "/proc/$pid/environ" 2>/dev/null
}
# The pids of this cabinet's processes named `comm` (KrvInput, opconsole, ...).
pids_of() {
  local name=$1 p c st
  for p in /proc/[0-9]*; do
    { read -r c < "$p/comm"; } 2>/dev/null || continue
    [ "$c" = "$name" ] || continue
    { read -r st < "$p/stat"; } 2>/dev/null || continue
    st=${st##*) }
    [ "${st%% *}" = Z ] && continue
    ours "${p#/proc/}" && echo "${p#/proc/}"
  done
  return 0
}
cabinet_processes() {
  local p
  for p in /proc/[0-9]*; do
    ours "${p#/proc/}" && [ "$(cut -d' ' -f3 "$p/stat" 2>/dev/null)" != Z ] && echo "${p#/proc/} ($(cat "$p/comm" 2>/dev/null))"
  done
  return 0
}
# Sends `signal` to each of this cabinet's `name` processes (checked to be ours just before).
signal_all() {
  local signal=$1 name=$2 pid sent=""
  for pid in $(pids_of "$name"); do
    ours "$pid" && kill "-$signal" "$pid" 2>/dev/null && sent+=" $pid"
  done
  echo "${sent# }"
}

stop_cabinet() {
  if kill -0 "$cabinet_pid" 2>/dev/null; then
    kill -INT "$cabinet_pid" 2>/dev/null || true
    local i=0
    while kill -0 "$cabinet_pid" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
    kill -0 "$cabinet_pid" 2>/dev/null && kill -KILL "$cabinet_pid" 2>/dev/null
  fi
  wait "$cabinet_pid" 2>/dev/null || true
  # A bus daemon we started again in place of the cabinet's is ours to end.
  if [ -n "$bus_restarted_pid" ] && kill -0 "$bus_restarted_pid" 2>/dev/null; then
    kill -TERM "$bus_restarted_pid" 2>/dev/null || true
    wait "$bus_restarted_pid" 2>/dev/null || true
  fi
}
cleaned=0
cleanup() {
  [ "$cleaned" = 1 ] && return
  cleaned=1
  stop_cabinet
  # Processes of ours stopped by a fault and still there would hold the world.
  local p
  for p in $(cabinet_processes | cut -d' ' -f1); do ours "$p" && kill -KILL "$p" 2>/dev/null; done
  if [ -n "$tmpfs" ]; then
    local i=0
    while ! umount "$tmpfs" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  fi
  [ "$keep" = 1 ] || rm -rf "$out/tmp"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 1' INT TERM

for _ in $(seq 300); do
  world=$(find "$out/tmp" -maxdepth 1 -name 'krvcabinet.*' -type d 2>/dev/null | head -n1)
  [ -n "$world" ] && [ -s "$world/bus.address" ] && [ -s "$world/display" ] && grep -q "input ready (after" "$out/cabinet/timeline.log" 2>/dev/null && break
  kill -0 "$cabinet_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$world" ] || ! grep -q "input ready (after" "$out/cabinet/timeline.log" 2>/dev/null; then
  cat "$out/cabinet.err" >&2
  say "the cabinet did not start"
  exit 1
fi
events=$(sed -n 's/^# events //p' "$out/cabinet/timeline.log")
# Only the programs we run in the cabinet's world get its environment: this shell and its
# helpers must not carry the event namespace that marks the cabinet's processes.
cabinet_env=(KRV_SETTINGS="$world/settings.db" KRV_EVENTS="$events" KRV_BUS=session
             DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$world/bus.address" | sed 's/,guid=.*//')"
             DISPLAY=":$(cat "$world/display")" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy)
in_cabinet() { env "${cabinet_env[@]}" "$@"; }
say "cabinet up: world $world, events $events"
timeline="$out/cabinet/timeline.log"

# --- Ledger ---------------------------------------------------------------------------------
coins1=0 coins2=0 service=0 plays=0 resets=0
raw1=0 raw2=0 raw_service=0   # inserted while the console had the cabinet: announced only
down1=0 down2=0               # inserted while the input server was down: never seen
stopped_coins=0               # inserted while the input server was stopped: counted at SIGCONT
credits=0 faults=0 rounds=0
faults_by_kind=()

# --- Rounds ----------------------------------------------------------------------------------
chunk_no=0
script=""
add() { script+="$*"$'\n'; }
# What the steps being gathered add to the ledger: taken when they went as expected (the
# panel saw every credit), dropped with a problem when they did not.
pending=()
ledger() { pending+=("$1 $2"); }
commit_ledger() {
  local entry
  for entry in "${pending[@]}"; do
    set -- $entry
    printf -v "$1" '%d' $(( ${!1} + $2 ))
  done
  pending=()
}
# Plays the steps gathered in `script` on a panel of ours; 1 (and the panel's reason in the
# log) when the cabinet did not answer as expected.
play() {
  local name=${1//[^A-Za-z0-9-]/-} file code
  sample_memory
  chunk_no=$((chunk_no + 1))
  file="$out/rounds/$(printf '%04d' "$chunk_no")-$name.txt"
  printf '%s' "$script" > "$file"
  script=""
  set +e
  in_cabinet "$bin/krvpanel" --script "$file" --frames "$out/rounds/frames" 2> "${file%.txt}.log" &
  local panel=$! waited=0
  # Memory is sampled while long steps run too (the daily reset waits ten minutes).
  while kill -0 "$panel" 2>/dev/null; do
    sleep 0.2; waited=$((waited + 1))
    [ $((waited % 25)) -eq 0 ] && sample_memory
  done
  wait "$panel"
  code=$?
  set -e
  if [ "$code" -ne 0 ]; then
    say "$(basename "$file"): $(grep -o 'session FAILED: .*\|session interrupted.*' "${file%.txt}.log" | head -n1) (exit $code)"
    [ ${#pending[@]} -eq 0 ] || problem "$(basename "$file") failed: the ledger leaves out what it would have added (${pending[*]}), some of which may have gone in"
    pending=()
    return 1
  fi
  commit_ledger
  return 0
}

press() { add "press $1 ${2:-0.4}"; add "wait 0.8"; }

# From the root page's first entry (Coin Options): a page visited and left, back there.
visit_page() {
  case $(pick 2) in
    0) # Coin Options: its first item is "Exit Menu".
       press SERVICE; add "wait 0.3"; press SERVICE ;;
    1) # Clock Settings, fourth; TEST steps through day, hour and minute to "Exit Menu".
       press TEST; press TEST; press TEST; press SERVICE; add "wait 0.3"
       press TEST; press TEST; press TEST; press SERVICE
       press B5; press B5; press B5 ;;
  esac
}

# Coins on mechanism m while the console is open: counted nowhere.
console_coins() {
  local m=$(( $(pick 2) + 1 )) n=$(( $(pick 2) + 1 ))
  add "coin $m $n"; add "wait 0.6"; add "expect credits 0 within 2"
  if [ "$m" = 1 ]; then ledger raw1 "$n"; else ledger raw2 "$n"; fi
}

# Coins, service credits and volume changes in attract (or during a play).
credit_actions() {
  local actions=$(( $(pick 3) + 1 )) i m n
  for ((i = 0; i < actions; ++i)); do
    case $(pick 5) in
      0|1) m=1; n=$(( $(pick 3) + 1 )); add "coin 1 $n"; ledger coins1 "$n"; credits=$((credits + n)) ;;
      2) m=2; n=$(( $(pick 2) + 1 )); add "coin 2 $n"; ledger coins2 "$n"; credits=$((credits + n)) ;;
      3) press SERVICE; ledger service 1; credits=$((credits + 1)) ;;
      4) if [ $(pick 2) = 0 ]; then add "press VOLUP $(( $(pick 3) + 1 )).$(pick 10)"; else add "press VOLDOWN 1.$(pick 10)"; fi
         add "wait 0.3" ;;
    esac
    add "expect credits $credits within 5"
  done
}

# The console has the cabinet (and a moment to settle: presses in its first frames may be
# missed, and a missed press sends the choice elsewhere).
console_open() { add "expect console open within ${1:-60}"; add "expect console drawn within 30"; add "expect credits 0 within 5"; add "wait 1"; }
leave_console() {
  press B5; add "press SERVICE 0.4"
  add "expect console gone within 15"; add "expect console closed within 10"; add "expect state ATTRACT within 20"
  add "expect credits 0 within 5"
  credits=0
}

# One round: console, attract, then a play or TEST; it ends with the console open again
# (also when a fault ended it early: `at_console`).
at_console=0
round() {
  rounds=$((rounds + 1))
  at_console=0
  console_open
  local visits=$(pick 3) i
  for ((i = 0; i < visits; ++i)); do visit_page; done
  [ $(pick 3) = 0 ] && console_coins
  play "round$rounds-console" || return 1
  chaos_point console || return 1
  [ "$at_console" = 1 ] && return 0
  console_open 10
  leave_console
  credit_actions
  play "round$rounds-attract" || return 1
  chaos_point attract || return 1
  [ "$at_console" = 1 ] && return 0
  if [ "$credits" -ge 1 ] && [ $(pick 4) != 0 ]; then
    press B1; add "expect state GAME within 10"
    credits=$((credits - 1)); ledger plays 1
    add "expect credits $credits within 5"
    play "round$rounds-play" || return 1
    if [ "$(pick 5)" = 0 ]; then
      # A game that stops pulsing the watchdog (3 s periods) for more than two periods:
      # the server's reset, which a development cabinet does not follow with a reboot;
      # the game then goes on.
      local pids
      pids=$(signal_all STOP krvdemogame)
      say "the game ($pids) stops pulsing the watchdog for 7 s"
      sleep 7
      signal_all CONT krvdemogame >/dev/null
      ledger resets 1
      add "expect state GAME within 5"; play "round$rounds-after-watchdog" || return 1
    fi
    chaos_point play || return 1
    [ "$at_console" = 1 ] && return 0
    [ $(pick 2) = 0 ] && { credit_actions; play "round$rounds-playcoins" || return 1; }
    if [ $(pick 3) = 0 ]; then
      add "log TEST during the play"; press TEST
    else
      add "expect state ATTRACT within 60"
    fi
  else
    add "log TEST in attract"; press TEST
  fi
  console_open
  credits=0
  play "round$rounds-end" || return 1
}

# The daily reset: the reset hour becomes the hour ten and a half minutes from now, the
# cabinet waits in attract without a coin for ten minutes, the server resets it (the game
# is closed, the console opens), and the hour goes back to "never".
daily_resets=0
daily_reset_round() {
  rounds=$((rounds + 1))
  at_console=1
  local hour
  hour=$(date -d "@$(( $(date +%s) + 630 ))" +%-H)
  "$bin/krvreg" --settings "$world/settings.db" add 'Software\Korvane' ResetHour --dword "$hour" >/dev/null
  say "round $rounds: the daily reset, ResetHour $hour, ten idle minutes in attract"
  console_open; leave_console
  credit_actions
  add "log idle in attract until the daily reset"
  console_open 720
  local status=0
  play "round$rounds-daily-reset" || status=1
  "$bin/krvreg" --settings "$world/settings.db" add 'Software\Korvane' ResetHour --dword 0xffffffff >/dev/null
  credits=0
  [ "$status" = 0 ] || return 1
  grep -q "KrvInput: Daily reset" "$timeline" || problem "the console came back but the server logged no daily reset"
  daily_resets=$((daily_resets + 1))
}

# --- Faults (--chaos) -------------------------------------------------------------------
# At each point of a round a fault comes with some chance; the ledger is settled there
# (every coin so far is seen on the panel), so what each fault does to the audits is
# known: coins while the input server is stopped are counted when it goes on, coins
# while it is down are never seen (its board's count starts when its driver opens).
fault_count() { faults_by_kind+=("$1"); }

# Waits until no process `name` of ours is there (up to `seconds`).
gone() {
  local name=$1 i=0
  while [ -n "$(pids_of "$name")" ] && [ $i -lt $(( ${2:-5} * 10 )) ]; do sleep 0.1; i=$((i + 1)); done
  [ -z "$(pids_of "$name")" ]
}

# After a fault that ends the play: the cabinet is to come back to its console by itself
# (the console opens when a game ends); TEST is pressed once when it has not after 45 s.
recover() {
  local why=$1
  at_console=1
  add "expect console open within 45"; add "expect console drawn within 30"; add "expect credits 0 within 10"
  add "wait 2"  # a console just started (or its server) settles before the next presses
  if play "recover-after-$why"; then credits=0; return 0; fi
  # Not by itself: the input server asked once (which starts it when it is not running)
  # and TEST, as an operator would; then the game ended as the cabinet's power switch would.
  say "the cabinet did not come back to its console by itself after: $why; TEST"
  timeout 10 env "${cabinet_env[@]}" "$bin/krvctl" input status >> "$log" 2>&1 || true
  add "expect input ready within 30"; press TEST; add "expect console open within 30"; add "expect console drawn within 30"
  add "expect credits 0 within 10"
  if play "recover-test-after-$why"; then
    finding "after $why the cabinet came back to its console only with TEST (seed $seed, round $rounds)"
    credits=0; return 0
  fi
  say "TEST did not bring the console either; ending the game"
  fault "SIGTERM krvdemogame ($(signal_all TERM krvdemogame)) to recover"
  add "expect console open within 45"; add "expect console drawn within 30"; add "expect credits 0 within 10"
  if play "recover-term-after-$why"; then
    finding "after $why the cabinet came back to its console only once the game was ended (seed $seed, round $rounds)"
    credits=0; return 0
  fi
  problem "after $why the cabinet did not come back to its console (seed $seed, round $rounds; see $out/rounds)"
  return 1
}

# After the input server was killed in attract: the game's library attaches the game to
# the server its next call starts, and the game plays on in attract. The killed server's
# credits went with it; a coin then pays a play as before.
game_attached_again() {
  credits=0
  add "expect state ATTRACT within 20"; add "expect credits 0 within 10"
  add "coin 1 1"; ledger coins1 1; credits=1; add "expect credits 1 within 5"
  play "after-$1"
}

# SIGSTOP, a while, SIGCONT.
pause_process() {
  local name=$1 seconds=$2 pids
  pids=$(signal_all STOP "$name")
  [ -n "$pids" ] || { say "no $name to stop"; return 1; }
  fault "SIGSTOP $name ($pids) for $seconds s"
  sleep "$seconds"
  for pid in $pids; do ours "$pid" && kill -CONT "$pid" 2>/dev/null; done
  fault "SIGCONT $name ($pids)"
}

kill_process() {
  local name=$1 pids
  pids=$(signal_all KILL "$name")
  [ -n "$pids" ] || { say "no $name to kill"; return 1; }
  fault "SIGKILL $name ($pids)"
}

# The disk under the settings file fills up for a while; coins go in meanwhile.
full_disk() {
  if [ -z "$tmpfs" ]; then say "full disk skipped: no tmpfs under the settings file"; return 0; fi
  fault "disk full under $world"
  dd if=/dev/zero of="$world/filler" bs=64k 2>/dev/null || true
  local n=$(( $(pick 3) + 1 ))
  add "coin 1 $n"; ledger coins1 "$n"; credits=$((credits + n))
  add "expect credits $credits within 5"; add "wait $(( $(pick 3) + 1 ))"
  local status=0
  play "coins-on-a-full-disk" || status=1
  rm -f "$world/filler"
  fault "disk free again ($(df -k --output=avail "$world" | tail -n1 | tr -d ' ') kB)"
  # The server keeps what it could not write and adds it later: the ledger checks that.
  say "audit writes the full disk refused so far: $(grep -c "not written" "$timeline" || true)"
  return $status
}

# The bus daemon ends and a new one serves the same address.
restart_bus() {
  local pids
  pids=$(signal_all TERM dbus-daemon)
  [ -n "$pids" ] || { say "no bus daemon to restart"; return 1; }
  fault "bus daemon ($pids) ended"
  gone dbus-daemon 5 || { signal_all KILL dbus-daemon >/dev/null; gone dbus-daemon 5; }
  rm -f "$world/bus"
  env "${cabinet_env[@]}" dbus-daemon --config-file="$world/bus.conf" --nofork --nopidfile 2>> "$out/bus-again.log" &
  bus_restarted_pid=$!
  local i=0
  while [ ! -S "$world/bus" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  fault "bus daemon started again ($bus_restarted_pid)"
}

chaos_point() {
  [ "$chaos" = 1 ] || return 0
  [ "$(pick 2)" = 0 ] || return 0
  local where=$1 n
  case $where in
    console)
      case $(pick 3) in
        0) kill_process opconsole; fault_count "opconsole-kill"; recover "opconsole killed" ;;
        1) pause_process opconsole "$(( $(pick 3) + 1 ))"; fault_count "opconsole-stop"
           add "expect console open within 5"; add "expect console drawn within 20"; play "after-opconsole-stop" ;;
        2) kill_process KrvInput; fault_count "KrvInput-kill-console"; recover "KrvInput killed while the console was open" ;;
      esac ;;
    attract)
      case $(pick 9) in
        0) # Coins while the input server is stopped: counted when it goes on.
           n=$(( $(pick 3) + 1 ))
           signal_all STOP KrvInput >/dev/null; fault "SIGSTOP KrvInput, $n coins on mechanism 2 meanwhile"
           # The panel's own reading of the stopped server waits for the bus's timeout as
           # the panel ends, so the server goes on once the panel's steps are done.
           add "coin 2 $n"; add "wait 1"; play "coins-while-KrvInput-stopped" &
           local panel=$! i=0
           while ! grep -qs "session \(passed\|FAILED\)" "$out/rounds/$(printf '%04d' $((chunk_no + 1)))-coins-while-KrvInput-stopped.log" && [ $i -lt 300 ]; do
             sleep 0.1; i=$((i + 1))
           done
           signal_all CONT KrvInput >/dev/null; fault "SIGCONT KrvInput"
           wait "$panel" || true
           chunk_no=$((chunk_no + 1)); script=""
           ledger coins2 "$n"; ledger stopped_coins "$n"; credits=$((credits + n))
           fault_count "KrvInput-stop"
           add "expect credits $credits within 10"; play "after-KrvInput-stop" ;;
        1) # Coins while the input server is down and nobody calls it: never seen.
           n=$(( $(pick 2) + 1 ))
           signal_all STOP krvdemogame >/dev/null
           kill_process KrvInput; gone KrvInput 5
           add "coin 1 $n"; add "wait 0.5"; play "coins-while-KrvInput-down"
           down1=$((down1 + n))
           [ -z "$(pids_of KrvInput)" ] || problem "KrvInput came back while nobody called it"
           signal_all CONT krvdemogame >/dev/null; fault "SIGCONT krvdemogame, $n coins on mechanism 1 went in while KrvInput was down"
           fault_count "KrvInput-kill-coins"
           game_attached_again "coins-while-KrvInput-down" ;;
        2) kill_process KrvMotion; fault_count "KrvMotion-kill"
           add "expect state ATTRACT within 10"; add "expect credits $credits within 10"; play "after-KrvMotion-kill" ;;
        3) pause_process KrvMotion "$(( $(pick 3) + 1 ))"; fault_count "KrvMotion-stop"
           add "expect state ATTRACT within 10"; add "expect credits $credits within 10"; play "after-KrvMotion-stop" ;;
        4) kill_process krvdemogame; fault_count "game-kill-attract"; recover "the game killed in attract" ;;
        5) pause_process krvdemogame "$(( $(pick 3) + 1 ))"; fault_count "game-stop-attract"
           add "expect state ATTRACT within 10"; add "expect credits $credits within 10"; play "after-game-stop" ;;
        6) full_disk; fault_count "full-disk" ;;
        7) restart_bus; fault_count "bus-restart"; recover "the bus daemon restarted" ;;
        8) kill_process KrvInput; fault_count "KrvInput-kill-attract"; game_attached_again "KrvInput-kill-attract" ;;
      esac ;;
    play)
      case $(pick 5) in
        0) # Signals while the game calls the servers every frame.
           local i pid pids
           pids=$(pids_of krvdemogame)
           fault "signals to krvdemogame ($pids) while it plays: STOP/CONT x20, WINCH, URG, CHLD, CONT"
           for pid in $pids; do
             ours "$pid" || continue
             for i in $(seq 20); do ours "$pid" || break; kill -STOP "$pid" 2>/dev/null; sleep 0.02; kill -CONT "$pid" 2>/dev/null; sleep 0.03; done
             for i in WINCH URG CHLD CONT WINCH; do ours "$pid" || break; kill "-$i" "$pid" 2>/dev/null; sleep 0.05; done
           done
           fault_count "game-signals"
           add "expect state GAME within 5"; add "expect credits $credits within 5"; play "after-game-signals" ;;
        1) # A game that dies in its play never disarms the watchdog, but the console
           # krvcabinet opens at once takes the cabinet (raw mode), which stops the dead
           # game's watchdog: no reset follows, not even after two periods (6 s).
           kill_process krvdemogame; fault_count "game-kill-play"
           add "wait 7"; recover "the game killed in its play" ;;
        2) signal_all INT krvdemogame >/dev/null; fault "SIGINT krvdemogame"; fault_count "game-int"; recover "SIGINT to the game in its play" ;;
        3) kill_process KrvMotion; fault_count "KrvMotion-kill-play"
           add "expect state GAME within 5"; play "after-KrvMotion-kill-play" ;;
        4) pause_process KrvMotion 2; fault_count "KrvMotion-stop-play"
           add "expect state GAME within 5"; play "after-KrvMotion-stop-play" ;;
      esac ;;
  esac
}

# --- Memory of the long-running processes -------------------------------------------------
declare -A rss_first=() rss_last=() rss_first_at=() rss_last_at=()
long_running=(KrvInput KrvMotion krvcabinet krvpanel dbus-daemon)
ticks=$(getconf CLK_TCK)
# A process's first sample is taken once it has run a minute; it is judged when it ran
# at least half a minute more.
sample_memory() {
  local name pid rss key t uptime start age
  t=$(now_ms)
  read -r uptime _ < /proc/uptime
  for name in "${long_running[@]}"; do
    for pid in $(pids_of "$name"); do
      # Only the cabinet's own panel is long-running; ours play one step each.
      [ "$name" = krvpanel ] && tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q "$out/rounds" && continue
      start=$(awk '{ sub(/.*\) /, ""); print $20 }' "/proc/$pid/stat" 2>/dev/null)
      [ -n "$start" ] || continue
      age=$(awk -v u="$uptime" -v s="$start" -v hz="$ticks" 'BEGIN { printf "%d", u - s / hz }')
      [ "$age" -ge 60 ] || continue
      rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
      [ -n "$rss" ] || continue
      key="$name/$pid"
      if [ -z "${rss_first[$key]:-}" ]; then rss_first[$key]=$rss; rss_first_at[$key]=$t; fi
      rss_last[$key]=$rss; rss_last_at[$key]=$t
    done
  done
}

# --- Checks at the end -------------------------------------------------------------------
store_value() {
  local key=$1 name=$2 v
  v=$("$bin/krvreg" --settings "$world/settings.db" query "$key" "$name" 2>/dev/null | awk '{ print $NF }' | tail -n1)
  case "$v" in 0x*) echo $(( v )) ;; ''|*[!0-9]*) echo 0 ;; *) echo "$v" ;; esac
}


# --- The run -------------------------------------------------------------------------------
# The daily reset needs ten idle minutes: runs of 14 minutes or more have one, in their
# second to fourth round.
daily_round=0
if awk -v m="$minutes" 'BEGIN { exit !(m >= 14) }'; then daily_round=$(( $(pick 3) + 2 )); fi
while time_left; do
  sample_memory
  if [ "$rounds" -eq $((daily_round - 1)) ] && [ "$daily_resets" = 0 ]; then
    daily_reset_round || { problem "the daily reset round did not go as expected (seed $seed; see $out/rounds)"; break; }
    continue
  fi
  if ! round; then
    problem "round $rounds did not go as its steps expected (seed $seed; see $out/rounds and $timeline)"
    break
  fi
done
sample_memory
say "played $rounds rounds, $plays plays, $faults faults"

# The platform at rest: the motion server's commanded pose is all zeros (within 2 mm and
# 0.01 rad) once the last play has settled.
rest="unknown"
rest_until=$(( $(now_ms) + 30000 ))
while [ "$(now_ms)" -lt "$rest_until" ]; do
  pose=$(timeout 5 env "${cabinet_env[@]}" "$bin/krvctl" motion status 2>/dev/null | sed -n 's/^command: *//p')
  if [ -n "$pose" ] && awk -v p="$pose" 'BEGIN { gsub(/[^-0-9.eE ]/, " ", p); n = split(p, v, " "); if (n < 6) exit 1
                                                for (i = 1; i <= n; ++i) { x = v[i] < 0 ? -v[i] : v[i]; if (x > 0.01) exit 1 } }'; then
    rest="at rest"; break
  fi
  rest="not at rest: ${pose:-no answer}"
  sleep 0.5
done
[ "$rest" = "at rest" ] || problem "the platform did not end at rest ($rest)"

stop_cabinet
grep -q "still running" "$out/cabinet.err" && problem "the cabinet left processes: $(grep "still running" "$out/cabinet.err")"
left=$(cabinet_processes | tr '\n' ' ')
[ -z "$left" ] || problem "processes of the cabinet outlived it: $left"
shm=$(find /dev/shm -maxdepth 1 -name "${events#/}*" 2>/dev/null | tr '\n' ' ')
[ -z "$shm" ] || problem "shared-memory objects were left: $shm"

# Crashes anywhere in the cabinet's timeline.
crashes=$(grep -E "Segmentation|SIGSEGV|SIGABRT|Aborted|core dumped|terminate called|AddressSanitizer|runtime error:|killed by signal (6|11)" "$timeline" | head -n 5 || true)
[ -z "$crashes" ] || problem "crashes in the timeline: $crashes"

# The store.
integrity=$(sqlite3 "$world/settings.db" 'PRAGMA integrity_check;' 2>&1 | tr '\n' ' ')
[ "${integrity% }" = ok ] || problem "PRAGMA integrity_check: $integrity"
log_key='Software\Korvane\Log' game_key='Software\Korvane\Log\demo'
declare -A stored=(
  [numCoin1]=$(store_value "$log_key" numCoin1) [numCoin2]=$(store_value "$log_key" numCoin2)
  [totalCoins]=$(store_value "$log_key" totalCoins) [serviceCoins]=$(store_value "$log_key" serviceCoins)
  [Coins]=$(store_value "$game_key" Coins) [Games]=$(store_value "$game_key" Games) [Resets]=$(store_value "$game_key" Resets)
)
declare -A expected=(
  [numCoin1]=$coins1 [numCoin2]=$coins2 [totalCoins]=$((coins1 + coins2)) [serviceCoins]=$service
  [Coins]=$plays [Games]=$plays [Resets]=$resets
)
{
  echo
  echo "ledger (seed $seed, $(elapsed) s, $rounds rounds, $faults faults)   store"
  for name in numCoin1 numCoin2 totalCoins serviceCoins Coins Games Resets; do
    where='Log'; case $name in Coins|Games|Resets) where='Log\demo' ;; esac
    mark=""; [ "${expected[$name]}" = "${stored[$name]}" ] || mark="   <-- differs"
    printf '  %-22s %8d   %8d%s\n' "$where $name" "${expected[$name]}" "${stored[$name]}" "$mark"
  done
  echo "  not counted, as designed: coins while the console was open: mech 1 $raw1, mech 2 $raw2;"
  echo "    while the input server was down: mech 1 $down1, mech 2 $down2"
  echo "  counted late, as designed: coins while the input server was stopped: $stopped_coins"
  echo "  daily resets: $daily_resets; watchdog resets (the game stopped in a play): $resets"
  [ ${#faults_by_kind[@]} -eq 0 ] || echo "  faults: ${faults_by_kind[*]}"
  echo "  store integrity: $integrity"
  echo "  memory (kB RSS, once a minute old -> last seen, over seconds):"
  for key in "${!rss_first[@]}"; do
    printf '    %-22s %8d -> %8d  over %d s\n' "$key" "${rss_first[$key]}" "${rss_last[$key]}" $(( (rss_last_at[$key] - rss_first_at[$key]) / 1000 ))
  done
  [ ${#findings[@]} -eq 0 ] || { echo "  findings (the cabinet recovered with help):"; printf '    - %s\n' "${findings[@]}"; }
} | tee -a "$log"
for name in "${!expected[@]}"; do
  [ "${expected[$name]}" = "${stored[$name]}" ] || problem "$name: the ledger has ${expected[$name]}, the store ${stored[$name]}"
done
# A sanitizer build keeps freed memory in quarantine, so its growth says nothing there: the
# test suite's sanitizer pass sets KRV_SOAK_MEMORY_CHECK=0.
if [ "${KRV_SOAK_MEMORY_CHECK:-1}" = 0 ]; then
  echo "  memory growth not judged (KRV_SOAK_MEMORY_CHECK=0)" | tee -a "$log"
  rss_first=()
fi
for key in "${!rss_first[@]}"; do
  [ $(( rss_last_at[$key] - rss_first_at[$key] )) -ge 30000 ] || continue
  first=${rss_first[$key]} last=${rss_last[$key]}
  if [ $(( last * 100 )) -gt $(( first * 110 )) ]; then problem "memory of $key grew from $first kB to $last kB"; fi
done

if [ ${#problems[@]} -eq 0 ]; then
  say "PASSED: the store agrees with the ledger (seed $seed)"
  exit 0
fi
say "FAILED (seed $seed): ${#problems[@]} problem(s):"
for p in "${problems[@]}"; do echo "  - $p" | tee -a "$log" >&2; done
exit 1
