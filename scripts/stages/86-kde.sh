#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# KDE Plasma: the unmodified build/quorvik typing into kwin_wayland in the test VM of the wayland
# stage (tests/vm), with a root of its own (build-vm-kde: tests/vm/kde-packages.txt besides the
# wayland stage's packages), and the user service started by the plug in a Plasma session.
# scripts/test.sh makes the root in the background from its start; alone, this stage makes it
# beside its builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/vm/run-stage.sh kde
