# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Sourced from the project's root by the test stages that boot the test VM (wayland, package,
# gnome, kde, and Debian 13's) and by scripts/test.sh: makes the VM's kernels (fetch-kernel.sh:
# Debian 12's in build-vm/kernel, Debian 13's in build-vm/kernel-13, each shared by its release's
# roots) and roots (build-root.sh: build-vm for the wayland and package stages, build-vm-gnome
# and build-vm-kde for the desktops, build-vm-13 and build-vm-*-13 for Debian 13's) in the background, in a process group of
# its own, so that it can be stopped whole. Both scripts take a lock on what they make, so a
# stage that asks for a root that a background preparation is making waits for it, and then
# finds it made.

# The kernel of a release (13: Debian 13's, else Debian 12's), then a root of it in DIR.
vm_make() { # DIR [DESKTOP [13]]
  local kernel=build-vm/kernel release=bookworm
  [ "${3:-}" != 13 ] || { kernel=build-vm/kernel-13; release=trixie; }
  tests/vm/fetch-kernel.sh "$kernel" "$release" && tests/vm/build-root.sh "$1" "$kernel" ${2:-}
}

vm_prepare_start() { # DIR LOG [DESKTOP [13]]: one root (and its release's kernel) beside the stage's builds
  mkdir -p "$1" "$(dirname "$2")"
  setsid bash -c 'source tests/vm/prepare.sh && vm_make "$@"' prepare "$1" "${3:-}" "${4:-}" > "$2" 2>&1 < /dev/null &
  vm_prepare_pid=$!
  trap vm_prepare_stop EXIT
}
vm_prepare_stop() { kill -- -"$vm_prepare_pid" 2>/dev/null || true; wait "$vm_prepare_pid" 2>/dev/null || true; }
vm_prepare_wait() { # LOG: waits for it and shows its log
  # (when it failed, ctest's tests of the kernel and the root make them again and say why)
  wait "$vm_prepare_pid" || true
  trap - EXIT
  cat "$1"
}

# All of them, one after another, while the stages before the VM's run (scripts/test.sh): the
# root of the wayland and package stages first, then the others named (ROOT: gnome, kde,
# wayland-13, gnome-13 or kde-13: a desktop's, Debian 13's with -13; debian-13: the debian-13
# stage's build root, tests/release/build-root.sh).
vm_prepare_all_start() { # LOG ROOT...
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  setsid bash -c 'source tests/vm/prepare.sh
                  vm_make build-vm
                  for name; do
                    case $name in
                    wayland-13) vm_make build-vm-13 "" 13 ;;
                    debian-13) tests/release/build-root.sh build-release-13 trixie ;;
                    *-13) vm_make "build-vm-$name" "${name%-13}" 13 ;;
                    *) vm_make "build-vm-$name" "$name" ;;
                    esac
                  done' \
    prepare-all "$@" > "$log" 2>&1 < /dev/null &
  vm_prepare_all_pid=$!
}
vm_prepare_all_stop() { kill -- -"$vm_prepare_all_pid" 2>/dev/null || true; wait "$vm_prepare_all_pid" 2>/dev/null || true; }
