// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <linux/kd.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "input/layout.h"

// A text console, where no desktop runs: the kernel's own keyboard handler types the device's keys.
//   - Recognised by the session: neither Wayland nor X11 (linux/session.h), and no X display.
//   - Reads the device from its creation: nothing says it has added it, and nothing is awaited
//     (pick_up.h: the phase Unread).
//   - NumLock: the terminal's, which the handler sets on the device's LED inside its creation.
//     Its LED writes answer a NumLock tap as a desktop's do; nothing more is needed.
//   - The layout in use: the console's keymap, what loadkeys (or setupcon) set, read below as
//     findKeys reads it: its plain and shift tables, by Linux input key code, with the key
//     table's main block marked.
//   - Cannot tell: a keymap of no console that can be opened (then the keys are pressed at
//     their US places, said once).
namespace input::console_keymap {

// The keysym of an entry of the console's keymap as the KDGKBENT ioctl gives it: a Latin-1 or
// Unicode character, a keypad key (0xff80..0xffbd), or 0 for anything that types no character
// by itself (function, dead, modifier and lock keys, holes).
std::uint32_t keysymOf(std::uint16_t entry);

// Reads the keymap from the active virtual terminal (the console keymap is the same on every
// one). When no console can be read, writes why into `why` (a clause) and returns false.
bool read(Keymap& keymap, char* why, std::size_t size);

// Gives one entry of the console's keymap: of the table K_NORMTAB or K_SHIFTTAB, for a Linux input
// key code. False when there is none.
using ReadEntry = std::function<bool(unsigned char table, unsigned char code, std::uint16_t& entry)>;

// The keymap from the entries that readEntry gives (read asks the console for them with the
// KDGKBENT ioctl). False when no key types anything unshifted: no keymap is loaded.
bool fromEntries(const ReadEntry& readEntry, Keymap& keymap);

// The KDGKBENT ioctl on a virtual terminal's file descriptor: fills in entry.kb_value for the
// table and index that entry names, and gives 0 when it did (as ioctl). read passes the ioctl
// itself; a test passes its own.
using AskEntry = std::function<int(int fd, kbentry& entry)>;

// The keymap of the virtual terminal open as `console`, each entry asked for with askEntry; closes
// the console when done. When no keymap is loaded, writes why into `why` (a clause) and returns false.
bool readFrom(int console, const AskEntry& askEntry, Keymap& keymap, char* why, std::size_t size);

} // namespace input::console_keymap
