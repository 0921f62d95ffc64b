// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/key_table.h"

#include <array>
#include <iterator>

namespace input {
namespace {

constexpr std::size_t kRows = std::size(kKeyTable);
// The stored number is the index plus 1, since 0 means no row, so the last row must still fit
// after that addition.
static_assert(kRows < 255, "row numbers are kept in a byte");

// By virtual-key code: 1 + the row's index, or 0 when the code has no row.
constexpr std::array<std::uint8_t, 256> rowsByVirtualKey() {
    std::array<std::uint8_t, 256> rows{};
    for (std::size_t i = 0; i < kRows; ++i) rows[kKeyTable[i].vk] = static_cast<std::uint8_t>(i + 1);
    return rows;
}
// Built at compile time, so lookups work even from constructors of static objects in other files.
constexpr std::array<std::uint8_t, 256> kRowOf = rowsByVirtualKey();

// Without this check, a repeated virtual key would silently replace the earlier row's number in
// kRowOf.
constexpr bool eachKeyOnce() {
    for (std::size_t i = 0; i < kRows; ++i) {
        if (kKeyTable[i].vk == 0 || kKeyTable[i].evdev == 0 || kKeyTable[i].keysym == 0) return false;
        for (std::size_t j = i + 1; j < kRows; ++j)
            if (kKeyTable[i].vk == kKeyTable[j].vk || kKeyTable[i].evdev == kKeyTable[j].evdev ||
                kKeyTable[i].keysym == kKeyTable[j].keysym)
                return false;
    }
    return true;
}
static_assert(eachKeyOnce(), "a row lacks a code, or a virtual key, a Linux key or a keysym has two rows");

} // namespace

// Any byte is a valid index into the 256 entries. A stored 1 gives row 0, and a code without a row
// gives null, which callers must expect.
const KeyPlace* keyPlace(std::uint8_t vk) {
    const std::uint8_t row = kRowOf[vk];
    return row ? &kKeyTable[row - 1] : nullptr;
}

} // namespace input
