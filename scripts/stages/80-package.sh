#!/usr/bin/env bash
# The Debian package: built by scripts/build-deb.sh (build-deb/), then checked through ctest
# (tests/package/, in build-pkg/checks): its files and their places, the udev rules' order, the
# systemd user unit, the manual page and its generator, lintian, and install, remove and purge in
# a fresh Debian 12 root. That root (debootstrap --variant=minbase, with udev and the package's
# dependencies, in build-pkg/debian-root) is made once and reused while those stay the same.
# debootstrap and chroot need root: sudo is used when not root.
set -euo pipefail
cd "$(dirname "$0")/../.."
top="$(pwd)"
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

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
# package states them.
include="udev,$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/[[:space:]]//g')"
base="$top/build-pkg/debian-root"
stamp="bookworm minbase $include $mirror"
mkdir -p build-pkg
if [ ! -f "$base.stamp" ] || [ "$(cat "$base.stamp")" != "$stamp" ]; then
  as_root rm -rf "$base" "$base.stamp"
  echo "package: debootstrap --variant=minbase --include=$include bookworm $mirror"
  if ! as_root debootstrap --variant=minbase --include="$include" bookworm "$base" "$mirror" \
       >build-pkg/debootstrap.log 2>&1; then
    tail -n 30 build-pkg/debootstrap.log
    echo "package: debootstrap failed (build-pkg/debootstrap.log)"
    exit 1
  fi
  echo "$stamp" >"$base.stamp"
fi
echo "package: Debian root ready at ${SECONDS}s"

cmake -S tests/package -B build-pkg/checks -DQUORVIK_DEB="$deb" -DQUORVIK_DEBIAN_ROOT="$base"
cd build-pkg/checks
ctest --output-on-failure -j"$(nproc)" --timeout 600
