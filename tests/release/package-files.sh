#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Run inside the project's tree: builds the Debian package with scripts/build-deb.sh and runs the
# package stage's checks of its own files on it (tests/package with no VM: contents, udev rules,
# user unit, manual page, lintian, licence, AppStream, REUSE, the install from source), with this
# release's lintian and appstreamcli. (The package's install, removal and purge, and its
# maintainer scripts, are checked from outside, in a plain root of the release: tests/release.)
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh deb test-package
scripts/build-deb.sh
deb="$(ls "$PWD"/build-deb/quorvik_*.deb)"
echo "package files: $deb ($(dpkg-deb -f "$deb" Depends))"
# and a newer build of the same program, for the upgrade in the checks of the maintainer scripts
scripts/build-deb.sh --again-as "$(dpkg-deb -f "$deb" Version)+1"
cmake -S tests/package -B build-pkg/files -DQUORVIK_DEB="$deb" >/dev/null
cd build-pkg/files
ctest --output-on-failure -j"$(nproc)" --timeout 600
