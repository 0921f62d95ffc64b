#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The Debian package, built on Debian 12 (this machine's release) by scripts/build-deb.sh as in the
# package stage, on Debian 13: installed, removed and purged in a Debian 13 root through chroot
# (apt-get install ./quorvik_*.deb resolves its dependencies there), its maintainer scripts, and
# the package at work in a Debian 13 system under qemu, the package stage's scenario: installed
# while a user is logged in at the seat, started on plug, typing on tty1, restarted, stopped on
# unplug, masked, upgraded while it runs, removed and purged. Checks of the package's own files
# do not depend on the release: the package stage makes them. The kernel and root are the
# wayland-13 stage's (build-vm/kernel-13, build-vm-13).
set -euo pipefail
cd "$(dirname "$0")/../.."
top="$(pwd)"

source tests/vm/prepare.sh
vm_prepare_start build-vm-13 build-pkg/vm-prepare-13.log "" 13

scripts/build-deb.sh
deb="$(ls "$top"/build-deb/quorvik_*.deb | grep -v '+')"
next_version="$(dpkg-deb -f "$deb" Version)+1"
scripts/build-deb.sh --again-as "$next_version"
deb_next="$(ls "$top"/build-deb/quorvik_"$next_version"_*.deb)"
echo "package-13: $deb and $deb_next built at ${SECONDS}s"

cmake -S . -B build-vm/cmake -DQUORVIK_VM_TESTS=ON >/dev/null
cmake --build build-vm/cmake -j2 --target quorvik-vm-tool
vm_prepare_wait build-pkg/vm-prepare-13.log
echo "package-13: the VM's kernel and root ready at ${SECONDS}s"

cmake -S tests/package -B build-pkg/checks-13 -DQUORVIK_DEB="$deb" -DQUORVIK_DEB_NEXT="$deb_next" \
  -DQUORVIK_VM_TOOL="$top/build-vm/cmake/tests/vm/quorvik-vm-tool" -DQUORVIK_VM_DIR="$top/build-vm-13" \
  -DQUORVIK_VM_RELEASE=trixie
cd build-pkg/checks-13
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 600 || status=$?
if [ -f vm/serial.txt ]; then
  echo "package-13: the checks in the VM (build-pkg/checks-13/vm/serial.txt):"
  grep -a -E '^(CHECK|NOTE) ' vm/serial.txt || true
fi
echo "package-13: done at ${SECONDS}s"
exit "$status"
