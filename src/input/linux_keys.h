#pragma once

#include <cstdint>

namespace input {

// The Linux input key code (KEY_*) of the key that carries the virtual-key code vk on a US
// keyboard, or 0 when no such key is known. The same physical place, whatever layout is active.
std::uint16_t linuxKeyCode(std::uint8_t vk);

} // namespace input
