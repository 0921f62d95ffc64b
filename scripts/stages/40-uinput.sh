#!/usr/bin/env bash
# The uinput backend in a real kernel: Debian's own kernel booted under qemu (software
# emulation), the program's code with its Linux input layer typing into a virtual device, and a
# recorder reading that device's event node. The first run downloads the kernel package into
# build-uinput/ (apt-get download); later runs reuse it.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-uinput -DQUORVIK_QEMU_TESTS=ON
cmake --build build-uinput -j"$(nproc)" --target quorvik_guest evdev_recorder
cd build-uinput
ctest -V --timeout 900
