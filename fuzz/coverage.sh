#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Source coverage of the program's code by a fuzzing corpus: builds the fuzz target with clang's
# coverage instrumentation in build-fuzz-coverage, runs every input of the given corpus
# directories once and prints llvm-cov's report for src/ (lines, branches, functions).
# Needs llvm-profdata and llvm-cov (Debian: llvm).
#   fuzz/coverage.sh <corpus directory>...      e.g. fuzz/coverage.sh build-fuzz/fuzz/token_path/corpus fuzz/corpus
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <corpus directory>..." >&2; exit 2; }
corpora=()
for dir in "$@"; do corpora+=("$(cd "$dir" && pwd)"); done
cd "$(dirname "$0")/.."
build=build-fuzz-coverage

CC=clang CXX=clang++ cmake -S . -B "$build" -DQUORVIK_BUILD_FUZZERS=ON \
  -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorvik_fuzz_token_path >/dev/null
fuzzer="$build/fuzz/quorvik_fuzz_token_path"
rm -f "$build"/coverage-*.profraw
LLVM_PROFILE_FILE="$build/coverage-%p.profraw" "$fuzzer" -runs=0 "${corpora[@]}" 2>&1 | grep -E 'INITED|DONE|Done'
llvm-profdata merge -sparse "$build"/coverage-*.profraw -o "$build/coverage.profdata"
llvm-cov report "$fuzzer" -instr-profile="$build/coverage.profdata" \
  "$PWD/src/link" "$PWD/src/keys" "$PWD/src/input/recording.cpp" "$PWD/src/driver"
