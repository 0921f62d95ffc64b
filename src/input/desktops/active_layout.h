// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include "input/desktops/desktop.h"

// Which layout of the compositor's keymap the user has made active, as the desktop tells it to a
// program without a window. The compositor sends the active layout (group) only to the client
// that has the keyboard focus; each desktop that tells it elsewhere has its channel in its own
// file (gnome.h, kde.h, sway.h), and this one asks the desktop's.
namespace input::active_layout {

using desktops::Desktop;

// Starts asking the desktop, without waiting: the answer is taken by settle and follow.
// deviceName is the name of the program's own device (sway's answer is per device).
void begin(Desktop desktop, const char* deviceName);

// Waits at most waitMs for the desktop's first answer; not at all where nothing could be asked, and
// no longer once the desktop has said it has none (no such service). sway's socket, where it did
// not take the connection at once, is tried again meanwhile, and left after that (said once).
void settle(long waitMs);

// Takes in, without waiting, what the desktop said since the last call (sway's messages a bounded
// amount at a time: follow runs before every token). Writes the active layout's index into
// `layout` and returns true when it is new.
bool follow(unsigned& layout);

// True when the desktop has told the active layout.
bool answered();

// Closes what begin opened (the tests use it between desktops of their own).
void end();

} // namespace input::active_layout
