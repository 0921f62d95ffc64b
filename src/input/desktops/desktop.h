// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstdint>
#include <functional>

#include "input/pick_up/pick_up.h"

// The desktops that the uinput backend tells apart. Each has a file of its own in this folder,
// the only place that says what the program knows of it: how it is recognised, how it says it has
// added the program's device, what its NumLock needs at the start and after a new keymap, how it
// tells the layout in use, and what it cannot tell:
//   gnome.h    mutter and gnome-shell
//   kde.h      kwin (KDE Plasma)
//   wlroots.h  the compositors built on wlroots (cage among them), and sway.h, sway's IPC
//   labwc.h    labwc, a wlroots compositor that sends every client the group
//   wayfire.h  wayfire, a wlroots compositor with a state per keyboard
//   weston.h   weston
//   console.h  a text console, where no desktop runs
// The decisions that depend on what a desktop says are the pure functions below; the backend
// (uinput/) does what they decide and names no desktop.
namespace input::desktops {

// Which desktop's channel tells the layout in use (active_layout.h).
enum class Desktop { Gnome, Kde, Sway, Other };

// Whether the compositor offers the Wayland global of this interface name, as its registry said
// (wayland_keymap::offers).
using Offers = std::function<bool(const char* interface)>;

// The desktop of a compositor that offers these globals, whose channel is asked which layout is
// in use: GNOME by mutter's globals, sway by wlroots' (whose IPC socket may be there or not),
// kwin's service of any other (nothing waits where it is not there).
Desktop recognise(const Offers& offers);

// What the desktop's NumLock needs of the program's device besides the tap that puts it on.
struct NumLockNeeds {
    // At the start, once the desktop's word that it added the device said NumLock off: a Ctrl
    // tap asks for the NumLock it set up since (the LED write that follows the tap shows it).
    bool askAtStart = false;
    // At the start and after each new keymap, while NumLock is on: a Ctrl tap before the next key
    // that NumLock changes, which makes the desktop tell the focused window its locked modifiers
    // (a modifier of the token's own does the same).
    bool tellLocksAfterKeymap = false;
};

// The desktops' own words that they have added the device of the event node `node`, where their
// LED write does not say it (kwin's alone: kde.h), as a source of the start-up wait.
uinput::Announcements watchWords(const char* node);
// The desktop that answered that watch, waiting at most waitMs for its answer: Kde where kwin
// did, else Other.
Desktop answeredWatch(uinput::Announcements& words, long waitMs);

// What NumLock needs, by the desktop its globals show (recognise) and the one that answered the
// watch of its word (answeredWatch): kwin is known by its answer, not by its globals.
NumLockNeeds numLockNeeds(Desktop byGlobals, Desktop byWord);

} // namespace input::desktops
