#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Checks the Windows download as a user gets it:
#
#   tests/windows/check-zip.sh ZIP SOURCE-DIR BUILD-DIR WORK-DIR
#
# BUILD-DIR is the tree of scripts/build-windows.sh, whose third-party/ has the libusb source that
# was built.
# - the zip holds exactly quorvik.exe, README.txt, LICENSE.txt and THIRD-PARTY.txt, at its top;
# - README.txt, LICENSE.txt and THIRD-PARTY.txt end every line with CR LF, and have no other CR;
# - README.txt is what windows/readme-txt.awk makes of the README.md beside it (so it is current),
#   and explains every closing message that the program's driver can print, and the Zadig steps,
#   and shows the line that keeps a window opened by a double-click open;
# - LICENSE.txt is LICENSE;
# - THIRD-PARTY.txt has libusb's licence (COPYING of the source that was built) and its Debian
#   source version, the GCC Runtime Library Exception and the GPL 3, the mingw-w64 notices of
#   the machine's mingw-w64 (each stanza for the C runtime and winpthreads), the libusb version
#   and the Debian release it was built from and on, the DLLs quorvik.exe imports, and no
#   placeholder left;
# - quorvik.exe passes windows/check-exe.sh (only DLLs of Windows, no GoogleTest) and is not the
#   test build with the scripted USB library.
# Prints one line per fault and exits 1 if there is any.
set -euo pipefail
zip="$1" src="$2" build="$3" work="$4"

faults=0
fault() { echo "FAULT: $*"; faults=$((faults + 1)); }

[ -f "$zip" ] || { echo "FAULT: no $zip: scripts/build-windows-zip.sh makes it"; exit 1; }
rm -rf "$work"
mkdir -p "$work/unzipped"

names="$(unzip -Z1 "$zip" | LC_ALL=C sort | paste -sd ' ')"
expected="LICENSE.txt README.txt THIRD-PARTY.txt quorvik.exe"
if [ "$names" = "$expected" ]; then
  echo "the zip holds: $names"
else
  fault "the zip holds [$names], not exactly [$expected]"
fi
unzip -q "$zip" -d "$work/unzipped"
dir="$work/unzipped"

# Every line ends with CR LF: the file ends with CR LF, no LF comes without a CR before it, and
# no CR comes without an LF after it.
crlf_only() {
  local file="$1" lf_alone cr_alone
  [ -s "$file" ] || { fault "$(basename "$file") is missing or empty"; return; }
  [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = "0d0a" ] || fault "$(basename "$file") does not end with CR LF"
  lf_alone="$(LC_ALL=C tr -cd '\n' <"$file" | wc -c)"
  cr_alone="$(LC_ALL=C grep -c $'\r$' "$file" || true)"
  [ "$lf_alone" -eq "$cr_alone" ] ||
    fault "$(basename "$file"): $((lf_alone - cr_alone)) of its $lf_alone lines end without CR LF"
  [ "$(LC_ALL=C grep -c $'\r.' "$file" || true)" -eq 0 ] || fault "$(basename "$file") has a CR inside a line"
}
for text in README.txt LICENSE.txt THIRD-PARTY.txt; do crlf_only "$dir/$text"; done
echo "line ends checked: $(LC_ALL=C tr -cd '\n' <"$dir/README.txt" | wc -c) lines of README.txt"

# README.txt: made from this README.md, and about every closing message of the program.
LC_ALL=C awk -f "$src/windows/readme-txt.awk" "$src/README.md" >"$work/README.expected"
cmp -s <(tr -d '\r' <"$dir/README.txt") <(tr -d '\r' <"$work/README.expected") ||
  fault "README.txt is not what windows/readme-txt.awk makes of README.md"
messages="$(sed -n '/^const char\* connectFailureMessage/,/^int runQuorvik/p' "$src/src/driver/driver.cpp" |
  sed -n 's/.*return "\(.*\)";.*/\1/p; s/.*return status == [A-Za-z:]* ? "\(.*\)" : .*/\1/p')"
[ "$(wc -l <<<"$messages")" -ge 6 ] || fault "found only $(wc -l <<<"$messages") closing messages in src/driver/driver.cpp"
# Explained: the message is the first line of a row of the closing messages' table, which says
# what happened (a mention elsewhere, as in the Zadig steps, is not enough).
while IFS= read -r message; do
  tr -d '\r' <"$dir/README.txt" | awk -v message="$message" '
    explained { exit !/^    What happened: / } $0 == message { explained = 1 } END { exit !explained }' ||
    fault "README.txt does not explain the closing message \"$message\""
done <<<"$messages"
readme="$(tr -d '\r' <"$dir/README.txt" | tr '\n' ' ' | tr -s ' ')"
for needed in "Zadig" "WinUSB" "Command Prompt" "quorvik.exe"; do
  grep -qF "$needed" <<<"$readme" || fault "README.txt does not mention $needed"
