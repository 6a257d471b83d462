#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run on a fresh
# Debian 12 machine. This is the only place the package list lives.
#   --docs  also the packages that only remake the README's pictures (chromium, for
#           scripts/fleet-screenshot.sh); CI's normal install leaves them out
set -euo pipefail

docs=0
for arg in "$@"; do
  case "$arg" in
    --docs) docs=1 ;;
    *) echo "usage: install-deps.sh [--docs]" >&2; exit 2 ;;
  esac
done

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  rt-tests   # cyclictest: the motion loop benchmark measures it beside the loop
  strace     # the console test delivers a signal inside a chosen bus wait
  # settings store
  libsqlite3-dev sqlite3
  # command-line parsing of the tools
  libcli11-dev
  # bus and named events
  dbus dbus-daemon libsdbus-c++-dev libsdbus-c++-bin libsystemd-dev
  # console display
  libsdl2-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-courier-prime xvfb xauth
  x11-apps   # xwd: the window tests read back what the X server shows
  # presenting without GL on Wayland (wl_shm) and KMS/DRM (dumb buffers); weston's
  # headless backend is the compositor of the Wayland window tests
  libwayland-dev wayland-protocols libdrm-dev weston
  xdotool   # keys typed into the X server under weston's X11 backend: the Wayland window's keyboard test
  # hardware edge: mixer, analog output, HID, disc labels
  libasound2-dev libcomedi-dev libhidapi-dev libblkid-dev
  # tools: plots, network namespaces for link tests
  gnuplot-nox iproute2 util-linux
  # the virtual cabinet panel's screen frames; the Debian package (dpkg-shlibdeps, file)
  libx11-dev dpkg-dev file
  # the Debian packages (debian/): debhelper builds them, help2man writes the programs' man
  # pages, bash-completion installs the tools' completions, lintian checks the result
  debhelper fakeroot help2man bash-completion lintian
  systemd   # systemd-sysusers and systemd-tmpfiles for the package, systemd-analyze for its units
  # the game SDK's API reference (HTML and man pages from the public headers)
  doxygen
  # KrvUpdate checks an update's signature with gpgv; its tests make keys and signatures with gpg
  gpgv gnupg
  # fleet view: the exporter's HTTP server and text format; Prometheus and promtool for its tests
  libmicrohttpd-dev prometheus-cpp-dev prometheus
)
if [ "$docs" -eq 1 ]; then
  # the fleet graph's screenshot: Prometheus's graph page taken by headless chromium
  packages+=(chromium)
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

# One query for all of them (the development cabinet's run command starts with this).
# (dpkg-query fails when a package is unknown, and still lists the others.)
installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }')"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
