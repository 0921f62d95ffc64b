#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Peak resident memory (GNU time's maximum RSS) of real runs of the program. Without DISPLAY only
# the start-up and not-found path; with DISPLAY also two runs with an emulated calculator (the
# system tests' quorvik-fake-calculator, on umockdev) that sends 100 and 10,000 tokens and then
# stalls. Every run's closing line and echo lines are checked. The umockdev runs include its
# preload library in the process.
#   bench/peak-rss.sh <build directory> <quorvik-fake-calculator>
set -euo pipefail
cd "$(dirname "$0")/.."
build="$1"
calculator="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run() {
  local what="$1" closing="$2" tokens="$3"
  shift 3
  "$@" /usr/bin/time -f '%M' -o "$work/rss" "$build/quorvik" >"$work/out" 2>"$work/err" || true
  local last echoed
  last="$(tail -n 1 "$work/out")"
  echoed="$(grep -c '^#Receive: ' "$work/out" || true)"
  if [ "$last" != "$closing" ] || [ "$echoed" -ne "$tokens" ]; then
    echo "FAILED: $what: closing line \"$last\", $echoed echo lines (expected \"$closing\", $tokens)" >&2
    cat "$work/err" >&2
    exit 1
  fi
  printf '%-62s peak RSS %6s kB\n' "$what:" "$(tail -n 1 "$work/rss")"
}

notFound="fx-9860 not found! Check the USB port and Add-in status."
if [ -z "${DISPLAY:-}" ]; then
  run "no X display, no calculator" "$notFound" 0
  exit 0
fi
run "X display $DISPLAY, no calculator" "$notFound" 0
for repetitions in 25 2500; do
  tokens=$((repetitions * 4))
  {
    echo "device 1-1 07cf:6101"
    for ((i = 0; i < repetitions; i++)); do
      printf '  packet "7\\0"\n  packet "arcsin\\0"\n  packet "^(1/3)\\0"\n  packet "J\\0"\n'
    done
    echo "  stall"
  } >"$work/calculator.txt"
  run "X display, emulated calculator, $tokens tokens then a stall" "Device disconnect!" "$tokens" \
    "$calculator" --timeout 120 "$work/calculator.txt" --
done
