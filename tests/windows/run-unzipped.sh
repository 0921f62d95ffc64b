#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Runs quorvik.exe of the Windows download as a user first runs it: unzipped into an empty folder,
# started from there, in a wine prefix made fresh for this run (not the stage's, where the test
# programs have run), with no DLL of the toolchain or of libusb anywhere wine would look:
#
#   tests/windows/run-unzipped.sh ZIP VERSION WORK-DIR
#
# No calculator is attached (wine shows libusb no USB device), so the whole output must be the
# banner and "fx-9860 not found! ...", and the exit status 1. WORK-DIR is made anew; its wine
# server is stopped at the end, however the script ends.
set -euo pipefail
zip="$1" version="$2" work="$3"

fail() { echo "FAULT: $*"; exit 1; }
[ -f "$zip" ] || fail "no $zip: scripts/build-windows-zip.sh makes it"

export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY WINEPATH WINEDLLPATH
stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
if [ -d "$WINEPREFIX" ]; then stop_wine; fi
rm -rf "$work"
mkdir -p "$work/Quorvik" "$WINEPREFIX"
trap stop_wine EXIT

unzip -q "$zip" -d "$work/Quorvik"
echo "unzipped: $(ls "$work/Quorvik" | paste -sd ' ')"

# The wine server and services start with no output attached (a test's output would hold them).
# The server stays 30 s after its last program has ended: long enough between the steps below, and
# it goes away by itself should this script be killed before its end.
start=$SECONDS
wineserver -p30 </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
# No display: wine's null graphics driver, taken by the next start of the wine server.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
stop_wine
wineserver -p30 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
echo "fresh wine prefix made in $((SECONDS - start)) s"

# Nowhere that wine searches for a DLL (the program's folder, the prefix's Windows directories,
# wine's own DLLs) has a DLL of the toolchain or libusb that a program not linked statically needs.
found="$(find "$work/Quorvik" "$WINEPREFIX/drive_c" /usr/lib/x86_64-linux-gnu/wine /usr/lib/wine \
  \( -iname 'libstdc++*.dll' -o -iname 'libgcc_s*.dll' -o -iname 'libwinpthread*.dll' -o -iname 'libusb*.dll' \) \
  2>/dev/null || true)"
[ -z "$found" ] || fail "DLLs of the toolchain where wine may find them: $found"

cd "$work/Quorvik"
set +e
wine quorvik.exe </dev/null >"$work/stdout" 2>"$work/stderr"
status=$?
set -e
out="$(tr -d '\r' <"$work/stdout")"
echo "exit status $status; output:"
printf '%s\n' "$out" | sed 's/^/  | /'
[ -s "$work/stderr" ] && { echo "standard error:"; sed 's/^/  ! /' "$work/stderr"; }

expected_head="Quorvik v$version"
[ "$(sed -n 1p <<<"$out")" = "$expected_head" ] || fail "the first line is not \"$expected_head\""
[ -n "$(sed -n 2p <<<"$out")" ] || fail "no ownership line"
[ -z "$(sed -n 3p <<<"$out")" ] || fail "the third line is not empty"
[ "$(sed -n 4p <<<"$out")" = "fx-9860 not found! Check the USB port and Add-in status." ] ||
  fail "the fourth line is not the \"not found\" message"
[ "$(wc -l <<<"$out")" -eq 4 ] || fail "$(wc -l <<<"$out") lines of output, not 4"
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
echo "banner, \"not found\" message, exit status 1, from the unzipped folder in a fresh prefix"
