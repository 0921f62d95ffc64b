#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Installs, removes and purges the package in a copy of a Debian 12 root (the test VM's root of
# tests/vm: minbase with udev and systemd installed but not running, as in a chroot or an image
# being built), through chroot, and checks the root after each step against a snapshot taken
# before the install:
#   install: exactly the package's files and dpkg's records of it are added, nothing else changes;
#            the maintainer scripts succeed; every library the program loads belongs to a package
#            that its dependencies bring (its Depends and Pre-Depends, and theirs), and it runs
#            (no calculator there: its closing message, exit status 1);
#   remove:  every file of the package is gone; only dpkg's records for a later purge remain;
#   purge:   the root is exactly as before the install.
# Except the group of /dev/uinput, quorvik-uinput, which the install adds (one line in /etc/group
# and in /etc/gshadow, their backups /etc/group- and /etc/gshadow- made anew) and the purge leaves,
# as Debian leaves system groups; and the opener's setgid override in dpkg's statoverride file,
# there from the install to the remove. The opener must then be root:quorvik-uinput 2755.
# Usage: chroot-lifecycle.sh PACKAGE.deb BASE_ROOT WORK_DIR
source "$(dirname "$0")/lib.sh"
deb="$1" base="$2" work="$3"
root="$work/root-lifecycle"
mkdir -p "$work"

root_with_package "$deb" "$base" "$root"
# The group's files and dpkg's overrides are compared line by line, apart from the rest.
accounts='^[^ ]+ [^ ]+ [^ ]+ \./(etc/(group|gshadow)-?|var/lib/dpkg/statoverride(-old)?)( |$)|^sha256 [^ ]+ +\./(etc/(group|gshadow)-?|var/lib/dpkg/statoverride(-old)?)$'
snapshot_all() { snapshot "$@"; grep -E -v "$accounts" "$2" >"$2.rest" || true; mv "$2.rest" "$2"; }
keep_accounts() { # STEP
  for f in etc/group etc/gshadow var/lib/dpkg/statoverride; do
    as_root cat "$root/$f" 2>/dev/null >"$work/$1.$(basename "$f")" || : >"$work/$1.$(basename "$f")"
  done
}
# The lines of file $2 that $1 lacks, and none of $1's gone.
lines_added() { diff "$1" "$2" | sed -n 's/^> //p'; ! diff "$1" "$2" | grep -q '^<'; }
snapshot_all "$root" "$work/before.txt"
keep_accounts before

# Lines of snapshot $2 that are not in $1 (added or changed), and of $1 not in $2 (gone or changed).
added() { LC_ALL=C comm -13 "$1" "$2"; }
gone() { LC_ALL=C comm -23 "$1" "$2"; }

# dpkg ARGS... in the root, its output shown and kept in $work/STEP.log, then the root's snapshot
# in $work/STEP.txt.
dpkg_step() { # STEP ARGS...
  local step=$1
  shift
  in_root "$root" dpkg "$@" 2>&1 | tee "$work/$step.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "dpkg $* failed"
  snapshot_all "$root" "$work/$step.txt"
  keep_accounts "$step"
}

echo "-- install"
dpkg_step installed -i /tmp/quorvik.deb
in_root "$root" dpkg-query -W -f='${Status}\n' quorvik | grep -qx 'install ok installed' || fail "not installed"
[ -z "$(gone "$work/before.txt" "$work/installed.txt")" ] ||
  { gone "$work/before.txt" "$work/installed.txt"; fail "the install changed or removed files of the root (above)"; }
# What was added: the package's own paths and directories, and dpkg's records in its info directory.
# dpkg names them by the paths in the package; find sees them where they are, which differs for a
# path through a link of the merged /usr (/lib is a link to usr/lib), so the directories are
# resolved inside the root.
in_root "$root" dpkg-query -L quorvik | while read -r p; do
  dir="$(as_root realpath -m --relative-to="$root" "$root$(dirname "$p")")"
  echo "./$dir/$(basename "$p")" | sed 's#^\./\./#./#; s#/\.$##; s#^\./\.$#.#'
