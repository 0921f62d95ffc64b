#!/usr/bin/env bash
# Builds the Debian package build-deb/quorvik_<version>_<arch>.deb with debhelper (debian/), after
# installing what that needs (with sudo unless root). dpkg-buildpackage builds inside the source
# tree and writes the package beside it, so it runs on a copy of the tree in build-deb/src.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
out="$root/build-deb"

scripts/install-deps.sh build deb

rm -rf "$out"
mkdir -p "$out/src"
tar -c --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='./obj-*' \
  --exclude=./Testing . | tar -x -C "$out/src"

cd "$out/src"
dpkg-buildpackage --build=binary --no-sign -j"$(nproc)"

cd "$out"
deb="$(ls quorvik_*.deb)"
echo "build-deb: $out/$deb"
