#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# One of the package stage's chroot checks on the package that package-files.sh built inside a
# release's root (DEBS: its build-deb, with the package and the newer build of it), in copies of
# a plain root of that release (BASE_ROOT), from outside: "lifecycle" (install, remove, purge) or
# "maintainer-scripts" (install, upgrade, remove, purge on systems of different kinds).
# Usage: package-chroot.sh lifecycle|maintainer-scripts DEBS BASE_ROOT WORK_DIR
set -euo pipefail
check=$1 debs=$2 base=$3 work=$4
here="$(cd "$(dirname "$0")" && pwd)"
deb= next=
for candidate in "$debs"/quorvik_*.deb; do
  case "$candidate" in
  *+1_*.deb) next=$candidate ;;
  *) deb=$candidate ;;
  esac
done
[ -n "$deb" ] && [ -n "$next" ] || { echo "package-chroot: no package and newer build in $debs" >&2; exit 1; }
echo "package-chroot: $(basename "$deb") (and $(basename "$next")) in copies of $base"
case "$check" in
lifecycle) exec bash "$here/../package/chroot-lifecycle.sh" "$deb" "$base" "$work" ;;
maintainer-scripts) exec bash "$here/../package/chroot-maintainer-scripts.sh" "$deb" "$next" "$base" "$work" ;;
*) echo "package-chroot: unknown check $check" >&2; exit 2 ;;
esac
