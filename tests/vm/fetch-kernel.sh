#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Fetches Debian's own kernel package for the test VM into DIR, once: the package that
# linux-image-amd64 depends on in a Debian release with its point-release updates and security
# fixes (the suites RELEASE, RELEASE-updates and RELEASE-security: bookworm for Debian 12, the
# default, or trixie for Debian 13), downloaded with apt-get download (nothing is installed on
# this machine). Keeps the package (build-root.sh unpacks its modules into the VM's root) and the
# uncompressed kernel image inside its bzImage (xz in Debian 12, zstd in Debian 13), which qemu
# boots about twice as fast.
#
# The archive's addresses are the machine's (debian-mirror.sh). The package lists are apt's own,
# in DIR/apt, with an apt configuration of their own (as
# scripts/build-windows.sh does): the machine's lists and configuration are neither used nor
# touched. With the machine's lists the kernel depended on what they hold: a minimal Debian 12
# (debootstrap --variant=minbase bookworm) lists the bookworm suite alone, and got
# linux-image-6.1.0-50-amd64 (6.1.176) where this machine got 6.1.0-58 (6.1.194); on 6.1.176
# the gadget's removal never ended (see docs/testing.md).
#
# Usage: fetch-kernel.sh DIR [RELEASE]  (writes DIR/kernel.deb, DIR/vmlinux, DIR/version,
#                                        DIR/package, DIR/release, for the roots made with the
#                                        kernel, and DIR/chosen, how the package was chosen)
# Environment: QUORVIK_VM_KERNEL names the kernel package to take instead (e.g.
# linux-image-6.1.0-50-amd64), for trying the VM on another kernel. DIR is made anew when it
# holds another package than the one asked for, or one chosen another way (or by this script
# before it had lists of its own).
set -euo pipefail
dir=$1
release=${2:-bookworm}
case "$release" in
bookworm | trixie) ;;
*) echo "fetch-kernel: unknown release '$release' (bookworm or trixie)" >&2; exit 1 ;;
esac
# One at a time: the stages and their background preparation may ask at once.
mkdir -p "$(dirname "$dir")"
exec 9> "$dir.lock"
flock 9
wanted=${QUORVIK_VM_KERNEL:-}
chosen=${wanted:+QUORVIK_VM_KERNEL=$wanted}
chosen=${chosen:+$chosen in $release}
chosen=${chosen:-"linux-image-amd64 of $release, $release-updates and $release-security"}
if [ -s "$dir/kernel.deb" ] && [ -s "$dir/vmlinux" ] && [ -s "$dir/version" ] &&
   [ "$(cat "$dir/chosen" 2>/dev/null)" = "$chosen" ]; then
  echo "$release" > "$dir/release"
  echo "fetch-kernel: $(cat "$dir/package") already in $dir"
  exit 0
fi
rm -f "$dir/kernel.deb" "$dir/vmlinux" "$dir/version" "$dir/package" "$dir/release" "$dir/chosen"

apt="$dir/apt"
rm -rf "$apt" "$dir/download"
mkdir -p "$apt/sources.list.d" "$apt/preferences.d" "$apt/lists/partial" "$dir/download/unpacked"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg # (package debian-archive-keyring)
[ -f "$keyring" ] || { echo "fetch-kernel: no $keyring (install debian-archive-keyring)" >&2; exit 1; }
source "$(dirname "$0")/debian-mirror.sh"
archive=$(debian_mirror)
security=$(debian_security_mirror)
[ -n "$archive" ] || { echo "fetch-kernel: no Debian archive in the machine's apt sources (/etc/apt); name one in QUORVIK_DEBIAN_MIRROR" >&2; exit 1; }
cat > "$apt/sources.list" <<EOF
deb [signed-by=$keyring] $archive $release main
deb [signed-by=$keyring] $archive $release-updates main
deb [signed-by=$keyring] $security $release-security main
EOF
options=(
  -q
  -o Dir::Etc::sourcelist="$(realpath "$apt/sources.list")"
  -o Dir::Etc::sourceparts="$(realpath "$apt/sources.list.d")"
  -o Dir::Etc::preferencesparts="$(realpath "$apt/preferences.d")"
  -o Dir::State::Lists="$(realpath "$apt/lists")"
  -o Dir::Cache::pkgcache=
  -o Dir::Cache::srcpkgcache=
  -o APT::Architecture=amd64
  -o APT::Architectures=amd64
)
[ "$(id -u)" -ne 0 ] || options+=(-o APT::Sandbox::User=root) # as root apt would drop to _apt
apt-get "${options[@]}" update > "$apt/update.log" 2>&1 ||
  { cat "$apt/update.log" >&2; echo "fetch-kernel: apt-get update of $release's suites failed" >&2; exit 1; }
package=${wanted:-$(apt-cache "${options[@]}" depends linux-image-amd64 2>/dev/null |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')}
[ -n "$package" ] || { echo "fetch-kernel: no kernel package found for linux-image-amd64" >&2; exit 1; }
echo "fetch-kernel: $package ($(apt-cache "${options[@]}" show --no-all-versions "$package" | sed -n 's/^Version: //p'))"

(cd "$dir/download" && apt-get "${options[@]}" download "$package") ||
  { echo "fetch-kernel: apt-get download $package failed" >&2; exit 1; }
deb=$(ls "$dir"/download/"$package"_*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir/download/unpacked" --wildcards './boot/vmlinuz-*' ||
  { echo "fetch-kernel: no ./boot/vmlinuz-* in $deb" >&2; exit 1; }
vmlinuz=$(ls "$dir"/download/unpacked/boot/vmlinuz-*)
# The ELF kernel inside the bzImage: the compressed stream that starts at the first magic of its
# compressor (the stream is followed by other data, which the decompressors complain about).
payload() { # MAGIC DECOMPRESSOR...: writes the stream's contents to DIR/vmlinux
  local magic=$1 offset
  shift
  offset=$(LC_ALL=C grep -abo "$magic" "$vmlinuz" | head -n 1 | cut -d: -f1 || true)
  [ -n "$offset" ] || return 0
  "$@" < <(tail -c +$((offset + 1)) "$vmlinuz") > "$dir/vmlinux" 2>/dev/null || true
}
is_elf() { [ -s "$dir/vmlinux" ] && [ "$(head -c 4 "$dir/vmlinux" | od -An -c | tr -d ' ')" = '177ELF' ]; }
payload $'\xfd7zXZ' xz -dcq --single-stream
is_elf || payload $'\x28\xb5\x2f\xfd' zstd -dcq
is_elf || { rm -f "$dir/vmlinux"; echo "fetch-kernel: no xz or zstd ELF kernel inside $vmlinuz" >&2; exit 1; }
mv "$deb" "$dir/kernel.deb"
basename "$vmlinuz" | sed 's/^vmlinuz-//' > "$dir/version"
echo "$package" > "$dir/package"
echo "$release" > "$dir/release"
echo "$chosen" > "$dir/chosen"
rm -rf "$dir/download" "$apt"
echo "fetch-kernel: $package ready in $dir"
