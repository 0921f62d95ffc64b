#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The program as a Linux user runs it: the unmodified build/quorvik in a real Debian 12 system
# under qemu (systemd, udev, logind, a user logged in on tty1), reading an emulated calculator
# that is a real USB device there (dummy_hcd and a FunctionFS gadget) through Debian's libusb,
# and typing through /dev/uinput into the shell on tty1 and into Wayland compositors (sway, cage,
# weston) that read the device with libinput. Everything lives in build-vm/: Debian's kernel
# package (apt-get download) and the VM's root (mmdebstrap) are made once and reused.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/vm/run-stage.sh wayland
