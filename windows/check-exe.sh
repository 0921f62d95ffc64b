#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Checks that a quorvik.exe may go into the Windows download, and says what it found:
#
#   windows/check-exe.sh EXE [LINK-MAP]
#
# - it is a 64-bit Windows console program;
# - every DLL it imports (its import table, read with objdump) is one of windows/system-dlls.txt,
#   which Windows itself ships: it needs no DLL beside it;
# - it has no GoogleTest in it (no gtest or testing:: names or strings): it is the program, not a
#   test;
# - with the linker's map of the link that made it (-Wl,-Map): every library that gave it code is
#   one that THIRD-PARTY.txt names (libusb, the GCC runtime, winpthreads, the mingw-w64 runtime),
#   a Windows import library of a DLL of the list, or Quorvik's own; and no GoogleTest library.
#
# Exit status 0 when all hold; 1 with one line "check-exe: ..." per fault otherwise.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe="${1:?usage: check-exe.sh EXE [LINK-MAP]}"
map="${2:-}"
objdump=x86_64-w64-mingw32-objdump

faults=0
fault() { echo "check-exe: $*"; faults=$((faults + 1)); }

headers="$("$objdump" -p "$exe")" || { echo "check-exe: $exe is not a program objdump can read"; exit 1; }
grep -q 'file format pei-x86-64' <<<"$headers" || fault "$exe is not a 64-bit Windows program"
grep -q '^Subsystem.*(Windows CUI)' <<<"$headers" || fault "$exe is not a console program"

allowed="$(sed 's/#.*//' "$here/system-dlls.txt" | tr -s ' \t' '\n\n' | sed '/^$/d' | tr 'A-Z' 'a-z')"
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")"
[ -n "$imports" ] || fault "$exe imports no DLL at all: not read right"
for dll in $imports; do
  if grep -qxF "$(tr 'A-Z' 'a-z' <<<"$dll")" <<<"$allowed"; then
    echo "imports $dll"
  else
    fault "$exe imports $dll, which Windows does not ship (not in windows/system-dlls.txt)"
  fi
done

# GoogleTest's names (mangled testing::...) and its option and environment names (gtest_...).
if LC_ALL=C grep -aoE '_ZN7testing|testing::[A-Za-z]+|gtest_[a-z_]+|GTEST_[A-Z_]+' "$exe" | sort -u | head -n 5 | grep -q .; then
  fault "$exe has GoogleTest in it: $(LC_ALL=C grep -aoE '_ZN7testing|testing::[A-Za-z]+|gtest_[a-z_]+|GTEST_[A-Z_]+' "$exe" | sort -u | head -n 5 | tr '\n' ' ')"
else
  echo "no GoogleTest names or strings"
fi

if [ -n "$map" ]; then
  # The archives that gave members to the link, and the object files it loaded.
  archives="$(sed -n '/^Archive member included/,/^Discarded input sections/p' "$map" |
    sed -n 's/^\([^ ][^(]*\.a\)(.*/\1/p' | sort -u)"
  objects="$(sed -n 's/^LOAD \(.*\.o\)$/\1/p' "$map" | sort -u)"
  [ -n "$archives" ] || fault "the link map $map lists no archive: not read right"
  grep -q 'libusb-1.0\.a$' <<<"$archives" || fault "the link map $map has no libusb: not the program's"
  for input in $archives $objects; do
    name="$(basename "$input")"
    case "$name" in
      libusb-1.0.a) part="libusb" ;;
      libstdc++.a | libgcc.a | libgcc_eh.a | crtbegin.o | crtend.o) part="GCC runtime" ;;
      libpthread.a | libwinpthread.a) part="winpthreads" ;;
      libmingw32.a | libmingwex.a | libmsvcrt.a | crt2.o) part="mingw-w64 runtime" ;;
      libquorvik_*.a | objects.a) part="Quorvik" ;;
      *gtest* | *gmock*) fault "GoogleTest was linked in: $input"; continue ;;
      lib*.a)
        dll="${name#lib}"
        dll="${dll%.a}.dll"
        if grep -qxF "$dll" <<<"$allowed"; then
          part="Windows ($dll)"
        else
          fault "linked in, and not named in THIRD-PARTY.txt: $input"
          continue
        fi
        ;;
      *) fault "linked in, and not named in THIRD-PARTY.txt: $input"; continue ;;
    esac
    echo "linked $name: $part"
  done
fi

[ "$faults" -eq 0 ] || exit 1
echo "check-exe: $exe may go into the download"
