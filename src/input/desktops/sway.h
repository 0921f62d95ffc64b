// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>

#include "input/desktops/told.h"

// sway: a wlroots compositor (wlroots.h says how it is recognised, how it says it has added the
// device and what its NumLock needs) with an IPC socket of its own.
//   - The layout in use: its IPC socket ($SWAYSOCK, else the only sway-ipc.*.sock in
//     XDG_RUNTIME_DIR): GET_INPUTS gives each device's xkb_active_layout_index, then its input
//     events (SUBSCRIBE ["input"]) each change. sway keeps a state per keyboard (shared by the
//     keyboards it groups: by default those whose keymaps and repeat settings match), so the
//     program's own device is the one asked about.
//   - Cannot tell: another user's socket is not asked; a message longer or fuller than sway's
//     answers is passed over (said once).
namespace input::desktops {

// Connects to sway's socket, without waiting, and asks about the keyboard named deviceName; its
// answers are told to `told` by swayRead.
void swayBegin(Told& told, const char* deviceName);
// Takes in what sway sent, without waiting; a message's parse keeps the deadline (0: none).
void swayRead(long long deadline);
// Asks once more for the devices, where the socket is open: sway may have answered before it
// added the program's keyboard. True when the question went out.
bool swayAskAgain();
// The socket, while it is open (a connection not taken yet is tried again every few ms).
bool swayWaiting(Waiting& waiting);
// settle's time is over: a socket that has not taken the connection is left, and said once.
void swaySettled();
void swayEnd();

// The xkb_active_layout_index of the keyboard named deviceName in sway's JSON: an answer to
// GET_INPUTS (an array of devices) or an input event ({"change": ..., "input": {...}}). -1 when it
// names no such keyboard or cannot be read, and when it is longer or fuller than sway's answers
// are (more than 256 KB or 8192 JSON values: see sway.cpp).
int swayLayout(const char* json, std::size_t length, const char* deviceName);

} // namespace input::desktops
