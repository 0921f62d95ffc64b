#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Builds the test VM's root file system into DIR/root, once, and the small initramfs that boots
# it (DIR/initrd.gz); later runs reuse both while this script, the package lists and the kernel
# are the same (DIR/root.stamp). Needs root rights (mmdebstrap, chroot): uses sudo otherwise.
#
# The root: the Debian release of the kernel in KERNEL-DIR (fetch-kernel.sh: bookworm, Debian 12,
# or trixie, Debian 13), by mmdebstrap --variant=minbase with tests/vm/guest-packages.txt and the
# release's own tests/vm/guest-packages-RELEASE.txt, and with a DESKTOP's list
# tests/vm/DESKTOP-packages.txt too (the packages of tests/vm/extra-debs-RELEASE.txt, where the
# release has one, unpacked on top), the kernel's modules, a user "u" (uid
# 1000) logged in on tty1 by getty's autologin, no login on the serial port, and
# quorvik-vm-test.service, which runs /test/run as root once the system is up and then powers
# off (what the scenario leaves in /out is copied back by run-scenario.sh). A scenario puts its
# /test/run and files into the image (run-scenario.sh); the root itself holds none.
#
# Usage: build-root.sh DIR KERNEL-DIR [DESKTOP]     (DESKTOP: gnome or kde)
set -euo pipefail
dir=$1 kernel=$2 desktop=${3:-}
here="$(cd "$(dirname "$0")" && pwd)"
version=$(cat "$kernel/version")
release=$(cat "$kernel/release" 2>/dev/null || echo bookworm)
lists=("$here/guest-packages.txt" "$here/guest-packages-$release.txt")
[ -z "$desktop" ] || lists+=("$here/$desktop-packages.txt")
extra=$here/extra-debs-$release.txt
[ -f "$extra" ] || extra=/dev/null
# One at a time: the stages and their background preparation may ask at once.
mkdir -p "$dir"
exec 9> "$dir/.lock"
flock 9
# run-scenario.sh boots the kernel in DIR/kernel: a root of its own shares the kernel.
kernel=$(cd "$kernel" && pwd)
[ "$kernel" = "$(cd "$dir" && pwd)/kernel" ] || ln -sfn "$kernel" "$dir/kernel"

source "$here/root-lib.sh"
stamp=$( (cat "$0" "$here/root-lib.sh" "${lists[@]}" "$extra"; cat "$kernel/package") | sha256sum | cut -c1-16)
if vm_root_fresh "$dir" "$stamp"; then
  echo "build-root: the VM's root in $dir/root is up to date"
  exit 0
fi

start=$SECONDS

rm -f "$dir/root.stamp"
"${sudo[@]}" rm -rf "$dir/root" "$dir/root.new" "$dir/extra"
mkdir -p "$dir/extra"
# The extra packages are downloaded by the new root's own apt, from its release's package lists
# (the machine's may be another release's), before mmdebstrap removes the lists; then copied out.
hook=()
if [ -s "$extra" ]; then
  hook=(--customize-hook="mkdir \"\$1/quorvik-extra\" && chroot \"\$1\" sh -c 'cd /quorvik-extra && apt-get download -q -o APT::Sandbox::User=root $(words "$extra" | paste -sd ' ') >/dev/null'"
        --customize-hook="sync-out /quorvik-extra $(realpath "$dir/extra")"
        --customize-hook='rm -r "$1/quorvik-extra"')
fi

packages=$(for list in "${lists[@]}"; do words "$list"; done | paste -sd,)
echo "build-root: mmdebstrap ($release, minbase, $(tr ',' '\n' <<< "$packages" | wc -l) packages and their dependencies)"
"${sudo[@]}" mmdebstrap --quiet --mode=root --variant=minbase --dpkgopt=force-unsafe-io \
  --include="$packages" "${hook[@]}" "$release" "$dir/root.new" "$mirror"
echo "build-root: mmdebstrap took $((SECONDS - start)) s"
root="$dir/root.new"
# (dpkg-deb -x would replace the /bin and /lib symlinks with directories, hence tar)
for deb in "$dir"/extra/*.deb; do
  [ -e "$deb" ] || continue
  dpkg-deb --fsys-tarfile "$deb" | "${sudo[@]}" tar -x --keep-directory-symlink -C "$root"
done

# The kernel's modules, with the file systems the VM mounts.
vm_root_modules "$root" "$kernel" "$version" kernel/fs/ext4 kernel/fs/jbd2 kernel/fs/mbcache.ko\* kernel/fs/configfs

"${sudo[@]}" bash -euo pipefail -s "$root" "$desktop" "$here/root-lib.sh" <<'SETUP'
root=$1 desktop=$2
in_root() { chroot "$root" "$@"; }
source "$3"
vm_root_common "$root"
# The user at the seat: logged in on tty1 at boot.
mkdir -p "$root/etc/systemd/system/getty@tty1.service.d"
cat > "$root/etc/systemd/system/getty@tty1.service.d/autologin.conf" <<'UNIT'
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin u --noclear %I $TERM
UNIT
# A desktop's root: u's login session is a Wayland session in logind, as the desktop's display
# manager opens it (measured: docs/desktop-logins.md; gdm3 leaves the desktop empty, sddm sets KDE).
case "$desktop" in
gnome) session=type=wayland ;;
kde) session="type=wayland desktop=KDE" ;;
*) session= ;;
esac
if [ -n "$session" ]; then
  sed -i "s/^\(session[[:space:]]*optional[[:space:]]*pam_systemd.so\).*/\1 $session/" "$root/etc/pam.d/common-session"
  grep -q "pam_systemd.so $session\$" "$root/etc/pam.d/common-session"
fi
cat > "$root/etc/systemd/system/quorvik-vm-test.service" <<'UNIT'
[Unit]
Description=The checks of the test scenario in /test
ConditionPathExists=/test/run
After=systemd-user-sessions.service getty@tty1.service systemd-logind.service

[Service]
Type=oneshot
# Longer than every scenario's own watchdog (begin_scenario; QUORVIK_VM_WATCHDOG, at most 1140 s),
# which says why it ends the checks.
TimeoutStartSec=1200
ExecStart=/test/run
StandardOutput=tty
StandardError=inherit
TTYPath=/dev/ttyS0
TTYReset=no
TTYVHangup=no
ExecStopPost=/usr/bin/sync
ExecStopPost=/usr/bin/systemctl poweroff --force --force

[Install]
WantedBy=multi-user.target
UNIT
in_root systemctl enable quorvik-vm-test.service >/dev/null 2>&1
SETUP

vm_root_initrd "$root" "$version" "$dir/initrd.gz"

"${sudo[@]}" mv "$root" "$dir/root"
echo "$stamp" > "$dir/root.stamp"
echo "build-root: the VM's root is ready in $dir/root ($("${sudo[@]}" du -sh "$dir/root" | cut -f1), $((SECONDS - start)) s)"
