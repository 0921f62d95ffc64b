#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The package's udev rules: in the directory where Debian's own 73-seat-late.rules is (it turns the
# uaccess tag into access rights, so our rules must come first; udev orders all rules files by
# name), sorted before it. That directory is the same under either of its names on a merged /usr:
# Debian 12's systemd ships the file in /lib/udev/rules.d, Debian 13's in /usr/lib/udev/rules.d; the calculator's rule asks for a user unit that the package ships.
# The calculator's node is tagged uaccess (the user at the seat opens it); /dev/uinput is not: it
# belongs to a group that the package makes as a system group (its sysusers.d file; systemd 258's
# udev ignores a rule naming a group that is not a system group), mode 0660, and only the opener,
# setgid to it, opens it. No rule of the source tree gives /dev/uinput to the seat or to everyone.
# Usage: check-udev-rules.sh PACKAGE.deb SOURCE_DIR
source "$(dirname "$0")/lib.sh"
deb="$1" src="$2"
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
  echo "$rule: before 73-seat-late.rules"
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
grep -v '^#' "$calculator" | grep 'ATTR{idVendor}=="07cf"' | grep -q 'TAG+="uaccess"' ||
  fail "the calculator's rule does not tag uaccess"
echo "the calculator's rule tags uaccess"

uinput=""
for rule in "${rules[@]}"; do [ "$(basename "$rule")" != 70-quorvik-uinput.rules ] || uinput="$pkg$rule"; done
[ -n "$uinput" ] && [ -f "$uinput" ] || fail "no 70-quorvik-uinput.rules"
line="$(grep -v '^#' "$uinput" | grep 'KERNEL=="uinput"')" || fail "no rule for uinput"
[ "$(grep -v '^#' "$uinput" | sed '/^[[:space:]]*$/d' | wc -l)" -eq 1 ] || fail "70-quorvik-uinput.rules has more than its one rule"
[[ "$line" != *uaccess* ]] || fail "the uinput rule tags uaccess: every program of the user at the seat may open it"
[[ "$line" == *'MODE="0660"'* ]] || fail "the uinput rule does not set MODE=\"0660\": $line"
group="$(sed -n 's/.*GROUP="\([^"]*\)".*/\1/p' <<<"$line")"
[ -n "$group" ] || fail "the uinput rule names no group"
sysusers="$pkg/usr/lib/sysusers.d/quorvik.conf"
[ -f "$sysusers" ] || fail "the package has no /usr/lib/sysusers.d/quorvik.conf"
grep -v '^#' "$sysusers" | grep -qE "^g[[:space:]]+$group[[:space:]]" ||
  fail "the sysusers.d file makes no system group $group"
echo "/dev/uinput: group $group (a system group of the package's sysusers.d file), mode 0660, no uaccess"

# Every rules file of the source tree (not the build directories' copies): a rule for uinput that
# tags uaccess, or whose mode lets others read or write it.
seat_wide="$(cd "$src" && find . \( -path './build*' -o -path './.git' \) -prune -o -name '*.rules' -print0 |
  xargs -0 -r grep -Hn 'uinput' | grep -v ':[0-9]*:[[:space:]]*#' |
  grep -E 'uaccess|MODE="?[0-7]*[2-7]"' || true)"
[ -z "$seat_wide" ] || fail "rules in the source tree give /dev/uinput to the seat or to everyone: $seat_wide"
echo "no rule of the source tree gives /dev/uinput to the seat or to everyone"
