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

# ExecStart runs the packaged quorvik itself, no shell before it (each program started before it
# delays the first key), and tells it the calculator's sysfs directory (%f).
program="$(sed -n 's/^ExecStart=\(\/[^ ]*\)$/\1/p' "$unit")"
[ -n "$program" ] || fail "ExecStart is not a program alone: $(grep '^ExecStart=' "$unit")"
[ -x "$pkg$program" ] || fail "ExecStart runs $program, which is not a program of the package"
grep -qxF 'Environment="QUORVIK_CALCULATOR_SYSFS=%f"' "$unit" || fail "the unit does not tell quorvik the calculator's sysfs directory"
echo "ExecStart runs $program (in the package), told the calculator's sysfs directory"

# The packaged quorvik as the unit starts it, before the program: where the user may not open the
# calculator it ends with status 3, saying nothing (the service is then not started again); the
# unit's other choices are the unit tests'. Told no calculator it goes on to the program, which is
# not installed here.
mkdir -m 755 "$tmp/sysfs"
status=0
out="$(QUORVIK_CALCULATOR_SYSFS="$tmp/sysfs" "$pkg$program" 2>&1)" || status=$?
[ "$status" -eq 3 ] && [ -z "$out" ] || fail "told a device that went away (no busnum): status $status, '$out', not 3 and nothing"
printf '999\n' > "$tmp/sysfs/busnum"
printf '999\n' > "$tmp/sysfs/devnum"
status=0
out="$(QUORVIK_CALCULATOR_SYSFS="$tmp/sysfs" "$pkg$program" 2>&1)" || status=$?
[ "$status" -eq 3 ] && [ -z "$out" ] || fail "told a device without a node: status $status, '$out', not 3 and nothing"
echo "told a device that went away, and one without a node: status 3, nothing said"
status=0
out="$("$pkg$program" 2>&1)" || status=$?
[ "$status" -eq 1 ] && [ "$out" = "quorvik: /usr/libexec/quorvik/quorvik cannot be started (No such file or directory)." ] ||
  fail "told no calculator: status $status, '$out', not the program's start"
echo "told no calculator: it starts the program ($out)"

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
