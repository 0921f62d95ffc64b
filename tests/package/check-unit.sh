#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The systemd user unit of the package: its ExecStart runs the packaged program, and
# systemd-analyze --user verify finds nothing to say about an instance named as udev names it
# (the escaped sysfs path of the calculator's USB device).
# Usage: check-unit.sh PACKAGE.deb
source "$(dirname "$0")/lib.sh"
deb="$1"
unpack_package "$deb"
unit="$pkg/usr/lib/systemd/user/quorvik@.service"
[ -f "$unit" ] || fail "no usr/lib/systemd/user/quorvik@.service in the package"

# ExecStart checks the access to the calculator, then execs the program.
program="$(sed -n 's/^ExecStart=.*exec \(\/[^ '"'"']*\).*/\1/p' "$unit")"
[ -n "$program" ] || fail "ExecStart does not exec a program"
[ -x "$pkg$program" ] || fail "ExecStart runs $program, which is not a program of the package"
echo "ExecStart runs $program: in the package"

# systemd-analyze looks for the program on this machine, where the package is not installed: the
# copy it checks runs the program from the unpacked package instead.
mkdir -m 700 "$tmp/run" "$tmp/units"
# (a path without ":": systemd-analyze 252 cannot read a unit file whose name has one)
instance='quorvik@sys-devices-platform-dummy_hcd.0-usb1-1\x2d1.service'
sed "s#$program#$pkg$program#g" "$unit" >"$tmp/units/$instance"
status=0
XDG_RUNTIME_DIR="$tmp/run" systemd-analyze --user --man=no verify "$tmp/units/$instance" >"$tmp/out" 2>&1 || status=$?
cat "$tmp/out"
[ "$status" -eq 0 ] && [ ! -s "$tmp/out" ] || fail "systemd-analyze --user verify: exit status $status, output above"
echo "systemd-analyze --user verify $instance: no findings"
