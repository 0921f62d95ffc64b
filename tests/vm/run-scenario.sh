#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Runs one scenario in the test VM: makes a disk image of the cached root (build-root.sh) with
# the scenario's directory as /test (with the helpers of scenarios/common.sh as /test/common.sh)
# and the given files in /test/files, boots it under qemu
# (software emulation, 2 CPUs), and judges the serial log. The scenario's /test/run runs as root
# once the system is up (quorvik-vm-test.service) and writes "CHECK <name>: PASS|FAIL" lines and
# a last "RESULT: PASS|FAIL" line to the serial port; the VM powers off after it. qemu's exit
# status says nothing about the guest: only the RESULT line counts. qemu is killed when the
# time is up or when this script is stopped.
#
# Usage: run-scenario.sh BUILD-DIR SCENARIO-DIR WORK-DIR [FILE...]
#   BUILD-DIR   holds kernel/ (fetch-kernel.sh), root/ and initrd.gz (build-root.sh)
#   WORK-DIR    gets serial.log (raw), serial.txt (plain text) and out/, the guest's /out
# Environment: QUORVIK_VM_TIMEOUT (seconds, default 420), QUORVIK_VM_MEMORY (MiB, default 1536),
# QUORVIK_VM_QEMU_ARGS (more options for qemu, split at blanks),
# QUORVIK_VM_GROUPS (when set, a guest that printed any RESULT line passes here: the groups of
# checks are judged one by one with verdict.sh), QUORVIK_VM_ONLY (names of groups: only those run,
# when the scenario asks with `wanted`), QUORVIK_VM_WATCHDOG (seconds: the guest's own watchdog,
# in place of the one the scenario names).
set -euo pipefail
build=$1 scenario=$2 work=$3
shift 3
timeout=${QUORVIK_VM_TIMEOUT:-420}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
mkdir -p "$work"
stage="$work/stage"
qemu_pid=
cleanup() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  "${sudo[@]}" rm -rf "$stage"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The image: the root (hard links, nothing copied), the scenario and its files.
build_image() {
  local start=$SECONDS size
  "${sudo[@]}" rm -rf "$stage"
  "${sudo[@]}" cp -al "$build/root" "$stage"
  "${sudo[@]}" mkdir -p "$stage/test/files"
  "${sudo[@]}" cp "$(dirname "$0")/scenarios/common.sh" "$(dirname "$0")/scenarios/compositors.sh" "$stage/test/"
  "${sudo[@]}" cp -r "$(dirname "$0")/scenarios/desktops" "$stage/test/"
  "${sudo[@]}" cp -r "$scenario"/. "$stage/test/"
  [ $# -eq 0 ] || "${sudo[@]}" cp -L "$@" "$stage/test/files/"
  [ -z "${QUORVIK_VM_ONLY:-}" ] || printf '%s\n' $QUORVIK_VM_ONLY | "${sudo[@]}" tee "$stage/test/only" >/dev/null
  [ -z "${QUORVIK_VM_WATCHDOG:-}" ] || echo "$QUORVIK_VM_WATCHDOG" | "${sudo[@]}" tee "$stage/test/watchdog" >/dev/null
  rm -f "$work/image.ext4"
  # (room for what the guest writes: 1600 MB, or the root's size and 512 MB when that is more)
  size=$(( $("${sudo[@]}" du -sm "$stage" | cut -f1) + 512 ))
  [ "$size" -ge 1600 ] || size=1600
  "${sudo[@]}" mkfs.ext4 -q -F -L root -d "$stage" "$work/image.ext4" "${size}M"
  "${sudo[@]}" rm -rf "$stage"
  echo "run-scenario: image built in $((SECONDS - start)) s"
}

log="$work/serial.log"
boot() {
  local start=$SECONDS
  rm -f "$log"
  timeout --kill-after=5 "$timeout" qemu-system-x86_64 -accel tcg -smp 2 -m "${QUORVIK_VM_MEMORY:-1536}" \
    -kernel "$build/kernel/vmlinux" -initrd "$build/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 systemd.show_status=0 panic=-1" \
    -drive if=virtio,cache=unsafe,format=raw,file="$work/image.ext4" \
    -vga std -display none -serial "file:$log" -monitor none -net none -no-reboot ${QUORVIK_VM_QEMU_ARGS:-} </dev/null &
  qemu_pid=$!
  wait "$qemu_pid" || true
  qemu_pid=
  echo "run-scenario: the VM ran for $((SECONDS - start)) s"
}

# qemu's multi-threaded emulation does not always show one CPU the kernel's code as another CPU
# has just patched it: a CPU can run the breakpoint that the kernel writes while it patches a
# static branch after the patch has ended, and the kernel dies of it ("Oops: int3" at a patch
# site; seen in about one boot in a hundred of Debian 13's kernel). Such a run says nothing about
# the scenario, so it is run once more, on a fresh image; its log stays as serial-1.log.
rm -f "$work/serial-1.log"
build_image "$@"
boot
if grep -a -q -E 'int3: 0000 \[#1\]' "$log"; then
  cp "$log" "$work/serial-1.log"
  echo "run-scenario: the guest's kernel died of a breakpoint left by its own code patching (an emulation fault, $work/serial-1.log); running it again"
  tr -d '\r' < "$log" | grep -a -A3 'int3: 0000' | head -n 4
  build_image "$@"
  boot
fi
# The figures the guest wrote down.
tr -d '\r' < "$log" | grep -a '^NOTE ' || true
# What the scenario left in /out (debugfs reads the image without mounting it).
rm -rf "$work/out"
debugfs -R "rdump /out $work" "$work/image.ext4" >/dev/null 2>&1 || true
rm -f "$work/image.ext4"

if [ -n "${QUORVIK_VM_GROUPS:-}" ]; then
  # The groups' own tests judge the checks: here it is enough that the guest finished them.
  "$(dirname "$0")/verdict.sh" "$log" "$work/serial.txt" || grep -a -q '^RESULT: ' "$work/serial.txt"
else
  "$(dirname "$0")/verdict.sh" "$log" "$work/serial.txt"
fi
