#!/usr/bin/env bash
# Boots Debian's kernel under qemu (software emulation, no KVM or root needed) with an initramfs
# holding busybox, the evdev and uinput modules, the statically linked quorvik-guest and
# evdev-recorder, and the checks of vm/init; prints the guest's CHECK lines and passes only when
# the guest printed "RESULT: PASS" (qemu's exit status says nothing about the guest).
#
# Usage: run-vm.sh KERNEL-DIR WORK-DIR QUORVIK-GUEST EVDEV-RECORDER
set -euo pipefail
kernel=$1 work=$2 guest=$3 recorder=$4
here="$(cd "$(dirname "$0")" && pwd)"

busybox=/bin/busybox # statically linked: the busybox-static package
[ -x "$busybox" ] || { echo "run-vm: $busybox is missing (Debian: busybox-static)" >&2; exit 1; }

root="$work/root"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,etc,lib/modules,proc,sys,tmp,test}
cp "$busybox" "$root/bin/busybox"
cp "$here/vm/init" "$root/init"
cp "$kernel/evdev.ko" "$kernel/uinput.ko" "$root/lib/modules/"
cp "$guest" "$root/test/quorvik-guest"
# The shared libraries the guest program needs (X and the C++ runtime), at the same paths.
for library in $(ldd "$guest" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
cp "$recorder" "$root/test/evdev-recorder"
cp "$here"/vm/tokens-*.txt "$here"/vm/expected-*.txt "$here/vm/expand.awk" "$root/test/"
printf 'root:x:0:0::/:/bin/sh\nnobody:x:65534:65534::/:/bin/sh\n' > "$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' > "$root/etc/group"
(cd "$root" && find . | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) | gzip -1 > "$work/initrd.gz"

log="$work/serial.log"
echo "run-vm: booting $(cat "$kernel/package" 2>/dev/null || echo the kernel) under qemu (log: $log)"
start=$SECONDS
image="$kernel/vmlinux"
[ -s "$image" ] || image="$kernel/vmlinuz"
timeout 300 qemu-system-x86_64 -kernel "$image" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet panic=-1" -nographic -no-reboot -m 256 -accel tcg -smp 1 \
  -net none </dev/null >"$log" 2>&1 || true
echo "run-vm: qemu ran for $((SECONDS - start)) s"

clean="$work/serial.txt"
tr -d '\r' < "$log" | sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\x1bc//g' > "$clean"
grep -a -E '^CHECK ' "$clean" || true
if grep -a -q -x 'RESULT: PASS' "$clean"; then
  echo "run-vm: RESULT: PASS"
  exit 0
fi
echo "run-vm: the guest did not pass; its console:"
cat "$clean"
exit 1
