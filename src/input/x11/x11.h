// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <cstdint>

// Input through an X server with the XTest extension (x11/x11.cpp). The functions of input.h are
// defined in linux/choice.cpp, which decides whether this backend is used.
namespace input::x11 {

// Connects to the X display named by DISPLAY and reads its keymap. When the display cannot be
// used, writes why into `why` (a clause without a final full stop), prints nothing and returns
// false. The other functions may be called only after it has returned true.
bool start(char* why, std::size_t size);

void keyEvent(std::uint8_t vk, std::uint32_t flags);
void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy);
void flush();
bool numLockOn();

} // namespace input::x11
