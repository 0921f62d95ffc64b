#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The Debian package: built by scripts/build-deb.sh (build-deb/; on a machine of another release
# than Debian 12, in a minimal Debian 12 root: tests/release/build-deb-in.sh), then checked through ctest
# (tests/package/, in build-pkg/checks): its files and their places, the udev rules' order, the
# systemd user unit, the manual page and its generator, lintian, install, remove and purge in a
# Debian 12 root through chroot, and the package at work in a real Debian 12 system under qemu
# (the test VM of tests/vm): installed while a user is logged in at the seat, started on plug,
# restarted, stopped on unplug, masked, upgraded while it runs (to a newer build of the same
# program: build-deb.sh --again-as, which reuses the first build), removed.
# One Debian root serves both: the VM's (build-vm/root, mmdebstrap --variant=minbase with udev,
# systemd and the libraries the program links), made once beside the builds and shared with the
# wayland stage; the chroot checks work on copies of it. (A root of its own for the chroot took
# 35-95 s more here, too much for the stage's budget.)
# mmdebstrap, chroot and the VM's image need root: sudo is used when not root.
# With the argument 13 (scripts/stages/90-package-13.sh) the same package, built on Debian 12, is
# checked on Debian 13 instead: the chroot checks and the VM scenario in Debian 13's root
# (build-vm-13, the wayland-13 stage's), without the checks of the package's own files, which do
# not depend on the release.

set -euo pipefail
cd "$(dirname "$0")/../.."
top="$(pwd)"
stage=package vm=build-vm checks=build-pkg/checks release=bookworm
[ "${1:-}" != 13 ] || { stage=package-13 vm=build-vm-13 checks=build-pkg/checks-13 release=trixie; }

# The VM's kernel and root take longest: they are made beside the rest.
source tests/vm/prepare.sh
source tests/release/lib.sh # (release_is_machines)
vm_prepare_start "$vm" "build-pkg/vm-prepare-$release.log" "" "${1:-}"

# The packages: on Debian 13 those that the package stage built from this same tree, when they
# are there (the same build: it runs on Debian 12 in both stages); else built here.
deb= deb_next=
if [ "$stage" = package-13 ] && scripts/build-deb.sh --unchanged; then
  for candidate in "$top"/build-deb/quorvik_*.deb; do
    next="$(ls "$top"/build-deb/quorvik_"$(dpkg-deb -f "$candidate" Version)"+1_*.deb 2>/dev/null)" || continue
    deb=$candidate deb_next=$next
  done
  [ -z "$deb" ] || echo "$stage: $deb and $deb_next, built from this tree by the package stage, reused"
fi
if [ -z "$deb" ] && [ "$stage" = package ] && ! release_is_machines bookworm; then
  # On another release (Debian 13) a package depends on that release's libraries (libglib2.0-0t64,
  # libstdc++6 13 and later) and does not install on Debian 12: it is built in a minimal Debian 12
  # root, as for a release that serves Debian 12 and 13.
  tests/release/build-deb-in.sh build-release-12 bookworm
  deb="$(ls "$top"/build-deb/quorvik_*.deb | grep -v '+1_')"
  deb_next="$(ls "$top"/build-deb/quorvik_*+1_*.deb)"
  echo "$stage: $deb and $deb_next built in a Debian 12 root at ${SECONDS}s"
elif [ -z "$deb" ]; then
  scripts/build-deb.sh
  deb="$(ls "$top"/build-deb/quorvik_*.deb)"
  echo "$stage: $deb built at ${SECONDS}s"
  next_version="$(dpkg-deb -f "$deb" Version)+1"
  scripts/build-deb.sh --again-as "$next_version"
  deb_next="$(ls "$top"/build-deb/quorvik_"$next_version"_*.deb)"
  echo "$stage: $deb_next, the newer build for the upgrade, built at ${SECONDS}s"
fi

