// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <cstdint>

// The tokens the calculator's add-in sends and the input each one becomes.

// One step of an action, in the forms the key injector knows.
struct ActionStep {
    enum class Kind : std::uint8_t {
        End,               // no further step
        Tap,               // vk down, vk up
        Chord,             // modifier down, vk down, modifier up, vk up
        PointerOrKey,      // pointer mode: one pointer event (flags, dx, dy); keyboard mode: tap vk
        TogglePointerMode, // nothing is sent; keyboard mode and pointer mode swap
    };
    Kind kind;
    std::uint8_t modifier;
    std::uint8_t vk;
    std::uint32_t flags;
    std::int32_t dx;
    std::int32_t dy;
};

constexpr std::size_t kMaxActionSteps = 6;

struct TokenRow {
    const char* text;
    ActionStep steps[kMaxActionSteps]; // performed in order, up to the first End
};

// The row whose text equals the token byte for byte (case counts, no trimming), or null.
const TokenRow* findTokenRow(const char* token);

// All rows, in the order they are compared.
struct TokenTable {
    const TokenRow* rows;
    std::size_t size;
};
TokenTable tokenTable();
