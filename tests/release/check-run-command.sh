#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The README's run command (./scripts/run.sh) in a Debian root as a newcomer runs it on a machine
# with no calculator: it builds without a compiler warning, prints the banner and the not-found
# message, and ends with status 1.
# Usage: check-run-command.sh ROOT LOG
set -uo pipefail
root=$1 log=$2
here="$(dirname "$0")"
"$here/in-root.sh" "$root" "$log" ./scripts/run.sh
status=$?
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$status" -eq 1 ] || fail "./scripts/run.sh ended with status $status, not 1"
grep -qx 'fx-9860 not found! Check the USB port and Add-in status.' "$log" || fail "no not-found message"
grep -qx 'Quorvik v0.1' "$log" || fail "no banner"
! grep -E 'warning:' "$log" || fail "the build printed warnings (above)"
echo "run command: built, the banner and the not-found message, status 1" | tee -a "$log"
