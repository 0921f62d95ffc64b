#pragma once

#include <cstdint>

// Windows virtual-key codes and input-event flags, by their published names and values.
// Every key action of the program is stated in these units; the input backends translate them.
//
// Never include this header together with <windows.h>, which defines the same names as macros.

constexpr std::uint8_t VK_BACK = 0x08;
constexpr std::uint8_t VK_TAB = 0x09;
constexpr std::uint8_t VK_RETURN = 0x0D;
constexpr std::uint8_t VK_SHIFT = 0x10;
constexpr std::uint8_t VK_CONTROL = 0x11;
constexpr std::uint8_t VK_MENU = 0x12;
constexpr std::uint8_t VK_CAPITAL = 0x14;
constexpr std::uint8_t VK_ESCAPE = 0x1B;
constexpr std::uint8_t VK_SPACE = 0x20;
constexpr std::uint8_t VK_PRIOR = 0x21;
constexpr std::uint8_t VK_NEXT = 0x22;
constexpr std::uint8_t VK_END = 0x23;
constexpr std::uint8_t VK_HOME = 0x24;
constexpr std::uint8_t VK_LEFT = 0x25;
constexpr std::uint8_t VK_UP = 0x26;
constexpr std::uint8_t VK_RIGHT = 0x27;
constexpr std::uint8_t VK_DOWN = 0x28;
constexpr std::uint8_t VK_SNAPSHOT = 0x2C;
constexpr std::uint8_t VK_INSERT = 0x2D;
constexpr std::uint8_t VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A: the character itself is the code.
constexpr std::uint8_t VK_NUMPAD0 = 0x60;
constexpr std::uint8_t VK_NUMPAD1 = 0x61;
constexpr std::uint8_t VK_NUMPAD2 = 0x62;
constexpr std::uint8_t VK_NUMPAD3 = 0x63;
constexpr std::uint8_t VK_NUMPAD4 = 0x64;
constexpr std::uint8_t VK_NUMPAD5 = 0x65;
constexpr std::uint8_t VK_NUMPAD6 = 0x66;
constexpr std::uint8_t VK_NUMPAD7 = 0x67;
constexpr std::uint8_t VK_NUMPAD8 = 0x68;
constexpr std::uint8_t VK_NUMPAD9 = 0x69;
constexpr std::uint8_t VK_MULTIPLY = 0x6A;
constexpr std::uint8_t VK_ADD = 0x6B;
constexpr std::uint8_t VK_SUBTRACT = 0x6D;
constexpr std::uint8_t VK_DECIMAL = 0x6E;
constexpr std::uint8_t VK_DIVIDE = 0x6F;
constexpr std::uint8_t VK_F1 = 0x70;
constexpr std::uint8_t VK_F2 = 0x71;
constexpr std::uint8_t VK_F3 = 0x72;
constexpr std::uint8_t VK_F4 = 0x73;
constexpr std::uint8_t VK_F5 = 0x74;
constexpr std::uint8_t VK_F6 = 0x75;
constexpr std::uint8_t VK_F7 = 0x76;
constexpr std::uint8_t VK_F8 = 0x77;
constexpr std::uint8_t VK_F9 = 0x78;
constexpr std::uint8_t VK_F10 = 0x79;
constexpr std::uint8_t VK_F11 = 0x7A;
constexpr std::uint8_t VK_F12 = 0x7B;
constexpr std::uint8_t VK_NUMLOCK = 0x90;
constexpr std::uint8_t VK_OEM_1 = 0xBA;      // ;:
constexpr std::uint8_t VK_OEM_PLUS = 0xBB;   // =+
constexpr std::uint8_t VK_OEM_COMMA = 0xBC;  // ,<
constexpr std::uint8_t VK_OEM_MINUS = 0xBD;  // -_
constexpr std::uint8_t VK_OEM_PERIOD = 0xBE; // .>
constexpr std::uint8_t VK_OEM_2 = 0xBF;      // /?
constexpr std::uint8_t VK_OEM_3 = 0xC0;      // `~
constexpr std::uint8_t VK_OEM_4 = 0xDB;      // [{
constexpr std::uint8_t VK_OEM_5 = 0xDC;      // \|
constexpr std::uint8_t VK_OEM_6 = 0xDD;      // ]}
constexpr std::uint8_t VK_OEM_7 = 0xDE;      // '"

// Key event flags: 0 presses the key, KEYEVENTF_KEYUP releases it.
constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;

// Pointer event flags. Motion is always relative; several flags may come in one event and are
// carried out in this order: move, then the button presses and releases.
constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
