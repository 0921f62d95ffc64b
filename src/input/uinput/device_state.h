// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>

#include "input/desktops/desktop.h"
#include "input/layout.h"

// The uinput device as its two files share it: device.cpp (its creation, the start, the layout
// its keys are found on) and batches.cpp (its events, its LEDs, NumLock's taps). Nothing else
// includes this.
namespace input::uinput {

// The most events one batch holds: a token sends at most 24 key events or one pointer event, each
// with its SYN_REPORT. A fuller batch is written out before it takes more.
constexpr std::size_t kBatchCapacity = 64;

struct Device {
    int fd;
    bool numLockLed;    // the reader's NumLock: the start-up wait's, then each change of the LED
    bool scrollLockLed; // the device's ScrollLock LED, the start-up wait's marker
    bool desktop;       // a desktop reads the device (its LED writes carry the marker out)
    bool answers;       // someone reads the device and writes its LEDs to it: a tap is confirmed
    bool numLockTapped; // the batch holds a NumLock press
    desktops::NumLockNeeds needs; // what the desktop's NumLock needs (desktops/desktop.h)
    unsigned keymaps;   // the compositor's keymaps taken in
    bool locksUnsaid;   // the desktop sent a new keymap and not the locked modifiers after it
    bool askDesktop;    // the desktop is to be asked which layout is active, once the compositor says what it is
    bool desktopAsked;  // the start's time for the desktop's answer is over
    bool layoutUnknownSaid; // that the desktop does not tell it was said
    long long lastWriteMs; // when the last batch was written (0: none yet)
    input_event batch[kBatchCapacity];
    std::size_t batched;
    bool batchOpen;  // events were given since the last flush
    KeyCodes keys;   // the Linux key code each virtual key is pressed with
    KeyCodes places; // the US places
};
// Constant-initialised (device.cpp): the injector uses the backend during static start-up.
extern Device device;

// Takes in a new keymap or layout that the compositor or the desktop sent since the last batch,
// without waiting (device.cpp).
void followLayout();

// Adds one event and its SYN_REPORT (or, with frame false, an event that a later one's
// SYN_REPORT closes) to the batch; writes the batch out (batches.cpp).
void add(std::uint16_t type, std::uint16_t code, std::int32_t value, bool frame = true);
void writeBatch();

} // namespace input::uinput
