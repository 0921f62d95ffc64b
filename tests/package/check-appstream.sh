#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The package's AppStream metadata (usr/share/metainfo): one file, named after its id;
# appstreamcli validate --pedantic finds no error and no warning (its infos are shown); a
# console application under the MIT licence, its metadata under CC0-1.0; it provides the program
# that the package ships, and the calculator's modalias: a glob that matches every modalias the
# kernel gives a USB device with the vendor and product of the package's udev rule, and no other
# product's; its newest release is the CMake project's version.
# Usage: check-appstream.sh PACKAGE.deb SOURCE_DIR
source "$(dirname "$0")/lib.sh"
deb="$1" src="$2"
unpack_package "$deb"
[ ! -e "$pkg/usr/share/appdata" ] || fail "the package has usr/share/appdata, AppStream's old place"
files=("$pkg"/usr/share/metainfo/*)
[ -e "${files[0]}" ] || fail "no AppStream metadata in usr/share/metainfo"
[ "${#files[@]}" -eq 1 ] || fail "more than one file in usr/share/metainfo: ${files[*]#$pkg}"
file="${files[0]}"
name="$(basename "$file")"
echo "metadata: /usr/share/metainfo/$name"

status=0
appstreamcli validate --no-net --pedantic --explain "$file" >"$tmp/validate" 2>&1 || status=$?
cat "$tmp/validate"
[ "$status" -eq 0 ] && ! grep -q '^[EW]: ' "$tmp/validate" ||
  fail "appstreamcli validate reports errors or warnings (exit status $status, above)"
echo "appstreamcli $(appstreamcli --version | sed 's/.*: //') validate --pedantic: no error, no warning"

xpath() { xmllint --xpath "$1" "$file" 2>/dev/null || true; }
id="$(xpath 'string(/component/id)')"
[ "$name" = "$id.metainfo.xml" ] || fail "the file is named $name, its id is '$id'"
[ "$(xpath 'string(/component/@type)')" = console-application ] ||
  fail "the component's type is '$(xpath 'string(/component/@type)')', not console-application"
[ "$(xpath 'string(/component/project_license)')" = MIT ] ||
  fail "project_license is '$(xpath 'string(/component/project_license)')', not MIT"
[ "$(xpath 'string(/component/metadata_license)')" = CC0-1.0 ] ||
  fail "metadata_license is '$(xpath 'string(/component/metadata_license)')', not CC0-1.0"
echo "id $id, console-application, project_license MIT, metadata_license CC0-1.0"

binaries="$(xpath '/component/provides/binary/text()')"
[ -n "$binaries" ] || fail "it provides no binary"
for binary in $binaries; do
  [ -x "$pkg/usr/bin/$binary" ] || fail "it provides the binary $binary, which the package does not have in /usr/bin"
done
echo "provides the binaries: $binaries (in the package)"

# The device of the udev rule, and the modaliases the kernel gives it: usb:vVVVVpPPPPdDDDD, then
# the device's and its interface's class, subclass and protocol, and the interface's number
# (drivers/usb/core/message.c), hex digits in upper case. Several release numbers and classes.
rule="$pkg/usr/lib/udev/rules.d/70-quorvik-calculator.rules"
vendor="$(grep -v '^#' "$rule" | sed -n 's/.*ATTR{idVendor}=="\([0-9a-fA-F]\{4\}\)".*/\1/p' | tr a-f A-F)"
product="$(grep -v '^#' "$rule" | sed -n 's/.*ATTR{idProduct}=="\([0-9a-fA-F]\{4\}\)".*/\1/p' | tr a-f A-F)"
[ -n "$vendor" ] && [ -n "$product" ] || fail "no vendor and product in $rule"
device_modaliases() { # VENDOR PRODUCT
  local d
  for d in 0000dc00dsc00dp00icFFisc00ip00in00 0100dc00dsc00dp00icFFisc00ip00in00 0310dcFFdsc01dp02ic08isc06ip50in01; do
    echo "usb:v${1}p${2}d$d"
  done
}
mapfile -t globs < <(xpath '/component/provides/modalias/text()')
[ "${#globs[@]}" -gt 0 ] && [ -n "${globs[0]}" ] || fail "it provides no modalias"
matched=""
for glob in "${globs[@]}"; do
  all=1
  for m in $(device_modaliases "$vendor" "$product"); do [[ "$m" == $glob ]] || all=0; done
  [ "$all" -eq 1 ] && matched="$glob"
  for m in $(device_modaliases "$vendor" "$(printf '%04X' $((0x$product + 1)))") \
           $(device_modaliases "$(printf '%04X' $((0x$vendor + 1)))" "$product"); do
    [[ "$m" != $glob ]] || fail "its modalias $glob matches another device: $m"
  done
done
[ -n "$matched" ] || fail "none of its modaliases (${globs[*]}) matches every modalias of $vendor:$product, e.g. $(device_modaliases "$vendor" "$product" | head -n 1)"
echo "provides the modalias $matched: matches $vendor:$product of the udev rule (e.g. $(device_modaliases "$vendor" "$product" | sed -n 2p)), not $vendor:$(printf '%04X' $((0x$product + 1))) nor $(printf '%04X' $((0x$vendor + 1))):$product"

release="$(xpath 'string(/component/releases/release[1]/@version)')"
project="$(sed -n 's/^project(quorvik VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
[ "$release" = "$project" ] || fail "its newest release is '$release', the CMake project's version $project"
echo "newest release: $release, the project's version"
