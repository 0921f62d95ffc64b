// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// weston, the reference compositor.
//   - Recognised as none of the others: it offers neither mutter's nor wlroots' globals and does
//     not answer as kwin. What the program does under it is what it does under any compositor it
//     does not know.
//   - Says it has added the device by writing all its LEDs to it (pick_up.h), from weston 10 on;
//     weston 9 writes none, so the wait ends at its bound after weston opened the node (the
//     fallback), with the NumLock that the device's LED shows then.
//   - NumLock needs nothing more: weston sends the focused window its modifiers after every
//     keymap.
//   - The layout in use: it tells nobody but the focused window. kwin's service is asked, as of
//     any compositor not known otherwise (desktop.h), and is not there.
//   - Cannot tell: with several layouts the first is taken (said once).
// So nothing is done for weston alone: this file only says what holds for it.