done | LC_ALL=C sort -u >"$work/package-paths.txt"
added "$work/before.txt" "$work/installed.txt" | awk '{print ($1 == "sha256") ? $3 : $4}' |
  LC_ALL=C sort -u >"$work/added-paths.txt"
unexpected="$(LC_ALL=C comm -13 "$work/package-paths.txt" "$work/added-paths.txt" |
  grep -v '^\./var/lib/dpkg/info/quorvik\.\(list\|md5sums\|postinst\|prerm\|postrm\)$' || true)"
[ -z "$unexpected" ] || { echo "$unexpected"; fail "the install added paths that are not the package's (above)"; }
missing="$(LC_ALL=C comm -23 "$work/package-paths.txt" "$work/added-paths.txt" | while read -r p; do
  [ -e "$root/$p" ] || echo "$p"; done)"
[ -z "$missing" ] || { echo "$missing"; fail "files listed by dpkg are not there (above)"; }
echo "install: $(wc -l <"$work/added-paths.txt") paths added, all of them the package's or dpkg's records of it"
for f in group gshadow; do
  added_lines="$(lines_added "$work/before.$f" "$work/installed.$f")" || fail "the install changed or removed lines of /etc/$f"
  [ "$(grep -c . <<<"$added_lines")" -eq 1 ] && [[ "$added_lines" == quorvik-uinput:* ]] ||
    fail "the install added other lines to /etc/$f than the group quorvik-uinput's: $added_lines"
  echo "/etc/$f: the install added $added_lines"
done
gid="$(cut -d: -f3 <<<"$(grep '^quorvik-uinput:' "$work/installed.group")")"
[ "$gid" -lt 1000 ] || fail "quorvik-uinput has gid $gid, not a system group's"
override="$(lines_added "$work/before.statoverride" "$work/installed.statoverride")" || fail "the install changed dpkg's overrides"
[ "$override" = "root quorvik-uinput 2755 /usr/bin/quorvik" ] || fail "dpkg's overrides after the install: '$override'"
# (Numbers: the host's names of them are not the root's.)
opener="$(as_root stat -c '%a %u:%g' "$root/usr/bin/quorvik")"
[ "$opener" = "2755 0:$gid" ] || fail "/usr/bin/quorvik is $opener, not 2755 root:quorvik-uinput (0:$gid)"
program="$(as_root stat -c '%a %u:%g' "$root/usr/libexec/quorvik/quorvik")"
[ "$program" = "711 0:0" ] || fail "/usr/libexec/quorvik/quorvik is $program, not 711 root:root"
echo "the opener: $opener (dpkg-statoverride), the program: $program; quorvik-uinput is gid $gid"

echo "-- the libraries it loads, and the packages they belong to"
# The packages that the package's dependencies bring, as installed: its Depends and Pre-Depends,
# and theirs, each alternative that is installed, virtual packages through their providers.
in_root "$root" dpkg-query -W -f='${Package}\t${Provides}\t${Pre-Depends}, ${Depends}\n' | awk -F'\t' '
  { installed[$1] = 1; depends[$1] = $3
    n = split($2, provided, /, */)
    for (i = 1; i <= n; i++) { v = provided[i]; sub(/ .*/, "", v); if (v != "") provider[v] = $1 } }
  END {
    queue[1] = "quorvik"; last = 1
    for (next_one = 1; next_one <= last; next_one++) {
      p = queue[next_one]
      if (p in seen) continue
      seen[p] = 1; print p
      n = split(depends[p], d, /[,|]/)
      for (i = 1; i <= n; i++) {
        x = d[i]; gsub(/\([^)]*\)/, "", x); gsub(/:any|[[:space:]]/, "", x)
        if (x != "" && !(x in installed) && (x in provider)) x = provider[x]
        if (x in installed && !(x in seen)) queue[++last] = x
      }
    }
  }' | LC_ALL=C sort >"$work/dependency-closure.txt"
{ in_root "$root" ldd /usr/bin/quorvik && in_root "$root" ldd /usr/libexec/quorvik/quorvik; } >"$work/ldd.txt" 2>&1 ||
  { cat "$work/ldd.txt"; fail "ldd failed"; }