done
echo "README.txt explains $(wc -l <<<"$messages") closing messages"
# The line under the closing message in a window opened by a double-click, as the user sees it.
prompt="$(sed -n 's/.*prompt\[\] = "\(.*\)\\n";.*/\1/p' "$src/src/common/console.cpp")"
if [ -z "$prompt" ]; then
  fault "found no prompt to close the window in src/common/console.cpp"
else
  grep -qF "$prompt" <<<"$readme" || fault "README.txt does not show the line \"$prompt\""
fi

cmp -s <(tr -d '\r' <"$dir/LICENSE.txt") "$src/LICENSE" || fault "LICENSE.txt is not LICENSE"

third="$(tr -d '\r' <"$dir/THIRD-PARTY.txt")"
source_copying="$build/third-party/libusb-source/COPYING"
if [ -f "$source_copying" ]; then
  [[ "$third" == *"$(cat "$source_copying")"* ]] || fault "THIRD-PARTY.txt lacks libusb's COPYING as the source has it"
else
  fault "no libusb source in $build/third-party to compare with"
fi
debian_version="$(sed -n 's/^Version: //p' "$build"/third-party/apt/download/libusb-1.0_*.dsc)"
grep -qF "apt-get source libusb-1.0=$debian_version" <<<"$third" || fault "THIRD-PARTY.txt does not say how to get libusb $debian_version"
for needed in "GNU LESSER GENERAL PUBLIC LICENSE" "GCC RUNTIME LIBRARY EXCEPTION" "GNU GENERAL PUBLIC LICENSE" \
  "Version 3, 29 June 2007" "Files: mingw-w64-libraries/winpthreads/*" "License: ZPL-2.1" \
  "scripts/build-windows-zip.sh"; do
  grep -qF "$needed" <<<"$third" || fault "THIRD-PARTY.txt lacks \"$needed\""
done
# The notices of the C runtime and of winpthreads as this release's mingw-w64 ships them: the
# stanzas of its copyright file differ between releases (Debian 12's has mingw-w64-crt/crt/*,
# Debian 13's mingw-w64-crt/cfguard/* and others), so each stanza that starts with their files
# must be there, as its Files line shows.
mingw_copyright=/usr/share/doc/mingw-w64-x86-64-dev/copyright
for part in mingw-w64-crt/ mingw-w64-libraries/winpthreads/; do
  stanzas="$(grep "^Files: $part" "$mingw_copyright" | grep -v '^Files: mingw-w64-libraries/winpthreads/tests_pthread/' || true)"
  [ -n "$stanzas" ] || fault "$mingw_copyright has no stanza for $part"
  while IFS= read -r line; do
    [ -z "$line" ] || grep -qxF "$line" <<<"$third" || fault "THIRD-PARTY.txt lacks \"$line\" of $mingw_copyright"
  done <<<"$stanzas"
done
grep -q '^Files: mingw-w64-libraries/winpthreads/tests_pthread/' <<<"$third" &&
  fault "THIRD-PARTY.txt has the notices of winpthreads' tests, which are not in quorvik.exe"
# The libusb and the release that the text names are the ones it was built from and on.
libusb_version="${debian_version#*:}"
libusb_version="${libusb_version%-*}"
grep -qF "1. libusb $libusb_version, the USB library" <<<"$third" ||
  fault "THIRD-PARTY.txt does not name libusb $libusb_version, the version built"
release="$(. /etc/os-release && echo "${VERSION_ID:-}")"
grep -qF "It was built on Debian $release \"" <<<"$third" ||
  fault "THIRD-PARTY.txt does not say that it was built on Debian $release"
grep -qE '@[A-Z_]+@' <<<"$third" && fault "THIRD-PARTY.txt has a placeholder left: $(grep -oE '@[A-Z_]+@' <<<"$third" | head -n 1)"
imports="$(x86_64-w64-mingw32-objdump -p "$dir/quorvik.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | paste -sd ' ')"
grep -qF "parts of Windows itself: ${imports// /, }." <<<"$(tr '\n' ' ' <<<"$third")" ||
  fault "THIRD-PARTY.txt does not name the DLLs quorvik.exe imports ($imports)"

"$src/windows/check-exe.sh" "$dir/quorvik.exe" || fault "quorvik.exe may not go into the download"
LC_ALL=C grep -q 'QUORVIK_FAKE_USB' "$dir/quorvik.exe" && fault "quorvik.exe is the test build with the scripted USB library"

[ "$faults" -eq 0 ] || { echo "$faults fault(s) in $zip"; exit 1; }
echo "the zip is as it should be"
