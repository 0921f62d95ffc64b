// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "input/desktops/desktop.h"
#include "input/desktops/told.h"

// GNOME: gnome-shell, or mutter alone, the compositor and the desktop in one.
//   - Recognised by GTK's own protocol among the compositor's globals (gtk_shell1).
//   - Says it has added the device by writing all its LEDs to it (pick_up.h: the LED write that
//     puts the marker out), its NumLock among them.
//   - NumLock needs nothing more: mutter sends the focused window its modifiers after every keymap.
//   - The layout in use: its settings, org.gnome.desktop.input-sources: mru-sources (the source
//     in use first) with sources, read and followed through GSettings. All keyboards share one
//     state, so the user's switch applies to the program's device too.
//   - Cannot tell: gnome-shell writes mru-sources only when the user switches input sources
//     (Super+Space, the panel's menu, an xkb grp: toggle) and only once IBus runs; a switch per
//     window, and the source at its start, are not written. GNOME 49's libei tells the group, but
//     needs a portal's consent.
namespace input::desktops {

bool gnomeRecognised(const Offers& offers);

// Starts following GNOME's settings, where their schema is installed; what they say of the layout
// in use is told to `told` (at once, then by gnomeRead).
void gnomeBegin(Told& told);
// Takes in the changes of the settings, without waiting.
void gnomeRead();
void gnomeEnd();

// An input source of GNOME's settings: its type ("xkb", "ibus") and its id ("fr", "de+nodeadkeys").
struct Source {
    std::string type;
    std::string id;
};

// What gnome-shell knows of the input sources besides GNOME's settings, which decides the sources
// it keeps and the layouts of its keymaps: the layouts of gnome-desktop's list (the xkb
// registry's evdev rules, with the exotic layouts of evdev.extras.xml when the setting
// show-all-sources is on) and the engines that IBus knows, each with the layout it types on.
struct GnomeKnows {
    // True when the list has this xkb id: a layout ("fr") or "layout+variant" ("de+nodeadkeys").
    std::function<bool(const std::string& id)> layout;
    // The engines of IBus's components, each with its layout as gnome-shell names it: the
    // engine's layout, then "+" and its variant if it has one ("kr+kr104"; "default" names none).
    std::map<std::string, std::string> engines;
    // False when IBus may know engines that are not in `engines` (a component that has a program
    // list them, or one that could not be read).
    bool allEngines = true;
};

// The layout of gnome-shell's keymap that is active with these settings, as gnome-shell makes it:
//   - it keeps the xkb sources of known layouts and the IBus sources of known engines, each
//     standing for its layout (an engine for its own, "kr+kr104"); when none is left, "us";
//   - the source in use is the first of mru that is still kept (else the first kept source);
//   - its keymaps hold each layout once, three each, in the order of the kept sources, so the
//     n-th distinct layout is layout n % 3 of its keymap.
// -1 when the source in use stands for no layout (an engine of layout "default", which leaves the
// keymap as it was), or is an engine that the program cannot tell about (not in knows.engines,
// with allEngines false: it takes no place among the others).
int gnomeLayout(const std::vector<Source>& sources, const std::vector<Source>& mru, const GnomeKnows& knows);

} // namespace input::desktops
