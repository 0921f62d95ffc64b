#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The libFuzzer target (clang, with ASan and UBSan) in build-fuzz: every committed seed once, then a
# bounded run of QUORVIK_FUZZ_SECONDS seconds (60 by default) from the seeds.
set -euo pipefail
cd "$(dirname "$0")/../.."

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUORVIK_BUILD_FUZZERS=ON \
  -DQUORVIK_FUZZ_SECONDS="${QUORVIK_FUZZ_SECONDS:-60}"
cmake --build build-fuzz -j"$(nproc)" --target quorvik_fuzz_token_path
cd build-fuzz
rm -f fuzz/token_path/summary.txt
status=0
ctest --output-on-failure --timeout 3600 || status=$?
if [ -s fuzz/token_path/summary.txt ]; then
  echo "-- the bounded run (its corpus: build-fuzz/fuzz/token_path/corpus):"
  cat fuzz/token_path/summary.txt
fi
exit "$status"
