#!/usr/bin/env bash
# The servers' systemd units, installed below a temporary prefix: each activation file on
# the system bus names its unit, the unit starts the program of that prefix, waits for its
# readiness (Type=notify) and restarts it on failure, the motion unit allows the loop's
# real-time priority and memory lock, systemd reads the units without complaint, and
# `systemd-analyze security` rates each at 5.0 or lower.
#   units_test.sh BUILD_DIR
# Exit 77 (skipped) without systemd-analyze.
set -euo pipefail
build=$1
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-test-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "install failed"; }
units="$prefix/lib/systemd/system"
for server in Input Motion; do
  unit=krv${server,,}.service
  activation="$prefix/share/dbus-1/system-services/com.korvane.$server.service"
  grep -qx "SystemdService=$unit" "$activation" || fail "$activation names no unit $unit"
  file="$units/$unit"
  [ -f "$file" ] || fail "no $unit"
  for line in "ExecStart=$prefix/bin/Krv$server" Type=notify "BusName=com.korvane.$server" Restart=on-failure; do
    grep -qx -- "$line" "$file" || fail "$unit lacks $line"
  done
  (cd "$units" && systemd-analyze security --offline=yes "$unit") > "$work/security" 2> "$work/security.err" || true
  ! grep -Ei 'unknown|invalid|ignoring' "$work/security.err" || fail "systemd does not read $unit as written"
  score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security")
  [ -n "$score" ] || fail "no exposure level for $unit: $(cat "$work/security" "$work/security.err")"
  awk -v s="$score" 'BEGIN { exit !(s <= 5.0) }' || fail "$unit is exposed at $score, above 5.0"
  echo "units: $unit exposure $score"
done
grep -Eq '^LimitRTPRIO=[1-9]' "$units/krvmotion.service" || fail "the motion unit allows no real-time priority"
grep -qx 'LimitMEMLOCK=infinity' "$units/krvmotion.service" || fail "the motion unit lets the loop lock no memory"
