# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Sourced by tests/vm/build-root.sh and tests/vm/measure/build-desktop-root.sh: the parts of a VM
# root that both make alike.

sudo=() # what runs the steps that need root
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
source "$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh"
mirror=$(debian_mirror) # the Debian archive of the machine's apt sources
[ -n "$mirror" ] || { echo "no Debian archive in the machine's apt sources (/etc/apt); name one in QUORVIK_DEBIAN_MIRROR" >&2; exit 1; }
words() { sed -e 's/#.*//' "$1" | tr -s ' \n' '\n' | sed '/^$/d'; } # the names in a package list

# Whether DIR holds a whole root made by what STAMP sums up.
vm_root_fresh() { # DIR STAMP
  [ -f "$1/root.stamp" ] && [ "$(cat "$1/root.stamp")" = "$2" ] && [ -s "$1/initrd.gz" ]
}

# The kernel's modules that the VM can use, into ROOT: its disk, display, input and USB drivers
# and what they need (all of them would be 400 MB), the file systems given, and depmod. Debian 12's
# kernel package has them in ./lib/modules, uncompressed; Debian 13's in ./usr/lib/modules, as
# .ko.xz. dpkg-deb -x would replace the /lib symlink with a directory, hence tar.
vm_root_modules() { # ROOT KERNEL-DIR VERSION FS-PATH...
  local root=$1 kernel=$2 version=$3 modules prefix
  shift 3
  modules=(modules.\* kernel/drivers/usb kernel/drivers/input kernel/drivers/hid kernel/drivers/gpu/drm/\*.ko\*
           kernel/drivers/gpu/drm/tiny kernel/drivers/gpu/drm/ttm kernel/drivers/gpu/drm/display kernel/drivers/virtio
           kernel/drivers/block kernel/drivers/char kernel/drivers/video kernel/drivers/i2c kernel/lib kernel/crypto
           kernel/arch "$@")
  prefix=$(dpkg-deb --fsys-tarfile "$kernel/kernel.deb" | tar -t |
    awk -v v="$version" '!found && ($0 == "./lib/modules/" v "/" || $0 == "./usr/lib/modules/" v "/") { print; found = 1 }')
  [ -n "$prefix" ] || { echo "vm_root_modules: no modules directory for $version in $kernel/kernel.deb" >&2; return 1; }
  dpkg-deb --fsys-tarfile "$kernel/kernel.deb" |
    "${sudo[@]}" tar -x --keep-directory-symlink --wildcards --no-wildcards-match-slash -C "$root" \
      "${modules[@]/#/$prefix}"
  "${sudo[@]}" chroot "$root" depmod "$version"
}

# The initramfs that boots ROOT's image: busybox, the modules that reach the disk, and an /init
# that mounts /dev/vda and switches to it.
vm_root_initrd() { # ROOT VERSION OUT
  local root=$1 version=$2 out=$3 initrd=$3.work module
  rm -rf "$initrd"
  mkdir -p "$initrd"/{bin,dev,proc,sys,newroot,modules}
  cp /bin/busybox "$initrd/bin/busybox"
  "${sudo[@]}" chroot "$root" modprobe -S "$version" --show-depends -a virtio_pci virtio_blk ext4 |
    awk '$1 == "insmod" { print $2 }' | awk '!seen[$0]++' > "$initrd/modules.list"
  while read -r module; do # (busybox's insmod takes uncompressed modules only)
    case "$module" in
    *.ko.xz) xz -dc "$root$module" > "$initrd/modules/$(basename "$module" .xz)" ;;
    *) cp "$root$module" "$initrd/modules/" ;;
    esac
    basename "$module" .xz >> "$initrd/modules/order"
  done < "$initrd/modules.list"
  cat > "$initrd/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do insmod "/modules/$module" 2>/dev/null; done
for i in $(seq 100); do [ -b /dev/vda ] && break; usleep 50000; done
mount -t ext4 -o rw /dev/vda /newroot || { echo "initramfs: cannot mount /dev/vda"; sleep 2; poweroff -f; }
umount /proc /sys
mount --move /dev /newroot/dev
exec switch_root /newroot /sbin/init
INIT
  chmod +x "$initrd/init"
  (cd "$initrd" && find . | /bin/busybox cpio -o -H newc -R 0:0 2>/dev/null) | gzip -1 > "$out"
  rm -rf "$initrd"
}

# What every VM root has, written as root into ROOT: its name, its disk in fstab, user u (uid
# 1000, in the video group) and root without a password, no login on the serial port (it carries
# the kernel's messages and the test's output only), nothing that runs later on its own, a
# journal kept in memory (the image is thrown away after each run), no package lists or
# downloaded packages.
vm_root_common() { # ROOT
  local root=$1 unit
  echo quorvik-vm > "$root/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 quorvik-vm\n' > "$root/etc/hosts"
  printf '/dev/vda / ext4 rw,errors=remount-ro 0 1\n' > "$root/etc/fstab"
  chroot "$root" useradd --create-home --uid 1000 --shell /bin/bash --groups video u
  chroot "$root" passwd --delete root >/dev/null
  chroot "$root" systemctl mask serial-getty@ttyS0.service >/dev/null 2>&1
  for unit in apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer systemd-timesyncd.service; do
    chroot "$root" systemctl mask "$unit" >/dev/null 2>&1 || true
  done
  mkdir -p "$root/etc/systemd/journald.conf.d"
  printf '[Journal]\nStorage=volatile\nRateLimitBurst=0\n' > "$root/etc/systemd/journald.conf.d/volatile.conf"
  rm -rf "$root/var/cache/apt/archives"/*.deb "$root/var/lib/apt/lists"/*_Packages
}
