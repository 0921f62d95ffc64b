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
release_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)" # (tests/release)

release_is_machines() { # RELEASE: whether this machine runs that Debian release (bookworm, trixie)
  [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = "$1" ]
}

release_in_root() { # ROOT DIR COMMAND...: COMMAND in DIR (a path inside ROOT)
  local root=$1 dir=$2
  shift 2
  "${release_sudo[@]}" cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  "${release_sudo[@]}" unshare --mount --propagation unchanged --pid --fork --kill-child bash -euc '
    root=$1 dir=$2
    shift 2
    # Private, so that none of the mounts below reaches the machine. Inside a chroot, whose / is no
    # mount point, that cannot be changed: the mounts there keep the propagation they have.
    mount --make-rprivate / 2>/dev/null ||
      echo "release: / is not a mount point here (a chroot?); the mounts for $root keep their propagation" >&2
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$dir" "$@"' \
    in-root "$root" "$dir" "$@" < /dev/null
}

# The project's tree as a clone has it (what Git tracks, and new files that it does not ignore),
# run from the tree's top, into ROOT/src/quorvik, with ../shared beside it in ROOT/src/shared, in
# place of any copy that an earlier run left.
release_copy_tree() { # ROOT
  local root=$1
  "${release_sudo[@]}" rm -rf "$root/src"
  "${release_sudo[@]}" mkdir -p "$root/src/quorvik" "$root/src/shared"
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' path; do
      [ -e "$path" ] && printf '%s\0' "$path"
    done | tar -c --null -T -
  else # an unpacked tree (also one inside another's build tree): all but the build trees
    tar -c --exclude=./build --exclude='./build-*' --exclude=./Testing .
  fi | "${release_sudo[@]}" tar -x -C "$root/src/quorvik"
  [ ! -d ../shared ] || "${release_sudo[@]}" cp -r ../shared/. "$root/src/shared/"
}

# A root of RELEASE in DIR with the package lists installed (build-root.sh), and the tree that it
# is run from the top of copied in (release_copy_tree); its path in release_root.
release_root_with_tree() { # DIR RELEASE LIST...
  local dir=$1 release=$2
  shift 2
  "$release_here/build-root.sh" "$dir" "$release" "$@"
  case "$dir" in
  /*) release_root=$dir/root ;;
  *) release_root="$(pwd)/$dir/root" ;;
  esac
  release_copy_tree "$release_root"
}
