// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The uinput device's events: each token's batch, written in one write at flush, and what comes
// back through the device (its LEDs), which NumLock's taps wait for. See the top of device.cpp.
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/virtual_keys.h"
#include "input/monotonic.h"
#include "input/pick_up/pick_up.h"
#include "input/uinput/device.h"
#include "input/uinput/device_state.h"

namespace input::uinput {

using namespace virtual_keys;

namespace {

// How long the process's end waits after the last batch written for a desktop (see the end of this
// file).
constexpr long kLingerMs = 1000;

// How long flush waits for the reader's LED write after a NumLock tap.
constexpr long kTapConfirmMs = 1000;
// How long a reader's LED writes must have stopped before the last one is taken as its state.
constexpr long kQuietMs = 40;

} // namespace

void writeBatch() {
    if (device.batched == 0) return;
    writeEvents(device.fd, device.batch, device.batched);
    device.batched = 0;
    device.lastWriteMs = nowMs();
}

// Adds one event and its SYN_REPORT (or, with frame false, an event that a later one's
// SYN_REPORT closes) to the batch.
void add(std::uint16_t type, std::uint16_t code, std::int32_t value, bool frame) {
    if (device.batched + 2 > kBatchCapacity) writeBatch();
    device.batch[device.batched++] = inputEvent(type, code, value);
    if (frame) device.batch[device.batched++] = inputEvent(EV_SYN, SYN_REPORT, 0);
}


namespace {

// What came back through the device in one read of reports.
struct Reports {
    bool numLockLit;    // a report lit NumLock
    bool scrollLockOut; // a report put ScrollLock out: the reader wrote all its LEDs
};

// Takes in what the kernel has sent back through the device: the LED changes.
Reports readReports() {
    Reports seen = {false, false};
    readLedReports(device.fd, [&](std::uint16_t code, bool lit) {
        if (code == LED_NUML) {
            device.numLockLed = lit;
            seen.numLockLit = seen.numLockLit || lit;
        }
        if (code == LED_SCROLLL) {
            device.scrollLockLed = lit;
            seen.scrollLockOut = seen.scrollLockOut || !lit;
        }
    });
    return seen;
}

// The start-up wait's marker, ScrollLock lit, unless it is: a reader's write of all its LEDs then
// puts it out, and so shows whatever it says.
void addMarker() {
    if (!device.scrollLockLed) add(EV_LED, LED_SCROLLL, 1);
}

// A NumLock tap, with the marker lit before it where a desktop reads the device, so that its LED
// write after the tap shows even when its NumLock is out.
void addNumLockTap() {
    if (device.desktop) addMarker();
    device.numLockTapped = true;
}

// Before a key that NumLock changes, after a new keymap of a desktop that needs its locks told
// (see followLayout) and at the start: a Ctrl tap makes it send the focused window its
// modifiers, NumLock locked among them. A modifier of the token's own does the same.
void tellLocks(std::uint16_t code) {
    const bool modifier = code == KEY_LEFTSHIFT || code == KEY_LEFTCTRL || code == KEY_LEFTALT ||
                          code == KEY_RIGHTSHIFT || code == KEY_RIGHTCTRL || code == KEY_RIGHTALT;
    const bool keypad = (code >= KEY_KP7 && code <= KEY_KPDOT && code != KEY_KPMINUS && code != KEY_KPPLUS);
    if (!modifier && !(keypad && device.numLockLed)) return;
    device.locksUnsaid = false;
    if (modifier) return;
    add(EV_KEY, KEY_LEFTCTRL, 1);
    add(EV_KEY, KEY_LEFTCTRL, 0);
}

// Reads the reports until none has come for kQuietMs, or until the deadline. A reader's writes
// come in bursts, and the last write holds: a compositor may write all its LEDs after a key's
// press and again after its release, and one that groups its keyboards writes the group's state
// and the keyboard's own, one after the other.
void readUntilQuiet(long long deadline) {
    for (;;) {
        const long long now = nowMs();
        const long long end = std::min(deadline, now + kQuietMs);
        if (now >= end) return;
        pollfd ready = {device.fd, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(end - now));
        if (n == 0 || (n < 0 && errno != EINTR)) return;
        readReports();
    }
}

// Waits until the reader has written its LEDs, the marker's put out or NumLock lit, then until its
// writes are over; false when nothing came by the deadline. Called right after a write of ours:
// the first read takes its echo, and may take the reader's answer with it.
bool awaitReadersWrite(long long deadline) {
    for (Reports seen = readReports(); !seen.numLockLit && !seen.scrollLockOut; seen = readReports()) {
        const long long now = nowMs();
        if (now >= deadline) return false;
        pollfd ready = {device.fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) return false;
    }
    readUntilQuiet(deadline);
    return true;
}

// Waits for the reader's LED write after a NumLock tap (see the top of this file).
void confirmNumLockTap() {
    if (!device.answers) {
        readReports(); // the echo of the marker
        return;
    }
    if (!awaitReadersWrite(nowMs() + kTapConfirmMs) || device.numLockLed) return; // taken: never tap again
    // The reader's LEDs, written after the tap, with NumLock out: the tap put it out.
    addMarker();
    add(EV_KEY, KEY_NUMLOCK, 1);
    add(EV_KEY, KEY_NUMLOCK, 0);
    writeBatch();
    awaitReadersWrite(nowMs() + kTapConfirmMs);
}
} // namespace

void askNumLock(long waitMs) {
    // The first write that puts the marker out after the Ctrl tap shows the NumLock the desktop
    // set up since its word.
    readReports();
    addMarker();
    add(EV_KEY, KEY_LEFTCTRL, 1);
    add(EV_KEY, KEY_LEFTCTRL, 0);
    writeBatch();
    awaitReadersWrite(nowMs() + waitMs);
}
namespace {

// A token's keys are found on the layout in use when its first event comes.
void beginEvent() {
    if (device.batchOpen) return;
    device.batchOpen = true;
    followLayout();
}

} // namespace

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    beginEvent();
    const std::uint16_t code = device.keys.of[vk];
    if (code == 0) return;
    const bool press = !(flags & KEYEVENTF_KEYUP);
    if (code == KEY_NUMLOCK && press) addNumLockTap();
    if (device.locksUnsaid) tellLocks(code);
    add(EV_KEY, code, press ? 1 : 0);
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    beginEvent();
    if ((flags & MOUSEEVENTF_MOVE) && (dx != 0 || dy != 0)) {
        // One frame for both axes.
        if (dx != 0) add(EV_REL, REL_X, dx, /*frame=*/dy == 0);
        if (dy != 0) add(EV_REL, REL_Y, dy);
    }
    // The right and middle buttons are not on the device: the token table never uses them.
    if (flags & MOUSEEVENTF_LEFTDOWN) add(EV_KEY, BTN_LEFT, 1);
    if (flags & MOUSEEVENTF_LEFTUP) add(EV_KEY, BTN_LEFT, 0);
}

void flush() {
    writeBatch();
    device.batchOpen = false;
    if (device.numLockTapped) {
        device.numLockTapped = false;
        confirmNumLockTap();
    }
}

bool numLockOn() {
    readReports();
    return device.numLockLed;
}

namespace {

// The device goes away with the process, and the kernel throws away what a reader has not read
// of it by then. A desktop under load reads a while behind (a second was seen in the VM with its
// processors kept busy): the last keys of a run would be lost. So the process's end, after the
// closing message, waits until the last batch is kLingerMs old. A text console's handler reads
// each event as it is written: nothing to wait for there.
struct LingerAtExit {
    ~LingerAtExit() {
        if (device.fd < 0 || !device.desktop || device.lastWriteMs == 0) return;
        const long long left = device.lastWriteMs + kLingerMs - nowMs();
        if (left <= 0) return;
        timespec rest = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        while (nanosleep(&rest, &rest) < 0 && errno == EINTR) {
        }
    }
};
LingerAtExit lingerAtExit;

} // namespace
} // namespace input::uinput
