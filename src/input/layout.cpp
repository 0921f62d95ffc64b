// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/layout.h"

#include <initializer_list>

#include "common/virtual_keys.h"
#include "input/key_table.h"

namespace input {

using namespace virtual_keys;

namespace {

bool keypad(std::uint32_t keysym) { return keysym >= 0xff80 && keysym <= 0xffbd; } // KP_Space..KP_Equal

// The key of the main block that types one of `wanted` (unshifted, else shifted), preferring the
// US place, else the lowest code; 0 when none does.
std::uint16_t keyTyping(const Keymap& keymap, std::uint32_t wanted, std::uint32_t alsoWanted, std::uint16_t usPlace) {
    for (const bool shifted : {false, true}) {
        std::uint16_t lowest = 0;
        for (std::size_t code = 1; code < kKeyCodes; ++code) {
            const KeySymbols& key = keymap.keys[code];
            if (!keymap.mainBlock[code] || keypad(key.plain) || keypad(key.shifted)) continue;
            const std::uint32_t typed = shifted ? key.shifted : key.plain;
            if (typed == 0 || (typed != wanted && typed != alsoWanted)) continue;
            if (code == usPlace) return usPlace;
            if (lowest == 0) lowest = static_cast<std::uint16_t>(code);
        }
        if (lowest != 0) return lowest;
    }
    return 0;
}

void findBy(const Keymap& keymap, std::uint8_t vk, std::uint32_t wanted, std::uint32_t alsoWanted, KeyCodes& found) {
    const std::uint16_t key = keyTyping(keymap, wanted, alsoWanted, found.of[vk]);
    if (key != 0) found.of[vk] = key;
}

bool inMainBlock(std::uint8_t vk) {
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= VK_OEM_1 && vk <= VK_OEM_3) ||
           (vk >= VK_OEM_4 && vk <= VK_OEM_7) || vk == VK_OEM_102;
}

} // namespace

void findKeys(const Keymap& keymap, const KeyCodes& places, KeyCodes& found) {
    found = places;
    for (std::uint8_t letter = 'A'; letter <= 'Z'; ++letter)
        findBy(keymap, letter, letter + ('a' - 'A'), letter, found);
    for (std::uint8_t digit = '0'; digit <= '9'; ++digit) findBy(keymap, digit, digit, digit, found);
    findBy(keymap, VK_OEM_PLUS, '+', '+', found);
    findBy(keymap, VK_OEM_COMMA, ',', ',', found);
    findBy(keymap, VK_OEM_MINUS, '-', '-', found);
    findBy(keymap, VK_OEM_PERIOD, '.', '.', found);
}

void usPlaces(int offset, KeyCodes& places) {
    places = {};
    for (const KeyPlace& key : kKeyTable) {
        const int code = key.evdev + offset;
        if (code > 0 && code < static_cast<int>(kKeyCodes)) places.of[key.vk] = static_cast<std::uint16_t>(code);
    }
}

void markMainBlock(int offset, bool (&mainBlock)[kKeyCodes]) {
    for (bool& key : mainBlock) key = false;
    for (const KeyPlace& key : kKeyTable) {
        const int code = key.evdev + offset;
        if (inMainBlock(key.vk) && code > 0 && code < static_cast<int>(kKeyCodes)) mainBlock[code] = true;
    }
}

} // namespace input