# The VM's helper (tests/vm/vm_tool.cpp), in the wayland stage's build tree.
# Today's package, before the opener of /dev/uinput, for the upgrade from it: built, once, from the
# commit before the one that added the opener (src/opener/opener.c), whose uinput rule tags
# uaccess; on another release than Debian 12, in a Debian 12 root as the package is.
today_commit=
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  added="$(git log --diff-filter=A --format=%H -- src/opener/opener.c | tail -n 1)"
  [ -z "$added" ] || today_commit="$(git rev-parse -q --verify "$added^{commit}^" 2>/dev/null || true)"
fi
today_dir="$top/build-pkg/today"
deb_today=
if [ -z "$today_commit" ]; then
  echo "$stage: this tree has no history before the opener of /dev/uinput (no Git, or a shallow clone): the upgrade from today's package is not checked"
else
  if [ "$(cat "$today_dir/commit" 2>/dev/null)" != "$today_commit" ] || ! ls "$today_dir"/today-quorvik_*.deb >/dev/null 2>&1; then
    rm -rf "$today_dir"
    mkdir -p "$today_dir/src"
    git archive "$today_commit" | tar -x -C "$today_dir/src"
    # (elsewhere than on Debian 12 by this tree's own script, in the stage's Debian 12 root)
    if release_is_machines bookworm; then today_build=(scripts/build-deb.sh)
    else today_build=("$top/tests/release/build-deb-in.sh" "$top/build-release-12" bookworm "$today_dir/src"); fi
    (cd "$today_dir/src" && "${today_build[@]}" >"$today_dir/build.log" 2>&1) ||
      { tail -n 30 "$today_dir/build.log"; echo "$stage: today's package ($today_commit) did not build" >&2; exit 1; }
    built="$(ls "$today_dir"/src/build-deb/quorvik_*.deb | grep -v '+1_')"
    cp "$built" "$today_dir/today-$(basename "$built")"
    echo "$today_commit" >"$today_dir/commit"
    echo "$stage: today's package, from $today_commit, built at ${SECONDS}s"
  fi
  deb_today="$(ls "$today_dir"/today-quorvik_*.deb)"
fi

tool="$top/build-vm/cmake/tests/vm/quorvik-vm-tool" preload="$top/build-vm/cmake/tests/vm/libquorvik-vm-preload.so"
if [ "$stage" = package ] && ! release_is_machines bookworm; then
  # (built in the Debian 12 root, as the package: what is built here would not start in Debian 12)
  tests/release/build-programs-in.sh build-release-12 bookworm build-release-12/programs
  tool="$top/build-release-12/programs/quorvik-vm-tool" preload="$top/build-release-12/programs/libquorvik-vm-preload.so"
else
  cmake -S . -B build-vm/cmake -DQUORVIK_VM_TESTS=ON >/dev/null
  cmake --build build-vm/cmake -j2 --target quorvik-vm-tool quorvik-vm-preload
fi
vm_prepare_wait "build-pkg/vm-prepare-$release.log"
echo "$stage: the VM's kernel and root ready at ${SECONDS}s"

cmake -S tests/package -B "$checks" -DQUORVIK_DEB="$deb" -DQUORVIK_DEB_NEXT="$deb_next" -DQUORVIK_DEB_TODAY="$deb_today" \
  -DQUORVIK_VM_TOOL="$tool" -DQUORVIK_VM_PRELOAD="$preload" -DQUORVIK_VM_DIR="$top/$vm" \
  -DQUORVIK_VM_RELEASE="$release"
cd "$checks"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 600 || status=$?
# What the VM showed, check by check, and its figures (plug to first key, restarts, times).
if [ -f vm/serial.txt ]; then
  echo "$stage: the checks in the VM ($checks/vm/serial.txt):"
  grep -a -E '^(CHECK|NOTE) ' vm/serial.txt || true
fi
echo "$stage: done at ${SECONDS}s"
exit "$status"
