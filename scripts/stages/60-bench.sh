#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# A short run of each benchmark as a test (build-bench, Release): each checks that a handled token
# allocates no heap memory with the recording backend (recording and counting), sends exactly its
# row's events and leaves nothing down; the X11 one runs into a private Xvfb. No timing is asserted: the
# figures are measured with scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORVIK_BUILD_BENCHMARKS=ON
cmake --build build-bench -j"$(nproc)"
cd build-bench
ctest --output-on-failure --timeout 600
