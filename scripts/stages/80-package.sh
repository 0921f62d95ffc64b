#!/usr/bin/env bash
# The Debian package: built by scripts/build-deb.sh (build-deb/), then checked through ctest
# (tests/package/, in build-pkg/checks): its files and their places, the udev rules' order, the
# systemd user unit, the manual page and its generator, lintian, install, remove and purge in a
# fresh Debian 12 root through chroot, and the package at work in a real Debian 12 system under
# qemu (the test VM of tests/vm): installed while a user is logged in at the seat, started on
# plug, restarted, stopped on unplug, masked, removed.
# The chroot's root (mmdebstrap --variant=minbase, with udev and the package's dependencies, in
# build-pkg/debian-root) is made once and reused while those stay the same; so are the VM's
# kernel and root (build-vm/, shared with the wayland stage), made beside the builds.
# mmdebstrap, chroot and the VM's image need root: sudo is used when not root.
set -euo pipefail
cd "$(dirname "$0")/../.."
top="$(pwd)"
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The VM's kernel and root take longest: they are made beside the rest, in a process group of
# their own, so that they can be stopped whole.
mkdir -p build-pkg build-vm
setsid bash -c 'tests/vm/fetch-kernel.sh build-vm/kernel && tests/vm/build-root.sh build-vm build-vm/kernel' \
  > build-pkg/vm-prepare.log 2>&1 < /dev/null &
prepare=$!
stop_prepare() { kill -- -"$prepare" 2>/dev/null || true; wait "$prepare" 2>/dev/null || true; }
trap stop_prepare EXIT

scripts/build-deb.sh
deb="$(ls "$top"/build-deb/quorvik_*.deb)"
echo "package: $deb built at ${SECONDS}s"

# The Debian mirror of this machine's apt sources (one-line or deb822 format), else Debian's own.
mirror="$( (cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true) |
  sed 's/\[[^]]*\]//' | awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}')"
if [ -z "$mirror" ]; then
  mirror="$( (cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true) | awk -v RS= '
    /(^|\n)Types:[^\n]*[[:space:]]deb([[:space:]]|$)/ && /(^|\n)Suites:[^\n]*[[:space:]]bookworm([[:space:]]|$)/ {
      if (match($0, /URIs:[[:space:]]*[^[:space:]]+/)) { u = substr($0, RSTART, RLENGTH); sub(/URIs:[[:space:]]*/, "", u); print u; exit } }')"
fi
mirror="${mirror:-http://deb.debian.org/debian}"

# udev installed but not running, as in a chroot or an image being built; the dependencies as the
# package states them. mmdebstrap makes the same minbase root as debootstrap in a third of the
# time (about 35 s against 90-100 s here).
include="udev,$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/[[:space:]]//g')"
base="$top/build-pkg/debian-root"
stamp="bookworm minbase mmdebstrap $include $mirror"
if [ ! -f "$base.stamp" ] || [ "$(cat "$base.stamp")" != "$stamp" ]; then
  as_root rm -rf "$base" "$base.stamp"
  echo "package: mmdebstrap --variant=minbase --include=$include bookworm $mirror"
  if ! as_root mmdebstrap --mode=root --variant=minbase --include="$include" bookworm "$base" "$mirror" \
       >build-pkg/mmdebstrap.log 2>&1; then
    tail -n 30 build-pkg/mmdebstrap.log
    echo "package: mmdebstrap failed (build-pkg/mmdebstrap.log)"
    exit 1
  fi
  echo "$stamp" >"$base.stamp"
fi
echo "package: Debian root ready at ${SECONDS}s"

# The VM's helper (tests/vm/vm_tool.cpp), in the wayland stage's build tree.
cmake -S . -B build-vm/cmake -DQUORVIK_VM_TESTS=ON >/dev/null
cmake --build build-vm/cmake -j2 --target quorvik-vm-tool
# (when this failed, ctest's package-vm-kernel and package-vm-root below try again and report why)
wait "$prepare" || true
trap - EXIT
cat build-pkg/vm-prepare.log
echo "package: the VM's kernel and root ready at ${SECONDS}s"

cmake -S tests/package -B build-pkg/checks -DQUORVIK_DEB="$deb" -DQUORVIK_DEBIAN_ROOT="$base" \
  -DQUORVIK_VM_TOOL="$top/build-vm/cmake/tests/vm/quorvik-vm-tool" -DQUORVIK_VM_DIR="$top/build-vm"
cd build-pkg/checks
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 600 || status=$?
# What the VM showed, check by check, and its figures (plug to first key, restarts, times).
if [ -f vm/serial.txt ]; then
  echo "package: the checks in the VM (build-pkg/checks/vm/serial.txt):"
  grep -a -E '^(CHECK|NOTE) ' vm/serial.txt || true
fi
echo "package: done at ${SECONDS}s"
exit "$status"
