#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# One VM stage (wayland, gnome or kde; scripts/stages/): makes the VM's kernel and the scenario's
# root in the background (tests/vm/prepare.sh) while the program and the VM's helpers are built,
# then runs the scenario's tests through ctest (tests/vm/CMakeLists.txt, label SCENARIO).
#
# Usage (from the project's root): tests/vm/run-stage.sh wayland|gnome|kde [13]
#   (13: on Debian 13, in the roots build-vm-13 and build-vm-DESKTOP-13, ctest label SCENARIO-13)
set -euo pipefail
scenario=$1 release=${2:-}
root="$(pwd)"
dir=build-vm
desktop=
label=$scenario
[ "$scenario" = wayland ] || { dir=build-vm-$scenario; desktop=$scenario; }
[ "$release" != 13 ] || { dir=$dir-13; label=$scenario-13; }

source tests/vm/prepare.sh
source tests/release/lib.sh # (release_is_machines)
vm_prepare_start "$dir" "$dir/prepare.log" "$desktop" "$release"

program="$root/build/quorvik" tool=
if [ "$release" != 13 ] && ! release_is_machines bookworm; then
  # A Debian 12 guest on a machine of a newer release: what is built here would not start there.
  tests/release/build-programs-in.sh build-release-12 bookworm build-release-12/programs
  program="$root/build-release-12/programs/quorvik" tool="$root/build-release-12/programs/quorvik-vm-tool"
else
  cmake -S . -B build
  cmake --build build -j2 --target quorvik quorvik-opener
fi
cmake -S . -B build-vm/cmake -DQUORVIK_VM_TESTS=ON -DQUORVIK_VM_PROGRAM="$program" -DQUORVIK_VM_TOOL_PROGRAM="$tool" \
  -DQUORVIK_VM_DIR="$root/build-vm"
cmake --build build-vm/cmake -j2 --target quorvik-vm-tool vm_printable_tokens vm_device_keys
vm_prepare_wait "$dir/prepare.log"
echo "$label: the VM's kernel and root ready at ${SECONDS}s"

cd build-vm/cmake
ctest -V -L "^$label\$" --timeout 900
