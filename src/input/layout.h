// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <cstdint>

// Finding the keys on the layout the desktop uses, the way Windows does.
//
// On Windows the active layout decides which key a virtual-key code is: 'A' is the key that
// carries "a" on that layout (on a French AZERTY keyboard, the key where a US keyboard has Q),
// the digit keys are the main row whatever they type unshifted, and VK_OEM_PLUS, VK_OEM_COMMA,
// VK_OEM_MINUS and VK_OEM_PERIOD are the keys of "+", ",", "-" and "." in every country. Every
// other key (the other punctuation keys, the keypad, the function, navigation and modifier keys)
// stays at its place on a US keyboard. findKeys applies these rules to a keymap, so both Linux
// backends find the keys in one way: the XTest backend on the X server's keymap, the uinput
// backend on the compositor's or the console's.
namespace input {

// What one key types in the active group of a keymap, as X keysym numbers (Latin-1 characters
// are their own codes, other characters 0x01000000 + their Unicode code point, keypad keys
// 0xff80..0xffbd): with no modifier, and with Shift. 0 when it types nothing there.
struct KeySymbols {
    std::uint32_t plain;
    std::uint32_t shifted;
};

// Key codes below this are all a keymap holds. Both numberings used here fit: Linux input key
// codes (evdev) for the uinput backend, and X keycodes (evdev + 8 on today's servers).
constexpr std::size_t kKeyCodes = 256;

// A keymap in the numbering of whoever made it.
struct Keymap {
    KeySymbols keys[kKeyCodes];
    // The keys of the main block, where letters, digits and the four punctuation keys that
    // Windows fixes are looked for; the keypad never counts, its keys type digits, "+" and "," too.
    bool mainBlock[kKeyCodes];
};

// By virtual-key code: the code of the key that is pressed for it, 0 when there is none.
struct KeyCodes {
    std::uint16_t of[256];
};

// The keys of the virtual-key codes on `keymap`: letters, main-row digits and the four fixed
// punctuation keys by what they type (unshifted, else shifted; of several keys the one at the US
// place, else the lowest code), every other key at its US place. A character that no key of the
// main block types falls back to the US place too. usPlaces are the US places in the keymap's
// numbering.
void findKeys(const Keymap& keymap, const KeyCodes& usPlaces, KeyCodes& found);

// The US places of the key table's keys as Linux input key codes (the uinput numbering) plus
// `offset` (8 gives the X keycodes of a server that numbers its keys the evdev way).
void usPlaces(int offset, KeyCodes& places);

// Marks the main block of the key table (its letter, digit and punctuation keys, as Linux input
// key codes plus `offset`) in mainBlock, and clears every other code.
void markMainBlock(int offset, bool (&mainBlock)[kKeyCodes]);

} // namespace input
