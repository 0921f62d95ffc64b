#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Everything in ctest, built with AddressSanitizer and UndefinedBehaviorSanitizer (gcc, no
# recovering: the first report fails the test), in build-asan. Before that, the program itself
# starts once under the sanitizers with no calculator attached, into a private X server.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"

cmake -S . -B build-asan -DQUORVIK_BUILD_TESTS=ON -DQUORVIK_SANITIZE=address,undefined
cmake --build build-asan -j"$(nproc)"

# verify_asan_link_order=0: tests that run the program under umockdev's LD_PRELOAD would otherwise
# abort because the ASan runtime is not the first library loaded. Leaks are checked; the one
# deliberate never-freed allocation (libusb's device list) is suppressed, see the file.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "-- the program, no calculator attached, under the sanitizers"
out=build-asan/no-calculator
scripts/with-xvfb.sh sh -c "./build-asan/quorvik >'$out.stdout' 2>'$out.stderr'; echo \$? >'$out.status'"
status="$(cat "$out.status")"
last="$(tail -n 1 "$out.stdout")"
case "$last" in
  "fx-9860 not found! Check the USB port and Add-in status." | "Other error in connect process!" | \
  "Access error! Check if the USB port has been occupied." | \
  "Driver error! Please read the doc and use Zadig to replace the driver.") known=1 ;;
  *) known=0 ;;
esac
if [ "$status" -ne 1 ] || [ "$known" -ne 1 ] || [ -s "$out.stderr" ]; then
  echo "FAILED: exit status $status (expected 1), last line: $last"
  echo "standard error:"
  cat "$out.stderr"
  exit 1
fi
echo "exit status 1, \"$last\", nothing on standard error"

cd build-asan
ctest --output-on-failure -j"$(nproc)" --timeout 600
