// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// wayfire (0.9 in Debian 13; the first desktop of Raspberry Pi OS), a wlroots compositor.
//   - Recognised as a wlroots compositor (wlroots.h): without its own shell's plugin it offers no
//     protocol of its own, and nothing in the environment of a user service names it.
//   - Says it has added the device as wlroots does (wlroots.h): the LED write with all lights
//     out, then a Ctrl tap asks for the NumLock of its configuration (kb_numlock_default_state).
//   - NumLock: wayfire keeps an xkb state per keyboard. The program's tap puts NumLock on for its
//     own device alone: its keypad digits type digits, and the user's keyboard keeps the NumLock
//     it had (on Windows the tap turns it on for every keyboard). The program leaves the user's
//     keyboard as it is: its device cannot reach another keyboard's state, and the user's own
//     NumLock stays the user's choice.
//   - The layout in use: a user's switch on a keyboard applies to that keyboard alone, so the
//     program's device stays on the first layout (group 0) unless something switches that
//     device; the first layout, which the program takes, is then the one its keys are typed
//     with. wayfire 0.9 tells the group to the focused window only; its IPC tells it from 0.10.
//   - Cannot tell: which layout the user's keyboard is on. With several layouts the program says
//     once that the desktop does not tell, as of any compositor that tells nothing.
// So nothing is done for wayfire alone: this file only says what holds for it.
