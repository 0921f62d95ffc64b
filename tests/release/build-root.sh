#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Makes a Debian root to build and test Quorvik in, as on a user's machine of that release, into
# DIR/root, once: mmdebstrap --variant=minbase (a minimal Debian, as the README's commands
# assume) with what the build, the Debian package, the native test stages, the package's file
# checks and the Windows download need installed by the project's own scripts/install-deps.sh
# inside it, so that the lists' names are proven against that release's archive. Later runs reuse
# the root while this script and the package lists are the same (DIR/root.stamp). Needs root
# rights (mmdebstrap, chroot): uses sudo otherwise.
#
# Usage: build-root.sh DIR RELEASE [LIST...]
#   RELEASE: trixie for Debian 13, or bookworm for Debian 12; LIST: the lists of scripts/packages
#   to install (by default those of the debian-13 stage: build deb test test-package test-windows)
set -euo pipefail
dir=$1 release=$2
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(build deb test test-package test-windows)
# One at a time: the stage and the background preparation may ask at once.
mkdir -p "$dir"
exec 9> "$dir/.lock"
flock 9

source "$top/tests/vm/root-lib.sh" # the archive of the machine's apt sources, words, sudo
source "$here/lib.sh"
stamp=$( (echo "$release ${lists[*]}"; cat "$0" "$here/lib.sh" "$top/scripts/install-deps.sh";
          for list in "${lists[@]}"; do cat "$top/scripts/packages/$list.txt"; done) | sha256sum | cut -c1-16)
if [ -f "$dir/root.stamp" ] && [ "$(cat "$dir/root.stamp")" = "$stamp" ]; then
  echo "release build-root: the $release root in $dir/root is up to date"
  exit 0
fi

start=$SECONDS
rm -f "$dir/root.stamp"
"${sudo[@]}" rm -rf "$dir/root" "$dir/root.new"
echo "release build-root: mmdebstrap ($release, minbase)"
"${sudo[@]}" mmdebstrap --quiet --mode=root --variant=minbase --dpkgopt=force-unsafe-io \
  "$release" "$dir/root.new" "$mirror"
echo "release build-root: mmdebstrap took $((SECONDS - start)) s"
# The project's own installer, with its lists, as the README's commands run it.
"${sudo[@]}" mkdir -p "$dir/root.new/opt/deps/scripts"
"${sudo[@]}" cp -r "$top/scripts/install-deps.sh" "$top/scripts/packages" "$dir/root.new/opt/deps/scripts/"
release_in_root "$dir/root.new" /opt/deps scripts/install-deps.sh "${lists[@]}"
"${sudo[@]}" rm -rf "$dir/root.new/opt/deps" "$dir/root.new/var/cache/apt/archives"/*.deb
"${sudo[@]}" mv "$dir/root.new" "$dir/root"
echo "$stamp" > "$dir/root.stamp"
echo "release build-root: the $release root is ready in $dir/root ($("${sudo[@]}" du -sh "$dir/root" | cut -f1), $((SECONDS - start)) s)"
