#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Runs COMMAND in the project's copy inside a Debian root made by build-root.sh (ROOT/src/quorvik,
# with ../shared beside it: put there by the stage), as root, with no standard input, and keeps
# what it printed in LOG as well.
# Usage: in-root.sh ROOT LOG COMMAND...
set -uo pipefail
root=$1 log=$2
shift 2
source "$(dirname "$0")/lib.sh"
mkdir -p "$(dirname "$log")"
release_in_root "$root" /src/quorvik "$@" 2>&1 | tee "$log"
exit "${PIPESTATUS[0]}"
