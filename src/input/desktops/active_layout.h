// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// Which layout of the compositor's keymap the user has made active, as the desktop tells it to a
// program without a window. The compositor sends the active layout (group) only to the client
// that has the keyboard focus; GNOME, KDE and sway each say it elsewhere:
//   - GNOME: its settings, org.gnome.desktop.input-sources: mru-sources (the source in use first)
//     with sources, read and followed through GSettings. gnome-shell writes them when the user
//     switches input sources (Super+Space, the panel's menu), once IBus runs;
//   - KDE: kwin's D-Bus service org.kde.keyboard, /Layouts: getLayout and the signal layoutChanged
//     (taken from the owner of that name only: bus_owner.h);
//   - sway: its IPC socket: the device's xkb_active_layout_index (GET_INPUTS), then its input
//     events.
// On GNOME and KDE all keyboards share one state, so the user's switch applies to this program's
// device too; sway keeps a state per keyboard (shared by the keyboards it groups), so the
// program's own device is the one asked about.
namespace input::active_layout {

enum class Desktop { Gnome, Kde, Sway, Other };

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

// The parts of the answers, by themselves:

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

// The xkb_active_layout_index of the keyboard named deviceName in sway's JSON: an answer to
// GET_INPUTS (an array of devices) or an input event ({"change": ..., "input": {...}}). -1 when it
// names no such keyboard or cannot be read, and when it is longer or fuller than sway's answers
// are (more than 256 KB or 8192 JSON values: see active_layout.cpp).
int swayLayout(const char* json, std::size_t length, const char* deviceName);

} // namespace input::active_layout
