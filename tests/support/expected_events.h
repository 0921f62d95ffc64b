// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// A small notation for the input a token should produce, in raw virtual-key codes, so that the
// expectations are written independently of the program's own constants.

#include <cstdint>
#include <vector>

#include "input/recording.h"

namespace expected {

using Event = input::recording::Event;
using Events = std::vector<Event>;

inline Events tap(std::uint8_t vk) { return {Event::press(vk), Event::release(vk)}; }
inline Events chord(std::uint8_t modifier, std::uint8_t vk) {
    return {Event::press(modifier), Event::press(vk), Event::release(modifier), Event::release(vk)};
}
inline Events shift(std::uint8_t vk) { return chord(0x10, vk); }
inline Events ctrl(std::uint8_t vk) { return chord(0x11, vk); }
inline Events move(std::int32_t dx, std::int32_t dy) { return {Event::pointer(0x0001, dx, dy)}; }
inline Events click() { return {Event::pointer(0x0006, 0, 0)}; }
inline Events nothing() { return {}; }

inline Events operator+(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The events recorded since the recording backend was last cleared.
inline Events recorded() {
    return Events(input::recording::events(), input::recording::events() + input::recording::count());
}

} // namespace expected
