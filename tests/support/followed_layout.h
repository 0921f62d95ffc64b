// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// The layout that the desktop's word brings to active_layout::follow within a time, for the
// tests of each desktop's layout service.

#include <chrono>
#include <thread>

#include "input/desktops/active_layout.h"

// What follow brings within `within`: the layout, or -1 when nothing came (a layout of 4294967295
// is not taken for -1).
inline long long followed(std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        unsigned layout;
        if (input::active_layout::follow(layout)) return layout;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}
