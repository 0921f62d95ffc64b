// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// The token streams every benchmark runs: one handled token per iteration.

#include <cstddef>

namespace bench {

struct TokenCase {
    const char* name;
    const char* packets[4]; // what the calculator sends for one handled token, in order
    std::size_t packetCount;
    std::size_t eventsPerToken; // input events the handled token sends in keyboard mode
};

inline constexpr TokenCase kTokenCases[] = {
    // Row 8: one tap.
    {"one_step/7", {"7"}, 1, 2},
    // Row 59: six taps.
    {"six_steps/arcsin", {"arcsin"}, 1, 12},
    // Row 54: three chords with Shift and three taps.
    {"six_steps/^(1/3)", {"^(1/3)"}, 1, 18},
    // Each unmatched token is compared with all 95 rows, echoed and read past.
    {"three_unmatched_then/7", {"J", "sin ", "SIN", "7"}, 4, 2},
};

} // namespace bench
