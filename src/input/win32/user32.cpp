// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Input through the Windows user32 functions, with exactly the arguments the injector states.
#include "input/input.h"

#include <windows.h>

namespace input {

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    keybd_event(vk, 0, static_cast<DWORD>(flags), 0);
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    // mouse_event takes the distances as DWORD and reads them back as signed values.
    mouse_event(static_cast<DWORD>(flags), static_cast<DWORD>(dx), static_cast<DWORD>(dy), 0, 0);
}

// keybd_event and mouse_event hand each event on as it comes.
void flush() {}

bool numLockOn() { return (GetKeyState(VK_NUMLOCK) & 1) != 0; }

} // namespace input
