#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# GNOME, the desktop of Debian and Ubuntu: the unmodified build/quorvik typing into mutter and
# gnome-shell in the test VM of the wayland stage (tests/vm), with a root of its own
# (build-vm-gnome: tests/vm/gnome-packages.txt besides the wayland stage's packages), and the
# user service started by the plug in a GNOME session. scripts/test.sh makes the root in the
# background from its start; alone, this stage makes it beside its builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/vm/run-stage.sh gnome
