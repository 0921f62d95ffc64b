#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The Debian package, built on Debian 12 (this machine's release) by scripts/build-deb.sh as in the
# package stage, on Debian 13: installed, removed and purged in a Debian 13 root through chroot
# (apt-get install ./quorvik_*.deb resolves its dependencies there), its maintainer scripts, and
# the package at work in a Debian 13 system under qemu, the package stage's scenario: installed
# while a user is logged in at the seat, started on plug, typing on tty1, restarted, stopped on
# unplug, masked, upgraded while it runs, removed and purged. Checks of the package's own files
# do not depend on the release: the package stage makes them. The kernel and root are the
# wayland-13 stage's (build-vm/kernel-13, build-vm-13).
set -euo pipefail
exec "$(dirname "$0")/80-package.sh" 13
