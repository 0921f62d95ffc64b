#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The package's files and their places (dpkg -c: type, mode, owner, path; sizes and dates left
# out) against expected-contents.txt, its version against the CMake project's, and where its
# dependencies come from.
# Usage: check-contents.sh PACKAGE.deb SOURCE_DIR
source "$(dirname "$0")/lib.sh"
deb="$1" src="$2"

expected() { grep -v '^#' "$(dirname "$0")/expected-contents.txt" | sed '/^$/d'; } # without its licence header
if ! diff -u <(expected) <(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}'); then
  fail "the package's files differ from tests/package/expected-contents.txt (- expected, + in the package)"
fi
echo "files: as expected ($(expected | wc -l) entries)"

version="$(dpkg-deb -f "$deb" Version)"
project="$(sed -n 's/^project(quorvik VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
[ -n "$project" ] || fail "no project version in CMakeLists.txt"
[ "$version" = "$project" ] || fail "package version $version, but CMakeLists.txt says $project: update debian/changelog"
echo "version: $version, the project's"

# No dependency is written by hand: debian/control leaves them to dpkg-shlibdeps (the libraries the
# program links) and debhelper. That they suffice is shown by chroot-lifecycle.sh: every library the
# installed program loads comes from a package that they bring.
control_depends="$(awk '/^Package: quorvik$/ {p = 1} p && /^Depends:/ {sub(/^Depends: */, ""); print; exit}' "$src/debian/control")"
[ "$control_depends" = '${shlibs:Depends}, ${misc:Depends}' ] ||
  fail "debian/control's Depends is '$control_depends', not just \${shlibs:Depends}, \${misc:Depends}"
echo "depends: $(dpkg-deb -f "$deb" Depends) (from dpkg-shlibdeps)"
