#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The native build with the unit tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -DQUORVIK_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)" -LE system --timeout 600
