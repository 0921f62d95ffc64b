// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstddef>

#include "input/layout.h"

// The keymap of the Wayland compositor the user's desktop runs, as its clients get it: a client
// that asks the seat for its keyboard receives the keyboard's keymap at once and again whenever it
// changes, without ever showing a window. Only the compositor's keymap says which layout the
// desktop uses (GNOME, KDE and sway keep their own settings); the uinput backend types through
// the kernel but finds its keys on it. The connection only reads: nothing is shown or sent.
//
// A client without a window is not told which layout (group) of a keymap with several is active:
// the compositor sends that only to the client that has the keyboard focus. The desktop's own
// word on it (active_layout.h) is taken where it gives one, else the first layout, unless the
// compositor says otherwise.
namespace input::wayland_keymap {

// The compositor's socket: WAYLAND_DISPLAY, else the usual one in XDG_RUNTIME_DIR (wayland-0, or
// the only wayland-* socket there), as a user service finds it. Writes it into `name`; false when
// there is none.
bool socketName(char* name, std::size_t size);

// Connects to the compositor and waits at most waitMs, the connection included, for its
// keymap (one round trip for each step: the seat, its keyboard, the keymap). When no compositor
// can be reached, or it does not take the connection within waitMs, writes why into `why` (a
// clause) and returns false. follow gives the keymap.
bool start(long waitMs, char* why, std::size_t size);

// Takes in what the compositor has sent since the last call, without waiting. When it sent a new
// keymap or a change of the active layout, writes the keys of the active layout into keymap and
// returns true. A keymap that cannot be read, an active layout that is not one of the keymap's,
// or a compositor that goes away, is said once on standard error; the keys found before stay.
bool follow(Keymap& keymap);

// True when the compositor offers a global of this interface name ("gtk_shell1"), as its
// registry said during start; which desktop it is shows in them (desktops/desktop.h). Only the
// first kMostGlobals names shorter than kLongestGlobal bytes are kept: a compositor offers some
// 30 to 60, and no protocol's name is near that long.
bool offers(const char* interface);
constexpr std::size_t kMostGlobals = 256;
constexpr std::size_t kLongestGlobal = 64;

// True once the compositor has announced its globals (the first round trip of start).
bool globalsKnown();

// True once the compositor has sent this client, which has no window, the keyboard's modifiers
// with its group (wl_keyboard.modifiers): most compositors send them only to the client with the
// keyboard focus; one that sends them to every client tells the layout in use itself.
bool groupTold();

// The number of layouts of the last keymap read (0 before the first).
unsigned layouts();

// The active layout as the desktop tells it: follow takes it, for this keymap and the next ones,
// in place of what the compositor says of it (which is nothing, to a client without a window).
void useActiveLayout(unsigned layout);

// How many keymaps the compositor has sent since start: a new one resets what a client knows of
// the locked modifiers (NumLock among them).
unsigned keymapsReceived();

// Closes the connection (the tests use it between compositors of their own).
void stop();

// A libxkbcommon context for the compositor's keymaps: it reads no file and no variable (a keymap
// sent whole needs neither), and says nothing.
xkb_context* newContext();

// The keymap in the bytes that the compositor sent (its text ends at the first NUL, or with the
// bytes), compiled as every keymap it sends is. Null when it cannot be compiled or has no layout.
xkb_keymap* compile(xkb_context* context, const char* bytes, std::size_t size);

} // namespace input::wayland_keymap
