// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <string>
#include <vector>

// Which layout of the compositor's keymap the user has made active, as the desktop tells it to a
// program without a window. The compositor sends the active layout (group) only to the client
// that has the keyboard focus; GNOME, KDE and sway each say it elsewhere:
//   - GNOME: its settings, org.gnome.desktop.input-sources: mru-sources (the source in use first)
//     with sources, read and followed through GSettings. gnome-shell writes them when the user
//     switches input sources (Super+Space, the panel's menu), once IBus runs;
//   - KDE: kwin's D-Bus service org.kde.keyboard, /Layouts: getLayout and the signal layoutChanged;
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

// The layout of gnome-shell's keymap that is active with these settings: the source in use is
// the first of mru that is still among sources (else the first source), and gnome-shell makes
// keymaps of three xkb sources each, so the n-th distinct xkb source is layout n % 3 of its
// keymap. -1 when the source in use is no xkb layout (an IBus engine) or there is none.
int gnomeLayout(const std::vector<Source>& sources, const std::vector<Source>& mru);

// The xkb_active_layout_index of the keyboard named deviceName in sway's JSON: an answer to
// GET_INPUTS (an array of devices) or an input event ({"change": ..., "input": {...}}). -1 when it
// names no such keyboard or cannot be read, and when it is longer or fuller than sway's answers
// are (more than 256 KB or 8192 JSON values: see active_layout.cpp).
int swayLayout(const char* json, std::size_t length, const char* deviceName);

} // namespace input::active_layout
