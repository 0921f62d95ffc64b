#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The libFuzzer targets (clang, with ASan and UBSan) in build-fuzz. The token path's: every committed
# seed once, then a bounded run of QUORVIK_FUZZ_SECONDS seconds (60 by default) from the seeds.
set -euo pipefail
cd "$(dirname "$0")/../.."

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUORVIK_BUILD_FUZZERS=ON \
  -DQUORVIK_FUZZ_SECONDS="${QUORVIK_FUZZ_SECONDS:-60}"
cmake --build build-fuzz -j"$(nproc)" --target quorvik_fuzz_token_path
cd build-fuzz
rm -f fuzz/token_path/summary.txt
status=0
ctest --output-on-failure --timeout 3600 -R '^fuzz_token_path_' || status=$?
if [ -s fuzz/token_path/summary.txt ]; then
  echo "-- the bounded run (its corpus: build-fuzz/fuzz/token_path/corpus):"
  cat fuzz/token_path/summary.txt
fi

# sway's answers as the program takes them (fuzz/sway_answers_fuzzer.cpp): every committed seed
# once, then a bounded run of QUORVIK_FUZZ_SWAY_SECONDS seconds (30 by default).
cmake -S .. -B . -DQUORVIK_FUZZ_SWAY_SECONDS="${QUORVIK_FUZZ_SWAY_SECONDS:-30}" >/dev/null
cmake --build . -j"$(nproc)" --target quorvik_fuzz_sway_answers
rm -f fuzz/sway_answers/summary.txt
ctest --output-on-failure --timeout 3600 -R '^fuzz_sway_answers_' || status=$?
if [ -s fuzz/sway_answers/summary.txt ]; then
  echo "-- sway's answers' bounded run (its corpus: build-fuzz/fuzz/sway_answers/corpus):"
  cat fuzz/sway_answers/summary.txt
fi

# The compositor's keymap as the program takes it (fuzz/keymap_fuzzer.cpp): every seed once, then a
# bounded run of QUORVIK_FUZZ_KEYMAP_SECONDS seconds (30 by default).
cmake -S .. -B . -DQUORVIK_FUZZ_KEYMAP_SECONDS="${QUORVIK_FUZZ_KEYMAP_SECONDS:-30}" >/dev/null
cmake --build . -j"$(nproc)" --target quorvik_fuzz_keymap
rm -f fuzz/keymap/summary.txt
ctest --output-on-failure --timeout 3600 -R '^fuzz_keymap_' || status=$?
if [ -s fuzz/keymap/summary.txt ]; then
  echo "-- the keymap's bounded run (its corpus: build-fuzz/fuzz/keymap/corpus):"
  cat fuzz/keymap/summary.txt
fi
exit "$status"
