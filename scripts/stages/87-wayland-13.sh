#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The wayland stage's checks on Debian 13, the current stable release: the same scenario
# (tests/vm/scenarios/wayland), the same program (build/quorvik, built on Debian 12), in a
# Debian 13 system under qemu: kernel 6.12, systemd 257, sway 1.10, cage 0.2, weston 14. Its
# kernel and root live in build-vm/kernel-13 and build-vm-13.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/vm/run-stage.sh wayland 13
