// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include "input/desktops/desktop.h"

// The compositors built on wlroots: sway (whose IPC is sway.h), cage, and others.
//   - Recognised by a protocol of wlroots' own among the compositor's globals, which neither
//     mutter, kwin nor weston offers (kwin offers the wlroots layer shell, so that one does not
//     tell).
//   - Says it has added the device by writing all its LEDs to it (pick_up.h: the LED write that
//     puts the marker out): wlroots puts all the LEDs of a keyboard out when it adds it, so that
//     write always says NumLock off.
//   - NumLock at the start: the compositor then sets the keyboard up and lights NumLock if its
//     configuration says so. It takes a key of the device only after that, and writes all its
//     LEDs after every key it takes: the first write after a Ctrl tap shows the NumLock it set up
//     (Ctrl alone has no shortcut there; the focused window sees a Ctrl press and release). Its
//     writes come in bursts, after a key's press and again after its release, and a compositor
//     that groups its keyboards (cage) writes the group's state and then the keyboard's own: the
//     last of a burst holds. After a new keymap: nothing; wlroots sends the focused window its
//     modifiers after every keymap.
//   - The layout in use: sway tells it on its IPC socket (sway.h); any other is asked there too,
//     and one without sway's socket tells nothing.
//   - Cannot tell: cage has no channel, so with several layouts the first is taken (said once).
namespace input::desktops {

bool wlrootsRecognised(const Offers& offers);

constexpr NumLockNeeds kWlrootsNumLock = {true, false};

} // namespace input::desktops
