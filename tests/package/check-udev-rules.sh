#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The package's udev rules: in the directory where Debian's own 73-seat-late.rules is (it turns the
# uaccess tag into access rights, so our rules must come first; udev orders all rules files by
# name), sorted before it. That directory is the same under either of its names on a merged /usr:
# Debian 12's systemd ships the file in /lib/udev/rules.d, Debian 13's in /usr/lib/udev/rules.d; the calculator's rule asks for a user unit that the package ships.
# Usage: check-udev-rules.sh PACKAGE.deb
source "$(dirname "$0")/lib.sh"
deb="$1"
unpack_package "$deb"

seat_late="$(dpkg -L systemd | grep '/73-seat-late\.rules$' | head -n 1)"
[ -n "$seat_late" ] || fail "Debian's systemd package has no 73-seat-late.rules"
grep -q 'uaccess' "$seat_late" || fail "$seat_late does not apply uaccess"
dir="$(dirname "$seat_late")"
real_dir="$(realpath -e "$dir")" || fail "$dir is not there"
echo "Debian's seat rules: $seat_late (in $real_dir)"

rules=()
while IFS= read -r path; do rules+=("${path#.}"); done < <(dpkg-deb -c "$deb" | awk '{print $6}' | grep '\.rules$')
[ "${#rules[@]}" -eq 2 ] || fail "expected the two rules files, found: ${rules[*]}"
for rule in "${rules[@]}"; do
  [ "$(realpath -m "$(dirname "$rule")")" = "$real_dir" ] || fail "$rule is not in $dir (nor its other name $real_dir)"
  name="$(basename "$rule")"
  first="$(printf '%s\n' "$name" 73-seat-late.rules | LC_ALL=C sort | head -n 1)"
  [ "$first" = "$name" ] || fail "$name sorts after 73-seat-late.rules"
  grep -q 'TAG+="uaccess"' "$pkg$rule" || fail "$name does not tag uaccess"
  echo "$rule: before 73-seat-late.rules, tags uaccess"
done

calculator=""
for rule in "${rules[@]}"; do [ "$(basename "$rule")" != 70-quorvik-calculator.rules ] || calculator="$pkg$rule"; done
[ -n "$calculator" ] && [ -f "$calculator" ] || fail "no 70-quorvik-calculator.rules"
line="$(grep -v '^#' "$calculator" | grep 'ATTR{idVendor}=="07cf"' | grep 'ATTR{idProduct}=="6101"')" ||
  fail "no rule for 07cf:6101"
[[ "$line" == *'TAG+="systemd"'* ]] || fail "the calculator's rule does not tag the device for systemd"
unit="$(sed -n 's/.*ENV{SYSTEMD_USER_WANTS}+="\([^"]*\)".*/\1/p' <<<"$line")"
[ -n "$unit" ] || fail "the calculator's rule wants no user unit"
[ -f "$pkg/usr/lib/systemd/user/$unit" ] || fail "the rule wants $unit, which the package does not ship"
echo "the calculator's rule wants $unit: in the package"
