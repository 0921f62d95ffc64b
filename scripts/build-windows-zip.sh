#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Builds the Windows download, build-win/quorvik-<version>-windows-x64.zip (the version is CMake's
# project version), on Debian. It holds exactly:
#
#   quorvik.exe       the program, built without tests by scripts/build-windows.sh --release, stripped
#   README.txt        README.md's parts for Windows users (windows/readme-txt.awk), CR LF line ends
#   LICENSE.txt       LICENSE, with CR LF line ends
#   THIRD-PARTY.txt   what is linked into quorvik.exe and under which licences: windows/THIRD-PARTY.txt.in
#                     with libusb's AUTHORS and COPYING from the source it was built from, and the
#                     notices of Debian's gcc-mingw-w64 and mingw-w64 packages; CR LF line ends
#
# Before packing, windows/check-exe.sh checks the program (only DLLs of Windows, no GoogleTest,
# nothing linked that THIRD-PARTY.txt does not name); the zip is not made when that fails.
#
# Needs (Debian): what scripts/build-windows.sh needs, and zip.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/build-windows.sh --release

out="$root/build-win"
release="$out/release"
third="$out/third-party"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$release/CMakeCache.txt")"
[ -n "$version" ] || { echo "build-windows-zip: no project version in $release/CMakeCache.txt" >&2; exit 1; }
name="quorvik-$version-windows-x64"
zip="$out/$name.zip"
stage="$out/zip/$name"

windows/check-exe.sh "$release/quorvik.exe" "$release/quorvik.map" >"$out/zip-check-exe.log" ||
  { cat "$out/zip-check-exe.log" >&2; echo "build-windows-zip: quorvik.exe may not go into the download" >&2; exit 1; }

rm -rf "$stage" "$zip"
mkdir -p "$stage"

crlf() { sed 's/\r$//; s/$/\r/'; }

x86_64-w64-mingw32-strip -o "$stage/quorvik.exe" "$release/quorvik.exe"
LC_ALL=C awk -f windows/readme-txt.awk README.md >"$stage/README.txt"
crlf <LICENSE >"$stage/LICENSE.txt"

