#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Debian 13 as the build machine: inside a minimal Debian 13 root (tests/release/build-root.sh,
# build-release-13, made in the background by scripts/test.sh, with what scripts/install-deps.sh
# installs there) that holds a copy of this tree with ../shared beside it, as a newcomer's clone:
# the README's run command (the not-found message, status 1), the unit and system stages, the
# Debian package built there through the package stage's checks of its files with Debian 13's
# lintian and appstreamcli and through its chroot checks in a plain Debian 13 root (the test VM's,
# build-vm-13, as package-13 has it), and the Windows download built there with the windows stage's tests
# under Debian 13's wine. Through ctest (tests/release, in build-release/checks-13); each part's
# own output is kept in build-release/checks-13/logs. Needs root rights: sudo is used otherwise.
set -euo pipefail
cd "$(dirname "$0")/../.."
top="$(pwd)"
dir=build-release-13
source tests/release/lib.sh

tests/release/build-root.sh "$dir" trixie
root="$top/$dir/root"
# The plain Debian 13 root that the package's chroot checks copy: the test VM's, as in package-13.
mkdir -p build-release
source tests/vm/prepare.sh
vm_make build-vm-13 "" 13 >build-release/vm-root-13.log 2>&1 || { cat build-release/vm-root-13.log; exit 1; }
echo "debian-13: the Debian 13 roots ready at ${SECONDS}s"

release_copy_tree "$root"

checks=build-release/checks-13
rm -rf "$checks"
cmake -S tests/release -B "$checks" -DQUORVIK_RELEASE_ROOT="$root" -DQUORVIK_RELEASE_NAME=debian-13 \
  -DQUORVIK_RELEASE_DEBIAN_ROOT="$top/build-vm-13/root" >/dev/null
cd "$checks"
status=0
ctest --output-on-failure --timeout 1200 || status=$?
# (their lines say "passed" alone: the summary of scripts/test.sh takes ctest's own line above)
echo "debian-13: what each part gave inside the root:"
for log in logs/*.log; do
  echo "  $(basename "$log" .log): $(grep -E 'tests passed|^run command:|^lintian [0-9]|^windows: built' "$log" | paste -sd ';' | sed 's/;/; /g; s/tests passed/passed/g')"
done
echo "debian-13: done at ${SECONDS}s"
exit "$status"
