// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <linux/input-event-codes.h>

#include <cstddef>
#include <cstdint>

#include "common/virtual_keys.h"

// The keys the program can press on Linux: one row per virtual-key code, with
//   - the Linux input key code (KEY_*) of the key that carries that code on a US keyboard: the
//     uinput device declares exactly these keys and sends them, so the active layout decides what
//     they type, as it does for a real keyboard;
//   - the X keysym that key shows with no modifier (keypad keys: with NumLock off): the XTest
//     backend finds the key by it on the X server's keymap, whatever layout is active.
// Keysyms are plain numbers (from <X11/keysymdef.h>, named in the comment), so that nothing here
// needs the X headers. Adding a key is adding its row.
namespace input {

struct KeyPlace {
    std::uint8_t vk;
    std::uint16_t evdev;
    std::uint32_t keysym;
};

namespace key_table_rows {
using namespace virtual_keys;

// clang-format off
inline constexpr KeyPlace kKeyTable[] = {
    {VK_BACK,       KEY_BACKSPACE,  0xff08}, // BackSpace
    {VK_TAB,        KEY_TAB,        0xff09}, // Tab
    {VK_RETURN,     KEY_ENTER,      0xff0d}, // Return
    {VK_SHIFT,      KEY_LEFTSHIFT,  0xffe1}, // Shift_L
    {VK_CONTROL,    KEY_LEFTCTRL,   0xffe3}, // Control_L
    {VK_MENU,       KEY_LEFTALT,    0xffe9}, // Alt_L
    {VK_CAPITAL,    KEY_CAPSLOCK,   0xffe5}, // Caps_Lock
    {VK_ESCAPE,     KEY_ESC,        0xff1b}, // Escape
    {VK_SPACE,      KEY_SPACE,      0x0020}, // space
    {VK_PRIOR,      KEY_PAGEUP,     0xff55}, // Prior
    {VK_NEXT,       KEY_PAGEDOWN,   0xff56}, // Next
    {VK_END,        KEY_END,        0xff57}, // End
    {VK_HOME,       KEY_HOME,       0xff50}, // Home
    {VK_LEFT,       KEY_LEFT,       0xff51}, // Left
    {VK_UP,         KEY_UP,         0xff52}, // Up
    {VK_RIGHT,      KEY_RIGHT,      0xff53}, // Right
    {VK_DOWN,       KEY_DOWN,       0xff54}, // Down
    {VK_SNAPSHOT,   KEY_SYSRQ,      0xff61}, // Print
    {VK_INSERT,     KEY_INSERT,     0xff63}, // Insert
    {VK_DELETE,     KEY_DELETE,     0xffff}, // Delete
    {'0', KEY_0, 0x0030}, {'1', KEY_1, 0x0031}, {'2', KEY_2, 0x0032}, {'3', KEY_3, 0x0033}, {'4', KEY_4, 0x0034},
    {'5', KEY_5, 0x0035}, {'6', KEY_6, 0x0036}, {'7', KEY_7, 0x0037}, {'8', KEY_8, 0x0038}, {'9', KEY_9, 0x0039},
    {'A', KEY_A, 0x0061}, {'B', KEY_B, 0x0062}, {'C', KEY_C, 0x0063}, {'D', KEY_D, 0x0064}, // a b c d
    {'E', KEY_E, 0x0065}, {'F', KEY_F, 0x0066}, {'G', KEY_G, 0x0067}, {'H', KEY_H, 0x0068}, // e f g h
    {'I', KEY_I, 0x0069}, {'J', KEY_J, 0x006a}, {'K', KEY_K, 0x006b}, {'L', KEY_L, 0x006c}, // i j k l
    {'M', KEY_M, 0x006d}, {'N', KEY_N, 0x006e}, {'O', KEY_O, 0x006f}, {'P', KEY_P, 0x0070}, // m n o p
    {'Q', KEY_Q, 0x0071}, {'R', KEY_R, 0x0072}, {'S', KEY_S, 0x0073}, {'T', KEY_T, 0x0074}, // q r s t
    {'U', KEY_U, 0x0075}, {'V', KEY_V, 0x0076}, {'W', KEY_W, 0x0077}, {'X', KEY_X, 0x0078}, // u v w x
    {'Y', KEY_Y, 0x0079}, {'Z', KEY_Z, 0x007a},                                             // y z
    {VK_NUMPAD0,    KEY_KP0,        0xff9e}, // KP_Insert
    {VK_NUMPAD1,    KEY_KP1,        0xff9c}, // KP_End
    {VK_NUMPAD2,    KEY_KP2,        0xff99}, // KP_Down
    {VK_NUMPAD3,    KEY_KP3,        0xff9b}, // KP_Next
    {VK_NUMPAD4,    KEY_KP4,        0xff96}, // KP_Left
    {VK_NUMPAD5,    KEY_KP5,        0xff9d}, // KP_Begin
    {VK_NUMPAD6,    KEY_KP6,        0xff98}, // KP_Right
    {VK_NUMPAD7,    KEY_KP7,        0xff95}, // KP_Home
    {VK_NUMPAD8,    KEY_KP8,        0xff97}, // KP_Up
    {VK_NUMPAD9,    KEY_KP9,        0xff9a}, // KP_Prior
    {VK_DECIMAL,    KEY_KPDOT,      0xff9f}, // KP_Delete
    {VK_MULTIPLY,   KEY_KPASTERISK, 0xffaa}, // KP_Multiply
    {VK_ADD,        KEY_KPPLUS,     0xffab}, // KP_Add
    {VK_SUBTRACT,   KEY_KPMINUS,    0xffad}, // KP_Subtract
    {VK_DIVIDE,     KEY_KPSLASH,    0xffaf}, // KP_Divide
    {VK_NUMLOCK,    KEY_NUMLOCK,    0xff7f}, // Num_Lock
    {VK_F1,  KEY_F1,  0xffbe}, {VK_F2,  KEY_F2,  0xffbf}, {VK_F3,  KEY_F3,  0xffc0}, // F1 F2 F3
    {VK_F4,  KEY_F4,  0xffc1}, {VK_F5,  KEY_F5,  0xffc2}, {VK_F6,  KEY_F6,  0xffc3}, // F4 F5 F6
    {VK_F7,  KEY_F7,  0xffc4}, {VK_F8,  KEY_F8,  0xffc5}, {VK_F9,  KEY_F9,  0xffc6}, // F7 F8 F9
    {VK_F10, KEY_F10, 0xffc7}, {VK_F11, KEY_F11, 0xffc8}, {VK_F12, KEY_F12, 0xffc9}, // F10 F11 F12
    {VK_OEM_1,      KEY_SEMICOLON,  0x003b}, // semicolon
    {VK_OEM_PLUS,   KEY_EQUAL,      0x003d}, // equal
    {VK_OEM_COMMA,  KEY_COMMA,      0x002c}, // comma
    {VK_OEM_MINUS,  KEY_MINUS,      0x002d}, // minus
    {VK_OEM_PERIOD, KEY_DOT,        0x002e}, // period
    {VK_OEM_2,      KEY_SLASH,      0x002f}, // slash
    {VK_OEM_3,      KEY_GRAVE,      0x0060}, // grave
    {VK_OEM_4,      KEY_LEFTBRACE,  0x005b}, // bracketleft
    {VK_OEM_5,      KEY_BACKSLASH,  0x005c}, // backslash
    {VK_OEM_6,      KEY_RIGHTBRACE, 0x005d}, // bracketright
    {VK_OEM_7,      KEY_APOSTROPHE, 0x0027}, // apostrophe
    {VK_OEM_102,    KEY_102ND,      0x003c}, // less
};
// clang-format on

} // namespace key_table_rows

using key_table_rows::kKeyTable;

// The row of vk, or null when the table has none.
const KeyPlace* keyPlace(std::uint8_t vk);

// The Linux input key code of vk's key on a US keyboard, or 0 when the table has no row for it.
inline std::uint16_t linuxKeyCode(std::uint8_t vk) {
    const KeyPlace* place = keyPlace(vk);
    return place ? place->evdev : 0;
}

} // namespace input