! grep -q 'not found' "$work/ldd.txt" || { cat "$work/ldd.txt"; fail "libraries not found (above)"; }
foreign=""
for lib in $(awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i }' "$work/ldd.txt"); do
  # dpkg knows a library by the path its package ships, with or without the /usr of the merged /usr.
  # (Debian 13's libc6 diverts /lib64/ld-linux-x86-64.so.2 and ships /usr/lib64's: for the
  # former, dpkg-query -S names the diversion alone, and succeeds.)
  alias="${lib#/usr}"; [ "$alias" != "$lib" ] || alias="/usr$lib"
  owner="$( { in_root "$root" dpkg-query -S "$lib" "$alias" 2>/dev/null || true; } |
    { grep -v '^diversion by ' || true; } | head -n 1 | cut -d: -f1)"
  echo "$lib: ${owner:-no package}"
  grep -qx "${owner:-none}" "$work/dependency-closure.txt" || foreign="$foreign $lib"
done
[ -z "$foreign" ] || fail "libraries that no package of the dependencies brings:$foreign (dependencies: $(paste -sd' ' "$work/dependency-closure.txt"))"
echo "every library comes from the $(($(wc -l <"$work/dependency-closure.txt") - 1)) packages that its dependencies bring"

echo "-- the installed program, no calculator attached"
status=0
in_root "$root" quorvik >"$work/run.stdout" 2>"$work/run.stderr" || status=$?
cat "$work/run.stdout" "$work/run.stderr"
[ "$status" -eq 1 ] || fail "quorvik exited with $status, expected 1"
[ "$(tail -n 1 "$work/run.stdout")" = "fx-9860 not found! Check the USB port and Add-in status." ] ||
  fail "quorvik did not end with the closing message for a missing calculator"

echo "-- remove"
dpkg_step removed -r quorvik
[ -z "$(gone "$work/before.txt" "$work/removed.txt")" ] ||
  { gone "$work/before.txt" "$work/removed.txt"; fail "after remove, files of the root are changed or gone (above)"; }
left="$(added "$work/before.txt" "$work/removed.txt" | grep -v ' \./var/lib/dpkg/info/quorvik\.\(list\|postrm\)$' || true)"
[ -z "$left" ] || { echo "$left"; fail "remove left these behind (above)"; }
in_root "$root" dpkg-query -W -f='${Status}\n' quorvik | grep -qx 'deinstall ok config-files' ||
  fail "after remove the package is not in the config-files state"
[ "$(cat "$work/removed.statoverride")" = "$(cat "$work/before.statoverride")" ] || fail "remove left dpkg's override of /usr/bin/quorvik"
echo "remove: no file of the package left, nor its override"

echo "-- purge"
dpkg_step purged -P quorvik
if ! diff -u "$work/before.txt" "$work/purged.txt"; then
  fail "after purge the root differs from the root before the install (above)"
fi
! in_root "$root" dpkg-query -W quorvik >/dev/null 2>&1 || fail "dpkg still knows the package after purge"
for f in group gshadow; do
  cmp -s "$work/installed.$f" "$work/purged.$f" || fail "the purge changed /etc/$f: the group is left, as Debian leaves system groups"
done
[ "$(cat "$work/purged.statoverride")" = "$(cat "$work/before.statoverride")" ] || fail "purge left dpkg's overrides changed"
echo "purge: the root is exactly as before the install ($(wc -l <"$work/before.txt") lines compared), with the group quorvik-uinput left"

as_root rm -rf "$root"
