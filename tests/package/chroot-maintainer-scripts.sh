#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The maintainer scripts' commands on systems of different kinds, in a copy of the Debian root:
# stand-ins for udevadm, modprobe and runuser (in /usr/local/sbin, first on PATH) write
# down each call and answer as that kind of system would. For each kind the package is installed,
# upgraded to a newer build of it, removed and purged, and the calls of each step are compared with
# the expected ones. An upgrade makes the calls of an install and stops no service: the running
# services go on, and their next start runs the new program (docs/packaging.md).
# Usage: chroot-maintainer-scripts.sh PACKAGE.deb NEWER-PACKAGE.deb BASE_ROOT WORK_DIR
source "$(dirname "$0")/lib.sh"
deb="$1" next="$2" base="$3" work="$4"
root="$work/root-scripts"
mkdir -p "$work"
root_with_package "$deb" "$base" "$root"
as_root cp "$next" "$root/tmp/quorvik-next.deb"

# stub NAME EXIT_STATUS_OF_UDEVADM_CONTROL EXIT_STATUS_OF_THE_OTHER_CALLS: a stand-in that logs
# "NAME ARGS" to /tmp/calls and exits with the given status.
stub() {
  as_root tee "$root/usr/local/sbin/$1" >/dev/null <<EOF
#!/bin/sh
echo "$1 \$*" >>/tmp/calls
case "\$*" in "control --reload") exit $2 ;; esac
exit $3
EOF
  as_root chmod 755 "$root/usr/local/sbin/$1"
}

# The kinds of system: what runs there, and which calls each step must make ("" none).
#   name | stand-ins (command:status of "udevadm control --reload":status of other calls) |
#   systemd running | a user manager of user u running | calls of install (and of the upgrade) |
#   of remove | of purge
install_calls="udevadm control --reload;modprobe uinput;udevadm trigger --subsystem-match=usb --attr-match=idVendor=07cf --attr-match=idProduct=6101;udevadm trigger --subsystem-match=misc --sysname-match=uinput"
stop_call="runuser -u u -- env XDG_RUNTIME_DIR=/run/user/1000 systemctl --user stop quorvik@*.service"
cases=(
  "udev and systemd running, a user manager|udevadm:0:0 modprobe:0:0 runuser:0:0|yes|yes|$install_calls|$stop_call;udevadm control --reload|udevadm control --reload"
  "udev running, no uinput module, triggers and stop failing|udevadm:0:1 modprobe:1:1 runuser:1:1|yes|yes|$install_calls|$stop_call;udevadm control --reload|udevadm control --reload"
  "udev and systemd running, no user manager|udevadm:0:0 modprobe:0:0 runuser:0:0|yes|no|$install_calls|udevadm control --reload|udevadm control --reload"
  "udev installed but not running (chroot, image build)|udevadm:1:0 modprobe:0:0 runuser:0:0|no|yes|udevadm control --reload|udevadm control --reload|udevadm control --reload"
  "no udev, no systemd|modprobe:0:0 runuser:0:0|no|no|||"
)

# The user whose manager runs (the VM's root has it).
in_root "$root" id u >/dev/null 2>&1 || in_root "$root" useradd --no-create-home --uid 1000 u
[ "$(in_root "$root" id -u u)" = 1000 ] || fail "user u is not uid 1000 in the root"

failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r name stubs systemd manager want_install want_remove want_purge <<<"$case"
  echo "-- $name"
  as_root rm -f "$root"/usr/local/sbin/* "$root/tmp/calls"
  as_root rm -rf "$root/run/systemd" "$root/run/user"
  for s in $stubs; do IFS=: read -r cmd control other <<<"$s"; stub "$cmd" "$control" "$other"; done
  [ "$systemd" = yes ] && as_root mkdir -p "$root/run/systemd/system"
  if [ "$manager" = yes ]; then # the manager's own socket
    as_root mkdir -p "$root/run/user/1000/systemd"
    in_root "$root" perl -MIO::Socket::UNIX -e \
      'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 1) or die "$!"' /run/user/1000/systemd/private
  fi
  # Without a udevadm stub, hide the real one: a system without udev.
  hidden=0
  if [[ " $stubs " != *" udevadm:"* ]]; then as_root mv "$root/usr/bin/udevadm" "$root/usr/bin/udevadm.hidden"; hidden=1; fi

  for step in install:"dpkg -i /tmp/quorvik.deb":"$want_install" upgrade:"dpkg -i /tmp/quorvik-next.deb":"$want_install" \
              remove:"dpkg -r quorvik":"$want_remove" purge:"dpkg -P quorvik":"$want_purge"; do
    IFS=: read -r label command want <<<"$step"
    as_root rm -f "$root/tmp/calls"
    if ! in_root "$root" $command >"$work/dpkg.log" 2>&1; then
      cat "$work/dpkg.log"; echo "FAILED: $label: '$command' failed"; failures=$((failures + 1)); continue
    fi
    got="$( (as_root cat "$root/tmp/calls" 2>/dev/null || true) | paste -sd ';')"
    if [ "$got" = "$want" ]; then
      echo "$label: ${got:-no calls}"
    else
      echo "FAILED: $label: calls were: ${got:-none}"
      echo "               expected: ${want:-none}"
      failures=$((failures + 1))
    fi
  done
  [ "$hidden" -eq 0 ] || as_root mv "$root/usr/bin/udevadm.hidden" "$root/usr/bin/udevadm"
done

as_root rm -rf "$root"
[ "$failures" -eq 0 ] || fail "$failures steps made other calls than expected or failed"
echo "all maintainer-script steps made exactly the expected calls and succeeded"
