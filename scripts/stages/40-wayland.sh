#!/usr/bin/env bash
# The program as a Linux user runs it: the unmodified build/quorvik in a real Debian 12 system
# under qemu (systemd, udev, logind, a user logged in on tty1), reading an emulated calculator
# that is a real USB device there (dummy_hcd and a FunctionFS gadget) through Debian's libusb,
# and typing through /dev/uinput into the shell on tty1 and into Wayland compositors (sway, cage,
# weston) that read the device with libinput. Everything lives in build-vm/: Debian's kernel
# package (apt-get download) and the VM's root (mmdebstrap) are made once and reused.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
# The kernel and the VM's root take longest: they are made beside the builds.
source tests/vm/prepare.sh
vm_prepare_start build-vm build-vm/prepare.log

cmake -S . -B build
cmake --build build -j2 --target quorvik
cmake -S . -B build-vm/cmake -DQUORVIK_VM_TESTS=ON -DQUORVIK_VM_PROGRAM="$root/build/quorvik" -DQUORVIK_VM_DIR="$root/build-vm"
cmake --build build-vm/cmake -j2 --target quorvik-vm-tool vm_printable_tokens vm_device_keys
vm_prepare_wait build-vm/prepare.log

cd build-vm/cmake
ctest -V --timeout 900
