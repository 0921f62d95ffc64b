// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstdint>

// Windows virtual-key codes and input-event flags, by their published names and values. Every key
// action of the program is stated in these units; the input backends translate them.
//
// On Windows the names are the platform's own: <winuser.h> defines every one of them, with these
// values, as a macro, so this header takes them from <windows.h> and defines nothing of its own.
// Elsewhere they are the constants of namespace virtual_keys below. Either way, code that includes
// this header names them unqualified, after `using namespace virtual_keys;`, and may include
// <windows.h> too.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace virtual_keys {}

#else

namespace virtual_keys {

inline constexpr std::uint8_t VK_BACK = 0x08;
inline constexpr std::uint8_t VK_TAB = 0x09;
inline constexpr std::uint8_t VK_RETURN = 0x0D;
inline constexpr std::uint8_t VK_SHIFT = 0x10;
inline constexpr std::uint8_t VK_CONTROL = 0x11;
inline constexpr std::uint8_t VK_MENU = 0x12;
inline constexpr std::uint8_t VK_CAPITAL = 0x14;
inline constexpr std::uint8_t VK_ESCAPE = 0x1B;
inline constexpr std::uint8_t VK_SPACE = 0x20;
inline constexpr std::uint8_t VK_PRIOR = 0x21;
inline constexpr std::uint8_t VK_NEXT = 0x22;
inline constexpr std::uint8_t VK_END = 0x23;
inline constexpr std::uint8_t VK_HOME = 0x24;
inline constexpr std::uint8_t VK_LEFT = 0x25;
inline constexpr std::uint8_t VK_UP = 0x26;
inline constexpr std::uint8_t VK_RIGHT = 0x27;
inline constexpr std::uint8_t VK_DOWN = 0x28;
inline constexpr std::uint8_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint8_t VK_INSERT = 0x2D;
inline constexpr std::uint8_t VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A: the character itself is the code.
inline constexpr std::uint8_t VK_NUMPAD0 = 0x60;
inline constexpr std::uint8_t VK_NUMPAD1 = 0x61;
inline constexpr std::uint8_t VK_NUMPAD2 = 0x62;
inline constexpr std::uint8_t VK_NUMPAD3 = 0x63;
inline constexpr std::uint8_t VK_NUMPAD4 = 0x64;
inline constexpr std::uint8_t VK_NUMPAD5 = 0x65;
inline constexpr std::uint8_t VK_NUMPAD6 = 0x66;
inline constexpr std::uint8_t VK_NUMPAD7 = 0x67;
inline constexpr std::uint8_t VK_NUMPAD8 = 0x68;
inline constexpr std::uint8_t VK_NUMPAD9 = 0x69;
inline constexpr std::uint8_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint8_t VK_ADD = 0x6B;
inline constexpr std::uint8_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint8_t VK_DECIMAL = 0x6E;
inline constexpr std::uint8_t VK_DIVIDE = 0x6F;
inline constexpr std::uint8_t VK_F1 = 0x70;
inline constexpr std::uint8_t VK_F2 = 0x71;
inline constexpr std::uint8_t VK_F3 = 0x72;
inline constexpr std::uint8_t VK_F4 = 0x73;
inline constexpr std::uint8_t VK_F5 = 0x74;
inline constexpr std::uint8_t VK_F6 = 0x75;
inline constexpr std::uint8_t VK_F7 = 0x76;
inline constexpr std::uint8_t VK_F8 = 0x77;
inline constexpr std::uint8_t VK_F9 = 0x78;
inline constexpr std::uint8_t VK_F10 = 0x79;
inline constexpr std::uint8_t VK_F11 = 0x7A;
inline constexpr std::uint8_t VK_F12 = 0x7B;
inline constexpr std::uint8_t VK_NUMLOCK = 0x90;
inline constexpr std::uint8_t VK_OEM_1 = 0xBA;      // ;:
inline constexpr std::uint8_t VK_OEM_PLUS = 0xBB;   // =+
inline constexpr std::uint8_t VK_OEM_COMMA = 0xBC;  // ,<
inline constexpr std::uint8_t VK_OEM_MINUS = 0xBD;  // -_
inline constexpr std::uint8_t VK_OEM_PERIOD = 0xBE; // .>
inline constexpr std::uint8_t VK_OEM_2 = 0xBF;      // /?
inline constexpr std::uint8_t VK_OEM_3 = 0xC0;      // `~
inline constexpr std::uint8_t VK_OEM_4 = 0xDB;      // [{
inline constexpr std::uint8_t VK_OEM_5 = 0xDC;      // \|
inline constexpr std::uint8_t VK_OEM_6 = 0xDD;      // ]}
inline constexpr std::uint8_t VK_OEM_7 = 0xDE;      // '"
inline constexpr std::uint8_t VK_OEM_102 = 0xE2;    // <> (ISO keyboards: between left Shift and Z)

// Key event flags: 0 presses the key, KEYEVENTF_KEYUP releases it.
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;

// Pointer event flags. Motion is always relative; several flags may come in one event and are
// carried out in this order: move, then the button presses and releases.
inline constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;

} // namespace virtual_keys

#endif
