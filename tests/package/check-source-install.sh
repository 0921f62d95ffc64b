#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# A source install (cmake --install with the default prefix, as `sudo cmake --install build`)
# gets the user unit that its udev rule wants, in a directory of the systemd user manager's search
# path, running the program it installed (quorvik, the opener of /dev/uinput, which starts the
# program it was built for: the installed one in libexec, executable and not readable by others);
# the sysusers.d file of the device's group; and the modules-load.d entry, the manual page and the
# AppStream metadata.
# Usage: check-source-install.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/lib.sh"
src="$1" work="$2"
rm -rf "$work"
cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target quorvik quorvik-opener quorvik_man_page >/dev/null
DESTDIR="$work/dest" cmake --install "$work/build" >/dev/null
dest="$work/dest"
(cd "$dest" && find . -type f | sort)

rule="$dest/etc/udev/rules.d/70-quorvik-calculator.rules"
[ -f "$rule" ] && [ -f "$dest/etc/udev/rules.d/70-quorvik-uinput.rules" ] || fail "the rules are not in /etc/udev/rules.d"
unit="$(sed -n 's/.*ENV{SYSTEMD_USER_WANTS}+="\([^"]*\)".*/\1/p' "$rule")"
[ -n "$unit" ] || fail "the calculator's rule wants no user unit"
# The systemd user manager's unit directories under /usr (systemd.unit(5)).
found=""
for dir in /usr/local/lib/systemd/user /usr/lib/systemd/user /etc/systemd/user; do
  [ -f "$dest$dir/$unit" ] && found="$dir/$unit"
done
[ -n "$found" ] || fail "the rule wants $unit, which the install did not put where systemd looks for user units"
program="$(sed -n 's/^ExecStart=.*exec \(\/[^ '"'"']*\).*/\1/p' "$dest$found")"
[ -x "$dest$program" ] || fail "$found runs $program, which the install did not install"
echo "the rule wants $unit: installed as $found, running $program, which was installed"
real=/usr/local/libexec/quorvik/quorvik
[ "$(stat -c %a "$dest$real")" = 711 ] || fail "$real is $(stat -c %a "$dest$real"), not 711"
grep -qaF "$real" "$dest$program" || fail "$program does not start $real"
cmp -s "$dest$program" "$work/build/quorvik-opener" || fail "$program is not the opener"
grep -qE '^g[[:space:]]+quorvik-uinput' "$dest/usr/local/lib/sysusers.d/quorvik.conf" ||
  fail "no sysusers.d file makes the group quorvik-uinput"
echo "$program is the opener and starts $real (711); the group's sysusers.d file is installed"
for file in /usr/local/lib/modules-load.d/quorvik.conf /usr/local/share/man/man1/quorvik.1 \
            /usr/local/share/metainfo/invalid.quorvik.quorvik.metainfo.xml; do
  [ -s "$dest$file" ] || fail "$file was not installed"
done
echo "modules-load.d entry, manual page and AppStream metadata installed"
rm -rf "$work"
