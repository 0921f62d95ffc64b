#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Builds the Debian package build-deb/quorvik_<version>_<arch>.deb with debhelper (debian/), after
# installing what that needs (with sudo unless root). dpkg-buildpackage builds inside the source
# tree and writes the package beside it, so it runs on a copy of the tree in build-deb/src.
#
#   scripts/build-deb.sh --again-as VERSION
# builds the last build's package once more as a newer VERSION, for the package stage's upgrade
# checks: the same program (the compiled tree in build-deb/src is reused, nothing is compiled
# again) with a changelog entry for VERSION on top of that copy's debian/changelog, into
# build-deb/quorvik_VERSION_<arch>.deb beside the first one.
#
#   scripts/build-deb.sh --unchanged
# succeeds when build-deb/ holds the packages of a finished build of this very tree (the files
# that the build copies, their names, modes and contents), so that a later check may use them as
# they are instead of building them again.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
out="$root/build-deb"

# The tree that the build copies: all but Git's data and the build trees (one list, for the copy
# and for its hash).
left_out=(.git build 'build-*' 'obj-*' Testing)
excluded=() pruned=()
for path in "${left_out[@]}"; do
  excluded+=(--exclude="./$path")
  pruned+=(${pruned[@]:+-o} -path "./$path")
done
# Its hash: the names, modes and contents of its files (not their times, nor the directories',
# which change whenever a build tree is made beside them).
tree_hash() {
  local list
  list="$(mktemp)"
  find . \( "${pruned[@]}" \) -prune -o ! -type d -print0 | LC_ALL=C sort -z > "$list"
  { xargs -0 -r stat -c '%A %n' < "$list"; xargs -0 -r sha256sum < "$list"; } | sha256sum | cut -d' ' -f1
  rm -f "$list"
}

if [ "${1:-}" = --unchanged ]; then
  [ -s "$out/tree.sha256" ] && [ "$(cat "$out/tree.sha256")" = "$(tree_hash)" ]
  exit
fi

if [ "${1:-}" = --again-as ]; then
  version="${2:?usage: scripts/build-deb.sh --again-as VERSION}"
  cd "$out/src" 2>/dev/null && [ -f debian/debhelper-build-stamp ] ||
    { echo "build-deb: no finished build in $out/src to build again: run scripts/build-deb.sh first" >&2; exit 1; }
  last="$(dpkg-parsechangelog -S Version)"
  dpkg --compare-versions "$version" gt "$last" ||
    { echo "build-deb: $version is not newer than the last build's $last" >&2; exit 1; }
  # The entry keeps the last one's date, from which the build takes its timestamps.
  { printf '%s (%s) unstable; urgency=medium\n\n  * The program of %s, built again as a newer version.\n\n -- %s  %s\n\n' \
      "$(dpkg-parsechangelog -S Source)" "$version" "$last" "$(dpkg-parsechangelog -S Maintainer)" \
      "$(dpkg-parsechangelog -S Date)"
    cat debian/changelog; } >debian/changelog.new
  mv debian/changelog.new debian/changelog
  dpkg-buildpackage --build=binary --no-sign --no-pre-clean -j"$(nproc)"
  echo "build-deb: $out/$(cd "$out" && ls quorvik_"$version"_*.deb)"
  exit 0
fi

scripts/install-deps.sh build deb

rm -rf "$out"
mkdir -p "$out/src"
tree="$(tree_hash)"
tar -c "${excluded[@]}" . | tar -x -C "$out/src"

cd "$out/src"
dpkg-buildpackage --build=binary --no-sign -j"$(nproc)"

cd "$out"
deb="$(ls quorvik_*.deb)"
echo "$tree" > tree.sha256
echo "build-deb: $out/$deb"
