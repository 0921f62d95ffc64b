// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// labwc (0.8 in Debian 13; the desktop of Raspberry Pi OS since late 2024), a wlroots compositor.
//   - Recognised as a wlroots compositor (wlroots.h): it offers no protocol of its own that the
//     program tells apart, and needs nothing that other wlroots compositors do not get.
//   - Says it has added the device, and what its NumLock needs, as wlroots does (wlroots.h): the
//     LED write with all lights out, then a Ctrl tap asks for the NumLock of its configuration.
//   - The layout in use: labwc keeps one state for all its keyboards (the program's device
//     among them), and from 0.8.2 sends every client the modifiers with the group, a client
//     without a window too: the compositor's connection takes it (wayland_keymap.h: groupTold),
//     and a user's switch applies to the program's keys.
//   - Cannot tell: the group before the first change of the modifiers. The NumLock question's
//     Ctrl tap at the start is one, where NumLock was off; with NumLock on and no key pressed
//     since labwc started, a layout other than the first is not known until the next modifier
//     change (the first layout is taken meanwhile, and nothing is said).
// So nothing is done for labwc alone: this file only says what holds for it.
