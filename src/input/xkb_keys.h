// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <xkbcommon/xkbcommon.h>

#include "input/layout.h"

// The keys of a keymap compiled by libxkbcommon, as findKeys reads them: what each key types in
// one layout (group) of the keymap, unshifted and with Shift, by Linux input key code (xkb
// keycode - 8), with the key table's main block marked.
namespace input {

// False when the keymap has no such layout or its state cannot be made.
bool keymapFromXkb(xkb_keymap* xkb, xkb_layout_index_t layout, Keymap& keymap);

} // namespace input