# THIRD-PARTY.txt: the versions of what was linked, and the texts that go with them.
dsc="$(ls "$third"/apt/download/libusb-1.0_*.dsc)"
libusb_debian_version="$(sed -n 's/^Version: //p' "$dsc")"
libusb_version="${libusb_debian_version#*:}"
libusb_version="${libusb_version%-*}"
gcc_debian_version="$(dpkg-query -W -f '${Version}' g++-mingw-w64-x86-64-posix)"
gcc_version="${gcc_debian_version%%-*}"
mingw_debian_version="$(dpkg-query -W -f '${Version}' mingw-w64-x86-64-dev)"
mingw_version="${mingw_debian_version%-*}"
# The release it is built on, as in 'Debian 13 "trixie"', from /etc/os-release.
debian="$(. /etc/os-release && echo "${NAME%% *} ${VERSION_ID:-} \"${VERSION_CODENAME:-}\"")"
[[ "$debian" =~ ^[^\ ]+\ [0-9]+\ \"[a-z]+\"$ ]] ||
  { echo "build-windows-zip: /etc/os-release names no release with a number and a code name: $debian" >&2; exit 1; }
dlls="$(x86_64-w64-mingw32-objdump -p "$stage/quorvik.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | paste -sd ' ')"
dlls="${dlls// /, }"

texts="$out/zip/texts"
mkdir -p "$texts"
cp "$third/libusb-source/AUTHORS" "$texts/LIBUSB_AUTHORS"
cp "$third/libusb-source/COPYING" "$texts/LIBUSB_COPYING"
gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
# From the copyright statement to the list of runtime libraries under the Exception, and the
# Exception itself.
sed -n '/^GCC is Copyright (C)/,/^The libbacktrace library/p' "$gcc_copyright" | sed '$d' >"$texts/GCC_NOTICE"
sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/requirements of the license of GCC\.$/p' "$gcc_copyright" >"$texts/GCC_EXCEPTION"
cp /usr/share/common-licenses/GPL-3 "$texts/GPL3"
awk -v prefixes='mingw-w64-crt/ mingw-w64-libraries/winpthreads/ !mingw-w64-libraries/winpthreads/tests_pthread/' \
  -f windows/copyright-stanzas.awk /usr/share/doc/mingw-w64-x86-64-dev/copyright >"$texts/MINGW_STANZAS"
grep -q 'Runtime Library Exception' "$texts/GCC_NOTICE" ||
  { echo "build-windows-zip: $gcc_copyright has no notice of the Runtime Library Exception" >&2; exit 1; }
grep -q '^1\. Grant of Additional Permission' "$texts/GCC_EXCEPTION" ||
  { echo "build-windows-zip: $gcc_copyright has no text of the Runtime Library Exception" >&2; exit 1; }
grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$texts/LIBUSB_COPYING" && grep -q 'Version 2.1' "$texts/LIBUSB_COPYING" ||
  { echo "build-windows-zip: libusb's COPYING is not the LGPL 2.1" >&2; exit 1; }

awk -v VERSION="$version" -v LIBUSB_VERSION="$libusb_version" -v LIBUSB_DEBIAN_VERSION="$libusb_debian_version" \
  -v GCC_VERSION="$gcc_version" -v GCC_DEBIAN_VERSION="$gcc_debian_version" -v MINGW_VERSION="$mingw_version" \
  -v MINGW_DEBIAN_VERSION="$mingw_debian_version" -v DLLS="$dlls" -v DEBIAN="$debian" -v texts="$texts" '
  # A line that is only @NAME@ is replaced by the file texts/NAME; @NAME@ within a line by the value.
  # A heading keeps its underline as long as itself. The template'"'"'s own licence header (its
  # "#" lines before the text) is left out.
  !started && (/^#/ || /^$/) { next }
  { started = 1 }
  /^=+$/ && previous != "" { gsub(/./, "=", previous); print previous; previous = ""; next }
  /^@[A-Z0-9_]+@$/ {
    file = texts "/" substr($0, 2, length($0) - 2)
    while ((getline line < file) > 0) print line
    close(file)
    previous = ""
    next
  }
  {
    while (match($0, /@[A-Z_]+@/)) {
      key = substr($0, RSTART + 1, RLENGTH - 2)
      if (!(key in value)) { print "build-windows-zip: unknown placeholder @" key "@" > "/dev/stderr"; exit 2 }
      $0 = substr($0, 1, RSTART - 1) value[key] substr($0, RSTART + RLENGTH)
    }
    print
    previous = $0
  }
  BEGIN {
    split("VERSION LIBUSB_VERSION LIBUSB_DEBIAN_VERSION GCC_VERSION GCC_DEBIAN_VERSION MINGW_VERSION MINGW_DEBIAN_VERSION DLLS DEBIAN", keys, " ")
    value["VERSION"] = VERSION; value["LIBUSB_VERSION"] = LIBUSB_VERSION
    value["LIBUSB_DEBIAN_VERSION"] = LIBUSB_DEBIAN_VERSION; value["GCC_VERSION"] = GCC_VERSION
    value["GCC_DEBIAN_VERSION"] = GCC_DEBIAN_VERSION; value["MINGW_VERSION"] = MINGW_VERSION
    value["MINGW_DEBIAN_VERSION"] = MINGW_DEBIAN_VERSION; value["DLLS"] = DLLS; value["DEBIAN"] = DEBIAN
  }' windows/THIRD-PARTY.txt.in | crlf >"$stage/THIRD-PARTY.txt"

# The files at the top of the zip, with no directory entries and no Unix extra fields.
(cd "$stage" && zip -q -X -D "$zip" quorvik.exe README.txt LICENSE.txt THIRD-PARTY.txt)
echo "build-windows-zip: $zip"
unzip -l "$zip"
