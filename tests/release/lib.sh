# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Sourced by the scripts of tests/release: runs a command inside a Debian root made by
# build-root.sh, as root, in mount and process namespaces of its own. The root gets /proc, /sys, /dev
# (with a /dev/shm and a /tmp of its own) and the machine's name service files for apt; all of
# them go with the namespaces, and so does every process that the command leaves behind (an X
# server, a wine server): the namespace's first process ends with the command, and the kernel
# ends the rest with it. Standard input is /dev/null, as in CI.

release_sudo=()
[ "$(id -u)" -eq 0 ] || release_sudo=(sudo)

release_in_root() { # ROOT DIR COMMAND...: COMMAND in DIR (a path inside ROOT)
  local root=$1 dir=$2
  shift 2
  "${release_sudo[@]}" cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  "${release_sudo[@]}" unshare --mount --pid --fork --kill-child bash -euc '
    root=$1 dir=$2
    shift 2
    mount --make-rprivate /
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$dir" "$@"' \
    in-root "$root" "$dir" "$@" < /dev/null
}
