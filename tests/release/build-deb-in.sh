#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Builds the Debian package, and a newer build of it for the upgrade checks, as scripts/build-deb.sh
# and its --again-as build them, inside a minimal root of RELEASE (build-root.sh DIR RELEASE, with
# what building the package needs), from a copy of this tree; then puts both, and the hash of the
# tree they were built from, into build-deb/ as build-deb.sh leaves them. For a package that must
# install on a release other than the machine's: a package depends on the versions of the
# libraries of the release it is built on.
# Usage: build-deb-in.sh DIR RELEASE [TREE]   (TREE: another tree to build, e.g. an older commit's
#                                              unpacked by git archive; by default this one)
set -euo pipefail
dir=$1 release=$2
here="$(cd "$(dirname "$0")" && pwd)"
cd "${3:-$here/../..}"
source "$here/lib.sh"
release_root_with_tree "$dir" "$release" build deb
root=$release_root
release_in_root "$root" /src/quorvik bash -c \
  'scripts/build-deb.sh && scripts/build-deb.sh --again-as "$(dpkg-deb -f build-deb/quorvik_*.deb Version)+1"'
rm -rf build-deb
mkdir -p build-deb
cp "$root"/src/quorvik/build-deb/quorvik_*.deb "$root/src/quorvik/build-deb/tree.sha256" build-deb/
echo "build-deb-in: $(cd build-deb && ls quorvik_*.deb | paste -sd ' '), built in a $release root"
