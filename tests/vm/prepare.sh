# Sourced by the test stages that boot the test VM (wayland, package), from the project's root:
# makes the VM's kernel (fetch-kernel.sh) and root (build-root.sh) in the background, beside the
# builds, in a process group of its own, so that it can be stopped whole when the stage stops.
vm_prepare_start() { # BUILD-VM-DIR LOG
  mkdir -p "$1" "$(dirname "$2")"
  setsid bash -c 'tests/vm/fetch-kernel.sh "$1/kernel" && tests/vm/build-root.sh "$1" "$1/kernel"' prepare "$1" \
    > "$2" 2>&1 < /dev/null &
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
