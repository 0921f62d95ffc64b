// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/xkb_keys.h"

namespace input {

// Builds two temporary xkb states, one plain and one with Shift held, and asks both what each key
// types in the given layout. Without both states and a Shift modifier, keymap stays untouched.
bool keymapFromXkb(xkb_keymap* xkb, xkb_layout_index_t layout, Keymap& keymap) {
    if (layout >= xkb_keymap_num_layouts(xkb)) return false;
    xkb_state* plain = xkb_state_new(xkb);
    xkb_state* shifted = xkb_state_new(xkb);
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(xkb, XKB_MOD_NAME_SHIFT);
    const bool made = plain && shifted && shift != XKB_MOD_INVALID;
    if (made) {
        xkb_state_update_mask(plain, 0, 0, 0, 0, 0, layout);
        xkb_state_update_mask(shifted, 1u << shift, 0, 0, 0, 0, layout);
        for (std::size_t code = 0; code < kKeyCodes; ++code) {
            // Linux key code 30 becomes xkb keycode 38.
            const xkb_keycode_t key = static_cast<xkb_keycode_t>(code + 8);
            keymap.keys[code] = {xkb_state_key_get_one_sym(plain, key), xkb_state_key_get_one_sym(shifted, key)};
        }
        markMainBlock(0, keymap.mainBlock);
    }
    // Reached on failure too; unref ignores null.
    xkb_state_unref(plain);
    xkb_state_unref(shifted);
    return made;
}

} // namespace input
