#!/usr/bin/env bash
# The Debian package: cpack builds it from this build tree, it names its dependencies,
# holds every file where the layout says, its maintainer scripts are sound, and unpacked
# into a temporary root its programs run from there.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/krv-test-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/korvane_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no package: $(ls "$work/out")"

info=$(dpkg-deb -I "$deb")
depends=$(printf '%s\n' "$info" | sed -n 's/^ Depends: //p')
for needed in libsqlite3-0 libsdbus-c++1 libsdl2-2.0-0 libcairo2 libc6 dbus-daemon; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
for script in postinst prerm postrm; do
  printf '%s\n' "$info" | grep -q "\* *$script" || fail "no executable $script in the package"
done

# The layout: programs and plug-ins under the install root, system files where the
# system reads them.
prefix=/opt/korvane
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$work/files"
expect_file() { grep -qx "$1" "$work/files" || fail "the package lacks $1"; }
for f in bin/KrvInput bin/krvcabinet bin/KrvKill bin/krvreg bin/krvctl bin/krvpanel lib/in_virtual.so lib/mdi_none.so \
         lib/motionDrv.so krvmo.in lib/in_usbio.so lib/in_usbio_pre.so lib/in_hidcard.so lib/in_serial.so lib/in_dinput.so; do
  expect_file "$prefix/$f"
done
for f in /lib/systemd/system/krvcabinet.service /usr/lib/sysusers.d/korvane.conf /usr/lib/tmpfiles.d/korvane.conf \
         /lib/udev/rules.d/60-korvane.rules /lib/udev/rules.d/70-korvane-input.rules; do
  expect_file "$f"
done
# Pieces that arrive with their own folders are in the package once they are built.
for target in opconsole KrvMotion; do
  [ ! -x "$build/bin/$target" ] || expect_file "$prefix/bin/$target"
done
if [ -e "$build/lib/libKrvInputApi.so" ]; then
  for f in lib/pkgconfig/krv-input-api.pc lib/cmake/Korvane/KorvaneConfig.cmake include/korvane/krv_input_api.h; do
    expect_file "$prefix/$f"
  done
fi
if [ -x "$build/bin/krvdemogame" ]; then expect_file "$prefix/bin/krvdemogame"; expect_file "$prefix/share/korvane/demo-game/demo.reg"; fi
for f in /usr/share/dbus-1/system.d/com.korvane.conf /usr/share/dbus-1/system-services/com.korvane.Input.service; do
  expect_file "$f"
done
! grep -q '^/usr/local' "$work/files" || fail "files under /usr/local: $(grep '^/usr/local' "$work/files")"

# Unpacked into a temporary root, the programs run from there.
root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do sh -n "$work/control/$script" || fail "$script does not parse"; done
grep -q "ExecStart=$prefix/bin/krvcabinet" "$root/lib/systemd/system/krvcabinet.service" || fail "the unit does not start $prefix/bin/krvcabinet"
grep -q "SDL_VIDEODRIVER=kmsdrm" "$root/lib/systemd/system/krvcabinet.service" || fail "the unit does not use the KMS/DRM display"
"$root$prefix/bin/KrvInput" --help > "$work/help" || fail "KrvInput --help failed"
grep -q "usage: KrvInput" "$work/help" || fail "KrvInput --help: $(cat "$work/help")"
settings="$work/settings.db"
"$root$prefix/bin/krvreg" --settings "$settings" add 'Software\Korvane' CoinsPerPlay --dword 3 || fail "krvreg add failed"
[ "$("$root$prefix/bin/krvreg" --settings "$settings" query 'Software\Korvane' CoinsPerPlay)" = 3 ] ||
  fail "krvreg query: $("$root$prefix/bin/krvreg" --settings "$settings" query 'Software\Korvane' CoinsPerPlay)"
if [ -x "$build/bin/krvdemogame" ]; then
  "$root$prefix/bin/krvreg" --settings "$settings" import "$root$prefix/share/korvane/demo-game/demo.reg" ||
    fail "the demo game's record does not import"
  "$root$prefix/bin/krvreg" --settings "$settings" query 'Software\Korvane\Apps\demo' launchGame | grep -q krvdemogame ||
    fail "the demo game's record names no program"
fi
# A fresh store set up with a shipped profile is that kind of cabinet.
for kind in driving-usbio-6dof gun-turret-ugci joystick-pc; do
  expect_file "$prefix/share/korvane/profiles/$kind.reg"
  "$root$prefix/bin/krvprofile" list | grep -q "^$kind " || fail "krvprofile list lacks $kind: $("$root$prefix/bin/krvprofile" list)"
done
profiled="$work/profiled.db"
"$root$prefix/bin/krvprofile" --settings "$profiled" show > /dev/null && fail "a fresh store names a profile"
"$root$prefix/bin/krvprofile" --settings "$profiled" apply gun-turret-ugci > /dev/null || fail "krvprofile apply failed"
[ "$("$root$prefix/bin/krvprofile" --settings "$profiled" show)" = gun-turret-ugci ] || fail "the applied profile is not named"
[ "$("$root$prefix/bin/krvreg" --settings "$profiled" query 'Software\Korvane' InputLib)" = in_hidcard ] ||
  fail "the profile's input driver is not set"
"$root$prefix/bin/krvprofile" --settings "$profiled" apply joystick-pc 2> /dev/null &&
  fail "a store set up as one kind took another profile without --force"
# Every program and library finds its libraries inside the unpacked root or the system.
while IFS= read -r elf; do
  missing=$(ldd "$elf" 2>/dev/null | grep "not found" || true)
  [ -z "$missing" ] || fail "$elf: $missing"
done < <(find "$root$prefix" -type f \( -name '*.so*' -o -perm -u+x \) -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
echo "package: $(basename "$deb"), $(grep -c . "$work/files") entries, runs from an unpacked root"
