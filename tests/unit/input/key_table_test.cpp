// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Which Linux key each virtual-key code becomes: the key at the same place on a US keyboard,
// written out row by row from the keyboard itself; and that every key the token table sends has
// its row in the key table.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "input/key_table.h"
#include "keys/token_table.h"

namespace {

struct Place {
    std::uint8_t vk;
    std::uint16_t key;
    const char* what;
};

// clang-format off
const Place kUsKeyboard[] = {
    // Top row.
    {0x1B, KEY_ESC, "Esc"},
    {0x70, KEY_F1, "F1"}, {0x71, KEY_F2, "F2"}, {0x72, KEY_F3, "F3"}, {0x73, KEY_F4, "F4"},
    {0x74, KEY_F5, "F5"}, {0x75, KEY_F6, "F6"}, {0x76, KEY_F7, "F7"}, {0x77, KEY_F8, "F8"},
    {0x78, KEY_F9, "F9"}, {0x79, KEY_F10, "F10"}, {0x7A, KEY_F11, "F11"}, {0x7B, KEY_F12, "F12"},
    {0x2C, KEY_SYSRQ, "Print Screen (the SysRq key, not KEY_PRINT)"},
    // Number row: ` 1 2 3 4 5 6 7 8 9 0 - = Backspace.
    {0xC0, KEY_GRAVE, "` ~"},
    {0x31, KEY_1, "1 !"}, {0x32, KEY_2, "2 @"}, {0x33, KEY_3, "3 #"}, {0x34, KEY_4, "4 $"},
    {0x35, KEY_5, "5 %"}, {0x36, KEY_6, "6 ^"}, {0x37, KEY_7, "7 &"}, {0x38, KEY_8, "8 *"},
    {0x39, KEY_9, "9 ("}, {0x30, KEY_0, "0 )"},
    {0xBD, KEY_MINUS, "- _"}, {0xBB, KEY_EQUAL, "= +"}, {0x08, KEY_BACKSPACE, "Backspace"},
    // Tab row: Tab Q W E R T Y U I O P [ ] backslash.
    {0x09, KEY_TAB, "Tab"},
    {0x51, KEY_Q, "Q"}, {0x57, KEY_W, "W"}, {0x45, KEY_E, "E"}, {0x52, KEY_R, "R"}, {0x54, KEY_T, "T"},
    {0x59, KEY_Y, "Y"}, {0x55, KEY_U, "U"}, {0x49, KEY_I, "I"}, {0x4F, KEY_O, "O"}, {0x50, KEY_P, "P"},
    {0xDB, KEY_LEFTBRACE, "[ {"}, {0xDD, KEY_RIGHTBRACE, "] }"}, {0xDC, KEY_BACKSLASH, "\\ |"},
    // Home row: Caps Lock A S D F G H J K L ; ' Enter.
    {0x14, KEY_CAPSLOCK, "Caps Lock"},
    {0x41, KEY_A, "A"}, {0x53, KEY_S, "S"}, {0x44, KEY_D, "D"}, {0x46, KEY_F, "F"}, {0x47, KEY_G, "G"},
    {0x48, KEY_H, "H"}, {0x4A, KEY_J, "J"}, {0x4B, KEY_K, "K"}, {0x4C, KEY_L, "L"},
    {0xBA, KEY_SEMICOLON, "; :"}, {0xDE, KEY_APOSTROPHE, "' \""}, {0x0D, KEY_ENTER, "Enter (not the keypad's)"},
    // Shift row: Shift Z X C V B N M , . /.
    {0x10, KEY_LEFTSHIFT, "Shift (the left one)"},
    {0x5A, KEY_Z, "Z"}, {0x58, KEY_X, "X"}, {0x43, KEY_C, "C"}, {0x56, KEY_V, "V"}, {0x42, KEY_B, "B"},
    {0x4E, KEY_N, "N"}, {0x4D, KEY_M, "M"},
    {0xBC, KEY_COMMA, ", <"}, {0xBE, KEY_DOT, ". >"}, {0xBF, KEY_SLASH, "/ ?"},
    // Bottom row.
    {0x11, KEY_LEFTCTRL, "Ctrl (the left one)"}, {0x12, KEY_LEFTALT, "Alt (the left one)"},
    {0x20, KEY_SPACE, "Space"},
    // The block above the arrows, and the arrows.
    {0x2D, KEY_INSERT, "Insert"}, {0x24, KEY_HOME, "Home"}, {0x21, KEY_PAGEUP, "Page Up"},
    {0x2E, KEY_DELETE, "Delete"}, {0x23, KEY_END, "End"}, {0x22, KEY_PAGEDOWN, "Page Down"},
    {0x26, KEY_UP, "Up"}, {0x25, KEY_LEFT, "Left"}, {0x28, KEY_DOWN, "Down"}, {0x27, KEY_RIGHT, "Right"},
    // The keypad.
    {0x90, KEY_NUMLOCK, "Num Lock"},
    {0x6F, KEY_KPSLASH, "keypad /"}, {0x6A, KEY_KPASTERISK, "keypad *"}, {0x6D, KEY_KPMINUS, "keypad -"},
    {0x67, KEY_KP7, "keypad 7"}, {0x68, KEY_KP8, "keypad 8"}, {0x69, KEY_KP9, "keypad 9"},
    {0x6B, KEY_KPPLUS, "keypad +"},
    {0x64, KEY_KP4, "keypad 4"}, {0x65, KEY_KP5, "keypad 5"}, {0x66, KEY_KP6, "keypad 6"},
    {0x61, KEY_KP1, "keypad 1"}, {0x62, KEY_KP2, "keypad 2"}, {0x63, KEY_KP3, "keypad 3"},
    {0x60, KEY_KP0, "keypad 0"}, {0x6E, KEY_KPDOT, "keypad . (not the main-keyboard period)"},
};
// clang-format on

TEST(LinuxKeyCodes, EveryKeyIsAtItsPlaceOnAUsKeyboard) {
    for (const Place& place : kUsKeyboard)
        EXPECT_EQ(input::linuxKeyCode(place.vk), place.key) << place.what << " (vk 0x" << std::hex << int(place.vk) << ")";
}

TEST(LinuxKeyCodes, CodesWithoutAKeyGiveZero) {
    // No code, the mouse buttons, and codes that are unassigned or reserved.
    for (int vk : {0x00, 0x01, 0x02, 0x04, 0x3A, 0x40, 0x5E, 0xE0, 0xFF})
        EXPECT_EQ(input::linuxKeyCode(static_cast<std::uint8_t>(vk)), 0) << "vk 0x" << std::hex << vk;
}

TEST(LinuxKeyCodes, EveryKeyTheTokenTableSendsHasARow) {
    const TokenTable table = tokenTable();
    for (std::size_t row = 0; row < table.size; ++row) {
        for (const ActionStep& step : table.rows[row].steps) {
            const char* text = table.rows[row].text;
            if (step.kind == ActionStep::Kind::Chord) {
                EXPECT_NE(input::linuxKeyCode(step.modifier), 0) << text << ": modifier 0x" << std::hex << int(step.modifier);
            }
            if (step.kind == ActionStep::Kind::Tap || step.kind == ActionStep::Kind::Chord ||
                step.kind == ActionStep::Kind::PointerOrKey) {
                EXPECT_NE(input::linuxKeyCode(step.vk), 0) << text << ": key 0x" << std::hex << int(step.vk);
            }
        }
    }
    EXPECT_NE(input::linuxKeyCode(0x90), 0) << "NumLock, which the program taps at start";
}

} // namespace
