#!/usr/bin/env bash
# Fetches Debian's own kernel package for the test VM into DIR, once: the package that
# linux-image-amd64 depends on, downloaded with apt-get download (nothing is installed on this
# machine). Keeps the package (build-root.sh unpacks its modules into the VM's root) and the
# uncompressed kernel image inside its bzImage, which qemu boots about twice as fast.
#
# Usage: fetch-kernel.sh DIR        (writes DIR/kernel.deb, DIR/vmlinux, DIR/version, DIR/package)
# Environment: QUORVIK_VM_KERNEL names the kernel package to take instead (e.g.
# linux-image-6.1.0-50-amd64), for trying the VM on another kernel; DIR is made anew when it
# holds another one.
set -euo pipefail
dir=$1
wanted=${QUORVIK_VM_KERNEL:-}
if [ -s "$dir/kernel.deb" ] && [ -s "$dir/vmlinux" ] && [ -s "$dir/version" ] &&
   { [ -z "$wanted" ] || [ "$(cat "$dir/package")" = "$wanted" ]; }; then
  echo "fetch-kernel: $(cat "$dir/package") already in $dir"
  exit 0
fi
rm -f "$dir/kernel.deb" "$dir/vmlinux" "$dir/version" "$dir/package"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
kernel_package() { # e.g. linux-image-6.1.0-58-amd64
  apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
package=${wanted:-$(kernel_package)}
if [ -z "$package" ]; then
  echo "fetch-kernel: the package lists do not know linux-image-amd64; updating them"
  "${sudo[@]}" apt-get update -q
  package=$(kernel_package)
fi
[ -n "$package" ] || { echo "fetch-kernel: no kernel package found for linux-image-amd64" >&2; exit 1; }

rm -rf "$dir/download"
mkdir -p "$dir/download/unpacked"
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root) # as root apt would drop to _apt
(cd "$dir/download" && apt-get download -q "${sandbox[@]}" "$package")
deb=$(ls "$dir"/download/"$package"_*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir/download/unpacked" --wildcards './boot/vmlinuz-*'
vmlinuz=$(ls "$dir"/download/unpacked/boot/vmlinuz-*)
# The ELF kernel inside the bzImage: the xz stream that starts at the first xz magic.
offset=$(LC_ALL=C grep -abo $'\xfd7zXZ' "$vmlinuz" | head -n 1 | cut -d: -f1)
xz -dcq --single-stream < <(tail -c +$((offset + 1)) "$vmlinuz") > "$dir/vmlinux" 2>/dev/null || true
[ "$(head -c 4 "$dir/vmlinux" | od -An -c | tr -d ' ')" = '177ELF' ] ||
  { echo "fetch-kernel: no ELF kernel inside $vmlinuz" >&2; exit 1; }
mv "$deb" "$dir/kernel.deb"
basename "$vmlinuz" | sed 's/^vmlinuz-//' > "$dir/version"
echo "$package" > "$dir/package"
rm -rf "$dir/download"
echo "fetch-kernel: $package ready in $dir"
