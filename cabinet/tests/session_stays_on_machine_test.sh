#!/usr/bin/env bash
# The development cabinet's link stays on the machine. In a network namespace of the
# test's own whose only card (a veth pair, standing in for the PC's network card) has an
# address and a broadcast address, a headless session runs the console, the demo game and
# their link objects; the card must send nothing meanwhile. Skips (77) without the right to
# make a network namespace.
#   session_stays_on_machine_test.sh SOURCE_DIR BUILD_DIR SCRIPT [cabinet.sh options...]
set -euo pipefail
src=$1 build=$2 script=$3
shift 3
if [ "${KRV_TEST_OWN_NETNS:-}" != 1 ]; then
  if ! unshare -n true 2>/dev/null; then
    echo "skipped: cannot create a network namespace (needs root)"
    exit 77
  fi
  KRV_TEST_OWN_NETNS=1 exec unshare -n "$0" "$src" "$build" "$script" "$@"
fi
fail() { echo "FAIL: $*" >&2; exit 1; }

# Only this namespace's interfaces exist here; IPv6 is off so that the card's own
# neighbour and router messages do not count.
echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 2>/dev/null || true
echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 2>/dev/null || true
ip link set lo up
ip link add krvnic0 type veth peer name krvnic1
ip addr add 10.9.0.1/24 broadcast 10.9.0.255 dev krvnic0
ip link set krvnic1 up
ip link set krvnic0 up
# Packets the card has sent: the tenth figure after its name.
sent() { sed -n 's/^ *krvnic0: *//p' /proc/net/dev | awk '{ print $10 }'; }
[ -n "$(sent)" ] || fail "the stand-in network card is not in /proc/net/dev"

work=$(mktemp -d "${TMPDIR:-/tmp}/krv-test-onmachine.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
before=$(sent)
if ! TMPDIR="$work/tmp" "$src/scripts/cabinet.sh" --headless --no-setup --build "$build" --script "$src/$script" \
    --frames "$work/frames" "$@" 2> "$work/cabinet.err"; then
  cat "$work/cabinet.err" "$work/frames/timeline.log" >&2 || true
  fail "the session did not go as scripted"
fi
after=$(sent)
# The link objects say which interface they found, if any.
grep "KrvNet:" "$work/frames/timeline.log" | head -n 5 || true
[ "$after" -eq "$before" ] ||
  fail "the cabinet sent $((after - before)) packet(s) on the machine's network card"
echo "on the machine: passed (the card sent nothing during the session)"
