#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The libFuzzer targets (clang, with ASan and UBSan) in build-fuzz, each on every seed once, then a
# bounded run from the seeds:
#   the token path (fuzz/token_path_fuzzer.cpp), QUORVIK_FUZZ_SECONDS seconds (60 by default);
#   sway's answers as the program takes them (fuzz/sway_answers_fuzzer.cpp),
#     QUORVIK_FUZZ_SWAY_SECONDS (30);
#   the compositor's keymap as the program takes it (fuzz/keymap_fuzzer.cpp),
#     QUORVIK_FUZZ_KEYMAP_SECONDS (30).
set -euo pipefail
cd "$(dirname "$0")/../.."

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUORVIK_BUILD_FUZZERS=ON \
  -DQUORVIK_FUZZ_SECONDS="${QUORVIK_FUZZ_SECONDS:-60}" \
  -DQUORVIK_FUZZ_SWAY_SECONDS="${QUORVIK_FUZZ_SWAY_SECONDS:-30}" \
  -DQUORVIK_FUZZ_KEYMAP_SECONDS="${QUORVIK_FUZZ_KEYMAP_SECONDS:-30}"
cd build-fuzz
status=0

# fuzz NAME WHAT: builds quorvik_fuzz_NAME, runs its ctest tests fuzz_NAME_* and shows the summary
# of its bounded run.
fuzz() {
  local name=$1 what=$2
  cmake --build . -j"$(nproc)" --target "quorvik_fuzz_$name"
  rm -f "fuzz/$name/summary.txt"
  ctest --output-on-failure --timeout 3600 -R "^fuzz_${name}_" || status=$?
  if [ -s "fuzz/$name/summary.txt" ]; then
    echo "-- $what: the bounded run (its corpus: build-fuzz/fuzz/$name/corpus):"
    cat "fuzz/$name/summary.txt"
  fi
}

fuzz token_path "the token path"
fuzz sway_answers "sway's answers"
fuzz keymap "the compositor's keymap"
exit "$status"
