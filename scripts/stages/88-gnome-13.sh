#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The gnome stage's checks on Debian 13, the current stable release: the same scenario
# (tests/vm/scenarios/gnome), the same program (build/quorvik, built on Debian 12), in a Debian 13
# system under qemu (GNOME 48: mutter and gnome-shell). Its kernel and root
# live in build-vm/kernel-13 and build-vm-gnome-13.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/vm/run-stage.sh gnome 13
