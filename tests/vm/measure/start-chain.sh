#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# ONE-OFF MEASUREMENT TOOL, not a test stage: nothing in scripts/ or CMake runs it, and CI must
# not. It made the start figures of the opener in docs/testing.md.
#
# Times the user service's way from its start to the program (start-chain/run) in the test VM of
# a stage, with a desktop running: the former shell before the program against quorvik (the
# opener of BUILD) before it, the program's place taken by a stand-in.
#
# Usage (from the project's root, after a run of the stage, whose root it boots):
#   tests/vm/measure/start-chain.sh ROOT-DIR none|gnome-shell|kwin WORK-DIR BUILD VM-TOOL [ROUNDS]
#   ROOT-DIR  a stage's VM directory (build-vm, build-vm-gnome, build-vm-kde)
#   BUILD     the build directory with quorvik-opener
#   VM-TOOL   quorvik-vm-tool (build-vm/cmake/tests/vm/quorvik-vm-tool)
set -euo pipefail
root=$1 desktop=$2 work=$3 build=$4 tool=$5 rounds=${6:-40}
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$work/files"
cc -O2 -o "$work/files/quorvik" "$here/start-chain/stub.c"
cp "$here/start-chain/run" "$work/files/run"
echo "$desktop" > "$work/files/desktop"
echo "$rounds" > "$work/files/rounds"
rm -rf "$work/scenario" && mkdir -p "$work/scenario"
cp "$work/files/run" "$work/files/desktop" "$work/files/rounds" "$work/scenario/"
memory=1536 args=
[ "$desktop" = none ] || { memory=3072; args="-global VGA.xres=640 -global VGA.yres=480"; }
QUORVIK_VM_MEMORY=$memory QUORVIK_VM_QEMU_ARGS="$args" QUORVIK_VM_TIMEOUT=900 \
  "$here/../run-scenario.sh" "$root" "$work/scenario" "$work/vm" "$work/files/quorvik" "$build/quorvik-opener" "$tool" \
  "$here/../../../systemd/quorvik-sysusers.conf" "$here/../../../udev/70-quorvik-calculator.rules" \
  "$here/../../../udev/70-quorvik-uinput.rules"
