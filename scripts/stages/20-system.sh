#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# System tests: the real build/quorvik with the real libusb against emulated calculators
# (umockdev), and typing into a private X server (Xvfb) that each test starts and stops.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -DQUORVIK_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)" -L system --no-tests=error --timeout 300
