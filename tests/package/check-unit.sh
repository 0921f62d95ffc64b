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

# The check before the program, run by the unit's own shell as systemd would run it: %f is the
# calculator's sysfs directory, whose busnum and devnum name the node under /dev/bus/usb (here a
# directory of the test's), and the program is a stand-in that says it ran.
mkdir -p "$tmp/start/usb"
chmod 755 "$tmp" "$tmp/start" "$tmp/start/usb"
printf '#!/bin/sh\necho started\n' >"$tmp/start/program"
chmod 755 "$tmp/start/program"
command="$(sed -n "s/^ExecStart=\/bin\/sh -c '\(.*\)'\$/\1/p" "$unit")"
[ -n "$command" ] || fail "ExecStart is not a /bin/sh -c command"
command="${command//%%/@percent@}"
command="${command//%f/$tmp/start/sysfs}"
command="${command//@percent@/%}"
command="${command//\$\$/\$}"
command="${command//\/dev\/bus\/usb\//$tmp/start/usb/}"
command="${command//$program/$tmp/start/program}"
# BUSNUM DEVNUM NODE[:MODE] (made with mode 600 or MODE, "-" for none) USER EXPECTED (started,
# or the status)
start_case() {
  local busnum=$1 devnum=$2 node=${3%:*} mode=600 user=$4 expected=$5 got status=0
  [ "$3" = "${3%:*}" ] || mode=${3#*:}
  rm -rf "$tmp/start/sysfs" "$tmp/start/usb/"*
  mkdir -m 755 "$tmp/start/sysfs"
  [ "$busnum" = - ] || echo "$busnum" >"$tmp/start/sysfs/busnum"
  [ "$devnum" = - ] || echo "$devnum" >"$tmp/start/sysfs/devnum"
  if [ "$node" != - ]; then
    mkdir -m 755 -p "$tmp/start/usb/${node%/*}"
    install -m "$mode" /dev/null "$tmp/start/usb/$node"
  fi
  if [ "$user" = root ]; then
    got="$(/bin/sh -c "$command" 2>/dev/null)" || status=$?
  else
    got="$(setpriv --reuid="$user" --regid="$user" --clear-groups /bin/sh -c "$command" 2>/dev/null)" || status=$?
  fi
  [ "$status" -eq 0 ] && [ -n "$got" ] || got=$status
  [ "$got" = "$expected" ] || fail "start command with busnum $busnum, devnum $devnum, node $node (mode $mode), as $user: $got, not $expected"
  echo "start command with busnum $busnum, devnum $devnum, node $node (mode $mode), as $user: $got"
}
if [ "$(id -u)" -eq 0 ]; then
  start_case 1 5 001/005 root started
  start_case 12 123 012/123 root started
  start_case 3 7 003/008 root 3       # another device's node
  start_case - 7 003/007 root 3       # the device went away: no busnum
  start_case 3 7 003/007 65534 3      # a user who may not open the node
  start_case 3 7 003/007:644 65534 3  # nor write to it
  start_case 3 7 003/007:666 65534 started
else
  echo "not root: the start command's checks are left out (they make device nodes owned by others)"
fi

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
