# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The emulated calculator, quorvik-fake-calculator: one definition for the system tests and for the
# peak-memory runs of the benchmarks (bench/), whichever is configured. Needs PkgConfig::UMOCKDEV.
add_executable(quorvik-fake-calculator ${CMAKE_CURRENT_LIST_DIR}/fake_calculator.cpp)
target_link_libraries(quorvik-fake-calculator PRIVATE quorvik_packet_text PkgConfig::UMOCKDEV)
