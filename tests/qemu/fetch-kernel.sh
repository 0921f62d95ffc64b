#!/usr/bin/env bash
# Fetches Debian's own kernel for the test VM into DIR, once: the package that linux-image-amd64
# depends on, downloaded with apt-get download (nothing is installed) and unpacked with dpkg-deb.
# Keeps the kernel image and the two modules the test loads, evdev.ko and uinput.ko.
#
# Usage: fetch-kernel.sh DIR
set -euo pipefail
dir=$1
if [ -s "$dir/vmlinuz" ] && [ -s "$dir/evdev.ko" ] && [ -s "$dir/uinput.ko" ]; then
  echo "fetch-kernel: $(cat "$dir/package" 2>/dev/null || echo kernel) already in $dir"
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# The kernel package linux-image-amd64 points at, e.g. linux-image-6.1.0-58-amd64.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
package=$(kernel_package)
if [ -z "$package" ]; then
  echo "fetch-kernel: the package lists do not know linux-image-amd64; updating them"
  "${sudo[@]}" apt-get update -q
  package=$(kernel_package)
fi
[ -n "$package" ] || { echo "fetch-kernel: no kernel package found for linux-image-amd64" >&2; exit 1; }

rm -rf "$dir/download"
mkdir -p "$dir/download/unpacked"
# As root, apt drops to the _apt user for downloads unless told otherwise.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
echo "fetch-kernel: downloading $package"
(cd "$dir/download" && apt-get download -q "${sandbox[@]}" "$package")
dpkg-deb --fsys-tarfile "$dir"/download/"$package"_*.deb |
  tar -x -C "$dir/download/unpacked" --wildcards './boot/vmlinuz-*' '*/drivers/input/evdev.ko*' '*/drivers/input/misc/uinput.ko*'

install_module() { # NAME: plain, or xz- or zstd-compressed as newer kernels ship them
  local found
  found=$(find "$dir/download/unpacked" -name "$1.ko*" | head -n 1)
  case "$found" in
    *.ko) cp "$found" "$dir/$1.ko" ;;
    *.ko.xz) xz -dc "$found" > "$dir/$1.ko" ;;
    *.ko.zst) zstd -dcq "$found" > "$dir/$1.ko" ;;
    *) echo "fetch-kernel: $1.ko is not in $package" >&2; exit 1 ;;
  esac
}
install_module evdev
install_module uinput
cp "$dir"/download/unpacked/boot/vmlinuz-* "$dir/vmlinuz"
# The uncompressed kernel inside the bzImage boots in about half the time under qemu (through its
# PVH entry point); run-vm.sh boots the bzImage when there is none.
offset=$(LC_ALL=C grep -abo $'\xfd7zXZ' "$dir/vmlinuz" | head -n 1 | cut -d: -f1 || true)
# (xz stops at the end of its stream, before tail has written everything: no pipe, no SIGPIPE.)
if [ -n "$offset" ] && xz -dcq --single-stream < <(tail -c +$((offset + 1)) "$dir/vmlinuz") > "$dir/vmlinux" 2>/dev/null &&
   [ "$(head -c 4 "$dir/vmlinux" | od -An -c | tr -d ' ')" = '177ELF' ]; then
  echo "fetch-kernel: unpacked the kernel image for a faster boot"
else
  rm -f "$dir/vmlinux"
fi
echo "$package" > "$dir/package"
rm -rf "$dir/download"
echo "fetch-kernel: $package ready in $dir"
