#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Measures the token path on this machine and prints the figures:
#   1. handleNextToken with the recording backend, the echo to /dev/null (cost per token);
#   2. the program's own work per token (no input system, no echo write) and the table lookup;
#   3. the X11/XTest backend into a private Xvfb (tokens per second, packet-to-client latency);
#   4. the peak resident memory of real runs of the program (no calculator; an emulated
#      calculator under umockdev sending 100 and 10,000 tokens).
# Arguments are passed to every benchmark program, e.g. --benchmark_min_time=2.
# Installs what it needs first (scripts/packages/build.txt and test.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORVIK_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null

args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@")

echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "== 1. handleNextToken: calculator from memory, recording backend, echo to /dev/null"
build-bench/bench/quorvik_bench_recording "${args[@]}"
echo
echo "== 2. the program's own work: no input system, echo line built but not written"
build-bench/bench/quorvik_bench_own_work "${args[@]}"
echo
echo "== 3. X11/XTest backend into a private Xvfb"
scripts/with-xvfb.sh build-bench/bench/quorvik_bench_x11 "${args[@]}"

echo
echo "== 4. peak resident memory of build-bench/quorvik (the Release program)"
env -u DISPLAY bench/peak-rss.sh build-bench build-bench/bench/quorvik-fake-calculator
scripts/with-xvfb.sh bench/peak-rss.sh build-bench build-bench/bench/quorvik-fake-calculator
