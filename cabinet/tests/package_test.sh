#!/usr/bin/env bash
# The Debian packages, built by dpkg-buildpackage (debhelper) from a copy of the source:
# lintian finds no error and no warning; the packages hold what an operator and a game
# developer need where Debian keeps it; the programs carry Debian's hardening. Then, as
# root, they are installed with apt-get --no-install-recommends into an overlay of this
# machine's root (a private mount namespace: nothing reaches the machine itself), the
# servers answer on a private system bus there, and a purge leaves nothing but the group.
#   package_test.sh SOURCE_DIR "PROGRAM;PROGRAM..." (the programs with man pages)
# Exit 77 (skipped) when dpkg-buildpackage or lintian is missing.
set -euo pipefail
src=$1
IFS=';' read -r -a man_programs <<< "$2"
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-test-package.XXXXXX")
cleanup() {
  [ -z "${dbus_pid:-}" ] || kill "$dbus_pid" 2>/dev/null || true
  [ -n "${KRV_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- Build ----------------------------------------------------------------------------
mkdir -p "$work/src/korvane"
if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$src" && git ls-files -co --exclude-standard) | grep -Ev '^(build|obj-)' |
    tar -C "$src" -cf - -T - | tar -C "$work/src/korvane" -xf -
else
  tar -C "$src" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$work/src/korvane" -xf -
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(CCACHE_DIR="$(ccache -k cache_dir)" CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
start=$SECONDS
(cd "$work/src/korvane" &&
  env "${launcher[@]}" DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -uc -us) > "$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
echo "package: built in $((SECONDS - start)) s"
out="$work/src"
deb() { ls "$out/$1"_*.deb 2>/dev/null | head -n1; }
for p in korvane korvane-dev korvane-devtools korvane-dbgsym; do [ -n "$(deb "$p")" ] || fail "no package $p: $(ls "$out")"; done

# --- lintian: no error, no warning (overrides say why in debian/*.lintian-overrides) ---
lintian --info "$out"/korvane_*.changes > "$work/lintian.log" 2>&1 || true
grep -q '^[EWIO]: \|^N: \|^running' "$work/lintian.log" || [ ! -s "$work/lintian.log" ] || { cat "$work/lintian.log" >&2; fail "lintian did not run"; }
grep -v '^N:' "$work/lintian.log" | grep -E '^[EW]: ' > "$work/lintian.bad" || true
if [ -s "$work/lintian.bad" ]; then cat "$work/lintian.bad" >&2; fail "lintian: $(wc -l < "$work/lintian.bad") errors or warnings"; fi
echo "package: lintian: no errors, no warnings"

# --- What the packages hold -----------------------------------------------------------
runtime=$(deb korvane)
depends=$(dpkg-deb -f "$runtime" Depends)
[[ "$depends" == *"default-dbus-system-bus | dbus-system-bus"* ]] || fail "Depends names no system bus: $depends"
for needed in libsqlite3-0 libsdbus-c++1 libsdl2-2.0-0 libcairo2 libc6; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
# (Listings go to files: grep -q ending a pipe early would fail the pipe under pipefail.)
dpkg-deb -c "$runtime" > "$work/runtime-long"
awk '{print $6}' "$work/runtime-long" | sed 's|^\./|/|' > "$work/files"
dpkg-deb -e "$runtime" "$work/control"
expect() { grep -qx -- "$1" "$work/files" || fail "korvane lacks $1"; }
for f in /usr/share/doc/korvane/copyright /usr/share/doc/korvane/changelog.gz /etc/ld.so.conf.d/korvane.conf \
         /usr/share/bash-completion/completions/krvctl /usr/share/bash-completion/completions/krvreg \
         /lib/systemd/system/krvinput.service /lib/systemd/system/krvmotion.service /lib/systemd/system/krvcabinet.service \
         /usr/share/dbus-1/system.d/com.korvane.conf /usr/share/dbus-1/system-services/com.korvane.Input.service \
         /usr/lib/sysusers.d/korvane.conf /usr/lib/tmpfiles.d/korvane.conf /lib/udev/rules.d/70-korvane-input.rules \
         /opt/korvane/bin/KrvInput /opt/korvane/bin/KrvMotion /opt/korvane/bin/opconsole /opt/korvane/lib/in_usbio.so; do
  expect "$f"
done
for tool in krvctl krvreg prmconv; do
  grep -q "\./usr/bin/$tool -> /opt/korvane/bin/$tool\$" "$work/runtime-long" || fail "no /usr/bin/$tool link"
done
# What an operator edits is a conffile under /etc, and the programs find it at the old place.
grep -qx /etc/opt/korvane/krvmo.in "$work/control/conffiles" || fail "krvmo.in is no conffile: $(cat "$work/control/conffiles")"
grep -q '\./opt/korvane/krvmo.in -> /etc/opt/korvane/krvmo.in$' "$work/runtime-long" || fail "no link to the tuning conffile"
{ dpkg-deb -c "$runtime"; dpkg-deb -c "$(deb korvane-devtools)"; } > "$work/all-files"
for p in "${man_programs[@]}"; do
  grep -q "/usr/share/man/man1/$p.1.gz\$" "$work/all-files" || fail "no man page for $p"
done
dpkg-deb -c "$(deb korvane-dev)" | awk '{print $6}' > "$work/dev-files"
for f in include/korvane/krv_input_api.h lib/pkgconfig/krv-input-api.pc lib/cmake/Korvane/KorvaneConfig.cmake lib/libKrvInputApi.so; do
  grep -q "/opt/korvane/$f\$" "$work/dev-files" || fail "korvane-dev lacks $f"
done
! grep -q '/opt/korvane/include' "$work/files" || fail "headers in the runtime package"
dpkg-deb -c "$(deb korvane-devtools)" > "$work/devtools-long"
grep -q '/opt/korvane/bin/krvpanel$' "$work/devtools-long" || fail "korvane-devtools lacks krvpanel"
! grep -q '/opt/korvane/bin/krvpanel$' "$work/files" || fail "krvpanel in the runtime package"

# Debian's hardening: position-independent, full RELRO, bind now, fortified calls.
dpkg-deb -x "$runtime" "$work/root"
for prog in KrvInput KrvMotion krvreg; do
  elf="$work/root/opt/korvane/bin/$prog"
  readelf -h -l -d "$elf" > "$work/elf"
  grep -q 'Type:.*DYN' "$work/elf" || fail "$prog is not position-independent"
  grep -q GNU_RELRO "$work/elf" || fail "$prog has no RELRO"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' "$work/elf" || fail "$prog is not linked with -z now"
done
readelf --dyn-syms -W "$work/root/opt/korvane/bin/KrvInput" > "$work/symbols"
grep -q '__.*_chk' "$work/symbols" || fail "KrvInput calls no fortified functions"

# --- Installed into an overlay of this machine, on a private system bus ----------------
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "package: install check skipped (needs root for a private mount namespace)"
  exit 0
fi
mkdir -p "$work/ov/upper" "$work/ov/work" "$work/ov/merged" "$work/ov/upper/tmp/debs"
cp "$out"/korvane_*.deb "$work/ov/upper/tmp/debs/"
cat > "$work/ov/upper/tmp/inside.sh" <<'INSIDE'
#!/bin/sh
# Runs in the overlay root: install, the servers on the system bus, purge.
set -eu
export DEBIAN_FRONTEND=noninteractive
fail() { echo "FAIL: $*" >&2; [ -f /run/dbus/pid ] && kill "$(cat /run/dbus/pid)" 2>/dev/null; exit 1; }
# No package sources: what the package needs must be on the machine already, and nothing
# is fetched from the network.
apt-get install -y -q --no-install-recommends -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=/nonexistent \
  /tmp/debs/korvane_*.deb > /tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log >&2; fail "apt-get install failed"; }
getent group korvane >/dev/null || fail "no group korvane after the install"
[ -d /var/lib/korvane ] || fail "no /var/lib/korvane"
[ "$(stat -c %G /var/lib/korvane)" = korvane ] || fail "/var/lib/korvane is not the group's"
grep -qx /opt/korvane/lib /etc/ld.so.conf.d/korvane.conf || fail "the loader's path lacks /opt/korvane/lib"
ldconfig -p > /tmp/ldconfig.txt
grep -q 'libKrvInputApi.so.1 .*/opt/korvane/lib/' /tmp/ldconfig.txt || fail "ldconfig does not know libKrvInputApi"
# The programs with man pages answer --help; the tools are on PATH.
for p in $MAN_PROGRAMS; do
  [ -x "/opt/korvane/bin/$p" ] || continue   # krvpanel is in korvane-devtools
  "/opt/korvane/bin/$p" --help > /tmp/help.txt 2>&1 || fail "$p --help failed: $(cat /tmp/help.txt)"
done
command -v krvctl >/dev/null && command -v krvreg >/dev/null || fail "krvctl or krvreg not on PATH"
krvreg --settings /tmp/s.db add 'Software\Korvane' CoinsPerPlay --dword 3 || fail "krvreg add failed"
[ "$(krvreg --settings /tmp/s.db query 'Software\Korvane' CoinsPerPlay)" = 3 ] || fail "krvreg query does not give 3"
# A fresh store set up with a shipped profile is that kind of cabinet.
for kind in driving-usbio-6dof gun-turret-ugci joystick-pc; do
  [ -f "/etc/opt/korvane/profiles/$kind.reg" ] || fail "the profile $kind is not among the conffiles"
  /opt/korvane/bin/krvprofile list | grep -q "^$kind " || fail "krvprofile list lacks $kind"
done
/opt/korvane/bin/krvprofile --settings /tmp/p.db show > /dev/null && fail "a fresh store names a profile"
/opt/korvane/bin/krvprofile --settings /tmp/p.db apply gun-turret-ugci > /dev/null || fail "krvprofile apply failed"
[ "$(/opt/korvane/bin/krvprofile --settings /tmp/p.db show)" = gun-turret-ugci ] || fail "the applied profile is not named"
[ "$(krvreg --settings /tmp/p.db query 'Software\Korvane' InputLib)" = in_hidcard ] || fail "the profile's input driver is not set"
/opt/korvane/bin/krvprofile --settings /tmp/p.db apply joystick-pc 2> /dev/null &&
  fail "a store set up as one kind took another profile without --force"
# Every installed program and library finds its libraries.
find /opt/korvane -type f \( -name '*.so*' -o -perm -u+x \) > /tmp/elves
while read -r elf; do
  head -c4 "$elf" | grep -q ELF || continue
  ! ldd "$elf" 2>/dev/null | grep "not found" || fail "$elf lacks a library"
done < /tmp/elves
# A private system bus (this namespace's /run); the servers are started by activation.
mkdir -p /run/dbus
dbus-daemon --system --fork || fail "the system bus does not start"
export KRV_BUS=system
timeout 60 krvctl input status > /tmp/input.txt 2>&1 || fail "krvctl input status: $(cat /tmp/input.txt)"
timeout 60 krvctl motion status > /tmp/motion.txt 2>&1 || fail "krvctl motion status: $(cat /tmp/motion.txt)"
echo "package: the servers answer on the system bus: $(head -n1 /tmp/input.txt); $(head -n1 /tmp/motion.txt)"
dpkg --purge korvane > /tmp/purge.log 2>&1 || { cat /tmp/purge.log >&2; fail "purge failed"; }
kill "$(cat /run/dbus/pid)" 2>/dev/null || true
getent group korvane >/dev/null || fail "the purge removed the group"
INSIDE
chmod +x "$work/ov/upper/tmp/inside.sh"
set +e
MAN_PROGRAMS="${man_programs[*]}" unshare --mount --fork sh -ec '
  ov=$1
  mount -t overlay overlay -o "lowerdir=/,upperdir=$ov/upper,workdir=$ov/work" "$ov/merged"
  mount --rbind /dev "$ov/merged/dev"
  mount -t tmpfs tmpfs "$ov/merged/dev/shm"
  mount -t proc proc "$ov/merged/proc"
  mount -t tmpfs tmpfs "$ov/merged/run"
  chroot "$ov/merged" /tmp/inside.sh
' sh "$work/ov" 2>&1
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "the install check failed ($rc)"

# What the install and the purge left (the overlay's upper layer holds every change):
# a file that is new or changed, or a folder that is new, is left over; allowed are the
# group (with the user database's lock file) and the package system's own records. A
# whiteout is something removed from the machine: allowed only for an empty folder the
# package itself lists (dpkg removes those on purge, as on any machine).
allowed='^/(tmp/|var/lib/dpkg/|var/log/|var/cache/|var/lib/apt/|etc/ld\.so\.cache$|etc/(group|gshadow)-?$|etc/\.pwd\.lock$|var/lib/systemd/deb-systemd-)'
(cd "$work/ov/upper" && find . -mindepth 1 \( -type f -o -type l \) -printf '/%P\n') | grep -Ev "$allowed" > "$work/left" || true
(cd "$work/ov/upper" && find . -mindepth 1 -type c -printf '/%P\n') | while read -r w; do
  grep -qx -- "$w/" "$work/files" || echo "$w (removed)"
done >> "$work/left"
(cd "$work/ov/upper" && find . -mindepth 1 -type d -printf '/%P\n') | while read -r d; do
  [ -d "$d" ] || echo "$d"
done | grep -Ev '^/(tmp|var/lib/systemd/deb-systemd-)' >> "$work/left" || true
[ ! -s "$work/left" ] || fail "the purge left: $(tr '\n' ' ' < "$work/left")"
grep -q '^korvane:' "$work/ov/upper/etc/group" || fail "the group is not in the overlay's /etc/group"
echo "package: installed, served on the system bus, purged leaving only the group"
