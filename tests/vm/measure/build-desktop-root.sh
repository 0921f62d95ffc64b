#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# ONE-OFF MEASUREMENT TOOL, not a test stage: nothing in scripts/ or CMake runs it, and CI must
# not. It made the roots behind docs/desktop-logins.md.
#
# Builds a Debian 12 root with a display manager that logs user u (uid 1000) automatically into
# a Wayland desktop session, into DIR/root, with the initramfs that boots it (DIR/initrd.gz).
# It follows tests/vm/build-root.sh (same kernel, same modules, same initramfs), with these
# differences:
#   - the packages are tests/vm/measure/DESKTOP-packages.txt (gdm3 + GNOME, or sddm + Plasma);
#   - no getty autologin on tty1: the display manager owns the seat;
#   - gnome: /etc/gdm3/daemon.conf with AutomaticLoginEnable=true, AutomaticLogin=u,
#     WaylandEnable=true;
#     kde: /etc/sddm.conf.d/autologin.conf with [Autologin] User=u and Session= the Plasma
#     Wayland session file found in /usr/share/wayland-sessions/;
#   - measure-desktop.service (Type=simple, so that it delays nothing) runs /measure/run as root
#     once the system is up, its output on the serial port; boot-desktop.sh puts that script in.
# Needs root rights (mmdebstrap, chroot). Rebuilds when this script, the package list or the
# kernel changed (DIR/root.stamp).
#
# Usage: build-desktop-root.sh gnome|kde DIR KERNEL-DIR     (KERNEL-DIR: tests/vm/fetch-kernel.sh)
set -euo pipefail
desktop=$1 dir=$2 kernel=$3
here="$(cd "$(dirname "$0")" && pwd)"
list="$here/$desktop-packages.txt"
[ -f "$list" ] || { echo "build-desktop-root: no package list $list" >&2; exit 1; }
version=$(cat "$kernel/version")

source "$here/../root-lib.sh"
stamp=$( (cat "$0" "$here/../root-lib.sh" "$list"; cat "$kernel/package") | sha256sum | cut -c1-16)
if vm_root_fresh "$dir" "$stamp"; then
  echo "build-desktop-root: the $desktop root in $dir/root is up to date"
  exit 0
fi

start=$SECONDS

mkdir -p "$dir"
rm -f "$dir/root.stamp"
"${sudo[@]}" rm -rf "$dir/root" "$dir/root.new"
echo "build-desktop-root: mmdebstrap (Debian 12, minbase, $(words "$list" | wc -l) packages and their dependencies)"
"${sudo[@]}" mmdebstrap --quiet --mode=root --variant=minbase --dpkgopt=force-unsafe-io \
  --include="$(words "$list" | paste -sd,)" bookworm "$dir/root.new" "$mirror"
echo "build-desktop-root: mmdebstrap took $((SECONDS - start)) s"
root="$dir/root.new"
"${sudo[@]}" chroot "$root" dpkg-query -W -f '${Package} ${Version}\n' > "$dir/packages.installed"
echo "build-desktop-root: $(wc -l < "$dir/packages.installed") packages installed (list in $dir/packages.installed)"

# The kernel's modules, as in tests/vm/build-root.sh, and all of fs/ (fuse for GNOME's portals).
vm_root_modules "$root" "$kernel" "$version" kernel/fs

"${sudo[@]}" bash -euo pipefail -s "$root" "$desktop" "$here/../root-lib.sh" <<'SETUP'
root=$1 desktop=$2
in_root() { chroot "$root" "$@"; }
source "$3"
vm_root_common "$root"
in_root systemctl set-default graphical.target >/dev/null 2>&1
case $desktop in
  gnome)
    cat > "$root/etc/gdm3/daemon.conf" <<'CONF'
# tests/vm/measure/build-desktop-root.sh: automatic login of u into the GNOME Wayland session
[daemon]
WaylandEnable=true
AutomaticLoginEnable=true
AutomaticLogin=u

[security]

[xdmcp]

[chooser]

[debug]
CONF
    ;;
  kde)
    session=$(cd "$root/usr/share/wayland-sessions" && ls | grep -i plasma | head -n 1)
    [ -n "$session" ] || { echo "build-desktop-root: no Plasma session in /usr/share/wayland-sessions" >&2; exit 1; }
    echo "build-desktop-root: Plasma's Wayland session file: /usr/share/wayland-sessions/$session"
    mkdir -p "$root/etc/sddm.conf.d"
    cat > "$root/etc/sddm.conf.d/autologin.conf" <<CONF
# tests/vm/measure/build-desktop-root.sh: automatic login of u into the Plasma Wayland session
[Autologin]
User=u
Session=$session
CONF
    ;;
esac
cat > "$root/etc/systemd/system/measure-desktop.service" <<'UNIT'
[Unit]
Description=One-off measurement of the desktop login (/measure/run)
ConditionPathExists=/measure/run
After=systemd-user-sessions.service systemd-logind.service

[Service]
Type=simple
ExecStart=/measure/run
StandardOutput=tty
StandardError=inherit
TTYPath=/dev/ttyS0
TTYReset=no
TTYVHangup=no

[Install]
WantedBy=multi-user.target
UNIT
in_root systemctl enable measure-desktop.service >/dev/null 2>&1
SETUP

# The initramfs of tests/vm/build-root.sh.
vm_root_initrd "$root" "$version" "$dir/initrd.gz"

"${sudo[@]}" mv "$root" "$dir/root"
echo "$stamp" > "$dir/root.stamp"
echo "build-desktop-root: the $desktop root is ready in $dir/root ($("${sudo[@]}" du -sh "$dir/root" | cut -f1), $((SECONDS - start)) s)"
