#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# ONE-OFF MEASUREMENT TOOL, not a test stage: nothing in scripts/ or CMake runs it, and CI must
# not. It made the measurements in docs/desktop-logins.md.
#
# Boots a desktop root of build-desktop-root.sh under qemu (software emulation, 2 CPUs, 3 GB,
# -vga std at 640x480) with guest-measure.sh as /measure/run, waits until the guest powers off
# (or TIMEOUT seconds), takes the screen pictures the guest asks for ("SCREENDUMP <name>" on the
# serial port, through qemu's monitor, saved as PNG) and copies the guest's /out back.
#
# Usage: boot-desktop.sh gnome|kde BUILD-DIR WORK-DIR [TIMEOUT]
#   BUILD-DIR  holds kernel/ (tests/vm/fetch-kernel.sh) and DESKTOP/ (build-desktop-root.sh)
#   WORK-DIR   gets serial.log, serial.txt, out/ (the guest's /out) and the pictures
set -euo pipefail
desktop=$1 build=$2 work=$3 timeout=${4:-1700}
here="$(cd "$(dirname "$0")" && pwd)"
root="$build/$desktop/root"
[ -d "$root" ] || { echo "boot-desktop: no root in $root (build-desktop-root.sh)" >&2; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
mkdir -p "$work"
work=$(cd "$work" && pwd)
stage="$work/stage"
qemu_pid=
cleanup() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  "${sudo[@]}" rm -rf "$stage"
  rm -f "$work/image.ext4" "$work/monitor.sock"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The image: the root (hard links) and the measurement script, with room to spare.
start=$SECONDS
"${sudo[@]}" rm -rf "$stage"
"${sudo[@]}" cp -al "$root" "$stage"
"${sudo[@]}" mkdir -p "$stage/measure"
"${sudo[@]}" cp "$here/guest-measure.sh" "$stage/measure/run"
echo "$desktop" | "${sudo[@]}" tee "$stage/measure/desktop" > /dev/null
size=$(( $("${sudo[@]}" du -sm "$stage" | cut -f1) + 2048 ))
rm -f "$work/image.ext4"
"${sudo[@]}" mkfs.ext4 -q -F -L root -d "$stage" "$work/image.ext4" "${size}M"
"${sudo[@]}" rm -rf "$stage"
echo "boot-desktop: image of ${size} MB built in $((SECONDS - start)) s"

monitor() { # COMMAND: one command to qemu's human monitor
  /usr/bin/python3 - "$work/monitor.sock" "$1" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(5)
time.sleep(0.2)
try: s.recv(65536)
except Exception: pass
s.sendall((sys.argv[2] + "\n").encode())
time.sleep(1.5)
try: s.recv(65536)
except Exception: pass
s.close()
PY
}
to_png() { # PPM PNG: qemu's screendump (binary P6) as PNG, with python's zlib only
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos+1].isspace(): pos += 1
    if data[pos:pos+1] == b'#':
        while data[pos:pos+1] != b'\n': pos += 1
        continue
    end = pos
    while not data[end:end+1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
pos += 1
w, h = int(fields[1]), int(fields[2])
pix = data[pos:pos + w * h * 3]
raw = b''.join(b'\0' + pix[y*w*3:(y+1)*w*3] for y in range(h))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[2], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
    + chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))
PY
}

log="$work/serial.log"
rm -f "$log" "$work/monitor.sock" "$work"/*.png
start=$SECONDS
timeout --kill-after=5 "$timeout" qemu-system-x86_64 -accel tcg -smp 2 -m 3072 \
  -kernel "$build/kernel/vmlinux" -initrd "$build/$desktop/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=3 systemd.show_status=0 panic=-1" \
  -drive if=virtio,cache=unsafe,format=raw,file="$work/image.ext4" \
  -vga std -global VGA.xres=640 -global VGA.yres=480 -display none \
  -serial "file:$log" -monitor "unix:$work/monitor.sock,server,nowait" -net none -no-reboot </dev/null &
qemu_pid=$!
echo "boot-desktop: qemu pid $qemu_pid"
echo "$qemu_pid" > "$work/qemu.pid"
done_dumps=0
while kill -0 "$qemu_pid" 2>/dev/null; do
  sleep 2
  [ -f "$log" ] || continue
  mapfile -t dumps < <(tr -d '\r' < "$log" | grep -a '^SCREENDUMP ' | cut -d' ' -f2)
  while [ "$done_dumps" -lt "${#dumps[@]}" ]; do
    name=${dumps[$done_dumps]}
    done_dumps=$((done_dumps + 1))
    monitor "screendump $work/$name.ppm" || true
    sleep 1
    if [ -s "$work/$name.ppm" ]; then to_png "$work/$name.ppm" "$work/$name.png" && rm -f "$work/$name.ppm"; fi
    echo "boot-desktop: screen picture $name.png at $((SECONDS - start)) s"
  done
done
wait "$qemu_pid" || true
qemu_pid=
rm -f "$work/qemu.pid"
echo "boot-desktop: the VM ran for $((SECONDS - start)) s"
tr -d '\r' < "$log" | sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' > "$work/serial.txt"
rm -rf "$work/out"
debugfs -R "rdump /out $work" "$work/image.ext4" >/dev/null 2>&1 || true
grep -a '^MEASURE' "$work/serial.txt" || true
