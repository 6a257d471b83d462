#!/usr/bin/env bash
# Makes the README's picture of a fleet in Prometheus: runs the fleet test's rig (eight
# cabinets with their exporters, in network namespaces as root, else on loopback, and a
# real Prometheus scraping them), with coins inserted in rounds so the graph has a history,
# holds it while the figures are in, and takes a PNG of Prometheus's own graph page of
# coins per cabinet with headless chromium (scripts/install-deps.sh --docs installs it).
#
#   scripts/fleet-screenshot.sh [--build DIR] [--out FILE] [--rounds N] [--size W,H]
#
#   --build DIR   the build tree with tests/fleet_prometheus_tests (default build)
#   --out FILE    the picture (default docs/fleet-coins.png)
#   --rounds N    rounds of coins, 5 s apart (default 12)
#   --size W,H    the browser window in pixels (default 1200,1000)
#
# Exit status: 0 with the picture written, 1 when the rig or the browser failed (their
# output is shown), 2 for a bad command line.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build"
out="$here/docs/fleet-coins.png"
rounds=12
size=1200,1000
usage() { sed -n '8,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || usage; build="$2"; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out="$2"; shift 2 ;;
    --rounds) [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || usage; rounds="$2"; shift 2 ;;
    --size) [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*,[1-9][0-9]*$ ]] || usage; size="$2"; shift 2 ;;
    -h|--help) usage ;;
    *) echo "fleet-screenshot: unknown option '$1'" >&2; usage ;;
  esac
done

rig="$build/tests/fleet_prometheus_tests"
if [ ! -x "$rig" ]; then
  echo "fleet-screenshot: $rig is missing: build the tree first (cmake --build $build)" >&2
  exit 1
fi
if ! command -v chromium > /dev/null; then
  echo "fleet-screenshot: chromium is missing: scripts/install-deps.sh --docs installs it" >&2
  exit 1
fi

work="$(mktemp -d /tmp/krv-fleet-shot.XXXXXX)"
rigPid=
cleanup() {
  rm -f "$work/prometheus"  # lets the rig go on and end
  if [ -n "$rigPid" ] && kill -0 "$rigPid" 2> /dev/null; then wait "$rigPid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "fleet-screenshot: starting the fleet ($rounds rounds of coins, about $((rounds * 5 + 20)) s)"
KRV_FLEET_ROUNDS="$rounds" KRV_FLEET_HOLD="$work/prometheus" \
  "$rig" --gtest_filter='FleetOnPrometheus.*' > "$work/rig.log" 2>&1 &
rigPid=$!
for _ in $(seq 1 $((rounds * 5 + 180))); do
  [ -f "$work/prometheus" ] && break
  if ! kill -0 "$rigPid" 2> /dev/null; then break; fi
  sleep 1
done
if [ ! -f "$work/prometheus" ]; then
  echo "fleet-screenshot: the rig did not get Prometheus its figures:" >&2
  cat "$work/rig.log" >&2
  exit 1
fi
ns="$(sed -n 's/^namespace=//p' "$work/prometheus")"
url="$(sed -n 's/^url=//p' "$work/prometheus")"
grep -m1 '^fleet\|^the fleet' "$work/rig.log" || true

# Coins per cabinet over the rig's run, on the classic graph page Debian's prometheus serves.
range="$((rounds * 5 + 20))s"  # from just before the first coins
page="$url/graph?g0.expr=sum%20by%20(cabinet_name)%20(korvane_coins_total)&g0.tab=0&g0.range_input=$range"
inNs=()
[ -n "$ns" ] && inNs=(ip netns exec "$ns")
mkdir -p "$(dirname "$out")"
rm -f "$out"
# As root chromium runs only without its sandbox; its profile stays in the work folder.
if ! "${inNs[@]}" chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/chromium" \
  --window-size="$size" --virtual-time-budget=10000 --screenshot="$out" "$page" > "$work/chromium.log" 2>&1 ||
  [ ! -s "$out" ]; then
  echo "fleet-screenshot: chromium took no picture of $page:" >&2
  cat "$work/chromium.log" >&2
  exit 1
fi
rm -f "$work/prometheus"
if ! wait "$rigPid"; then
  rigPid=
  echo "fleet-screenshot: the picture is taken, but the rig's checks failed:" >&2
  cat "$work/rig.log" >&2
  exit 1
fi
rigPid=
echo "fleet-screenshot: $out ($(stat -c %s "$out") bytes) of $page"
