// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Fuzzes the Wayland compositor's keymap as the program takes it: the fuzzer's input is the bytes
// of the keymap file the compositor sends, compiled as wayland_keymap compiles every keymap
// (compile, in a context of newContext: no include path, no variable), then read layout by
// layout as follow reads the active one (keymapFromXkb), and the keys found on each as the uinput
// backend finds them (findKeys). After every input it checks:
//   - a keymap that compiled has a layout, each of its layouts gives its keys, and the layout
//     after the last is refused;
//   - every key found elsewhere than its US place is a key of the main block that types the
//     character of its virtual key (the letter in either case, the digit, "+", ",", "-" or "."),
//     and no key of the keypad; every other virtual key stays at its US place.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer, so any overrun, leak or undefined
// behaviour in the program's part ends the run. libxkbcommon is the system's, uninstrumented: the
// program compiles each keymap in a child process first (wayland_keymap.cpp), so one that crashes
// it is refused, and a crash that ends this run is one the program would die of.
#include <xkbcommon/xkbcommon.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/virtual_keys.h"
#include "input/layout.h"
#include "input/channels/wayland_keymap.h"
#include "input/xkb_keys.h"
#include "fuzz_check.h"

namespace {

xkb_context* context = nullptr;
input::KeyCodes places; // the US places, as Linux input key codes
bool mainBlock[input::kKeyCodes]; // the key table's, as Linux input key codes

// A keymap and the keys found on it; kept off the stack (3 KB each).
input::Keymap keymap;
input::KeyCodes found;

bool keypad(std::uint32_t keysym) { return keysym >= 0xff80 && keysym <= 0xffbd; }

// The characters a virtual key is found by: its two, or none (0) for a key that stays in place.
struct Wanted {
    std::uint32_t one, other;
};
Wanted wantedBy(std::uint8_t vk) {
    using namespace virtual_keys;
    if (vk >= 'A' && vk <= 'Z') return {vk + 0x20u, vk};
    if (vk >= '0' && vk <= '9') return {vk, vk};
    switch (vk) {
    case VK_OEM_PLUS: return {'+', '+'};
    case VK_OEM_COMMA: return {',', ','};
    case VK_OEM_MINUS: return {'-', '-'};
    case VK_OEM_PERIOD: return {'.', '.'};
    default: return {0, 0};
    }
}

} // namespace

// Every input forks the fuzzer for the trial compile: a small quarantine of freed memory keeps the
// process, and so each fork, small (some 140 runs a second on one core, in place of 90).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context = input::wayland_keymap::newContext();
    CHECK(context != nullptr, "no xkb context");
    input::usPlaces(0, places);
    input::markMainBlock(0, mainBlock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    xkb_keymap* xkb = input::wayland_keymap::compile(context, reinterpret_cast<const char*>(data), size);
    if (!xkb) return 0;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(xkb);
    CHECK(layouts > 0, "a keymap without a layout was taken");
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        CHECK(input::keymapFromXkb(xkb, layout, keymap), "layout %u of %u gave no keys", layout, layouts);
        input::findKeys(keymap, places, found);
        for (unsigned vk = 0; vk < 256; ++vk) {
            const std::uint16_t key = found.of[vk];
            const Wanted wanted = wantedBy(static_cast<std::uint8_t>(vk));
            if (key == places.of[vk]) continue;
            CHECK(wanted.one != 0, "virtual key %#x moved from its US place %u to %u", vk, places.of[vk], key);
            CHECK(key < input::kKeyCodes && mainBlock[key], "virtual key %#x found on key %u, outside the main block", vk, key);
            const input::KeySymbols& symbols = keymap.keys[key];
            CHECK(!keypad(symbols.plain) && !keypad(symbols.shifted), "virtual key %#x found on a keypad key %u", vk, key);
            const bool types = symbols.plain == wanted.one || symbols.plain == wanted.other ||
                               symbols.shifted == wanted.one || symbols.shifted == wanted.other;
            CHECK(types, "virtual key %#x found on key %u, which types %#x and %#x", vk, key, symbols.plain, symbols.shifted);
        }
    }
    CHECK(!input::keymapFromXkb(xkb, layouts, keymap), "layout %u of %u gave keys", layouts, layouts);
    xkb_keymap_unref(xkb);
    return 0;
}
