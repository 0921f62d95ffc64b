#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Builds the program, its opener of /dev/uinput, the test VM's helper (quorvik-vm-tool) and its
# LD_PRELOAD library (libquorvik-vm-preload.so) inside a minimal root of RELEASE
# (build-root.sh DIR RELEASE, the root that build-deb-in.sh uses too), from a copy of this tree,
# and puts them into OUT: for a VM of that release on a machine of another release, since all of them
# are linked dynamically against the libraries of the release they are built on (Debian 13's C
# library and libstdc++ are newer than Debian 12's, and what is built there does not start on
# Debian 12).
# Usage: build-programs-in.sh DIR RELEASE OUT
set -euo pipefail
dir=$1 release=$2 out=$3
cd "$(dirname "$0")/../.."
source tests/release/lib.sh
release_root_with_tree "$dir" "$release" build deb
root=$release_root
release_in_root "$root" /src/quorvik bash -c \
  'cmake -S . -B build-vm/cmake -DQUORVIK_VM_TESTS=ON >/dev/null &&
   cmake --build build-vm/cmake -j"$(nproc)" --target quorvik quorvik-opener quorvik-vm-tool quorvik-vm-preload'
mkdir -p "$out"
cp "$root/src/quorvik/build-vm/cmake/quorvik" "$root/src/quorvik/build-vm/cmake/quorvik-opener" \
  "$root/src/quorvik/build-vm/cmake/tests/vm/quorvik-vm-tool" "$root/src/quorvik/build-vm/cmake/tests/vm/libquorvik-vm-preload.so" "$out/"
echo "build-programs-in: $out/quorvik, quorvik-opener, quorvik-vm-tool and libquorvik-vm-preload.so, built in a $release root"
