// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <linux/input.h>
#include <unistd.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>

#include "input/monotonic.h"

// The start-up wait of the uinput backend (pick_up.cpp): from the creation of the virtual
// device until whoever types its keys has added it, and what that reader's NumLock is.
//
// A text console's keyboard handler reads the device from its creation: nothing is awaited. A
// desktop adds the device later: udev looks at it and announces it, the desktop's side opens the
// node, and the compositor adds it to its keyboard; what is written before that is lost. Every
// compositor that has been measured says when it has added a keyboard, in one of two ways (which
// desktop says which: desktops/):
//   - it writes all its LEDs to it (NumLock, CapsLock and ScrollLock at once). The kernel hands an
//     LED write back to the device's creator only when it changes the LED, so right after
//     creating the device the program puts its NumLock out and its ScrollLock on (the marker).
//     The desktop's write puts ScrollLock out, and lights NumLock when the desktop's NumLock is
//     on: that write is the desktop's word;
//   - or it says so in words of its own (Sight::DesktopAdded, through an Announcements source).
// Where no word comes (an older compositor, a remapper that grabs the device), the wait ends at a
// bound after the desktop's side opened the node (the fallback), and NumLock is what the device's
// LED shows then.
namespace input::uinput {

struct PickUp;

// ---- The decision --------------------------------------------------------------------------

// What the wait sees, in the order it sees it.
enum class Sight : std::uint8_t {
    NumLockLit, NumLockOut,       // the kernel reports the device's NumLock LED changed
    ScrollLockLit, ScrollLockOut, // the same for ScrollLock
    MarkerSet,                    // the program has written its marker (NumLock out, ScrollLock on)
    Opened, Closed,               // someone opened or closed the event node
    Announced,                    // udev announced the device
    DesktopAdded,                 // the desktop said in its own words that it added the device
    TimeUp,                       // the bound of the phase passed (see boundMs)
};

enum class Phase : std::uint8_t {
    // Waiting:
    Unmarked,    // created; the console's LEDs come in; the marker is not set yet
    Unannounced, // marked: waiting for udev's announcement
    Unopened,    // announced (or no udev): waiting for someone to hold the node open
    Opened,      // held open after the announcement: waiting for the desktop's word
    // Ended:
    Added,       // the desktop's word came: its NumLock is known
    Unconfirmed, // held open, but no word within the bound (the fallback)
    Unread,      // nobody but the kernel's own keyboard handler reads the device
};

struct WaitState {
    bool desktop = false;        // a desktop session, whose compositor is awaited
    bool udev = false;           // udev runs: its announcement comes before anyone else opens the node
    Phase phase = Phase::Unmarked;
    bool numLock = false;        // the device's NumLock LED as last reported
    bool consoleNumLock = false; // the NumLock the console's handler set at creation
    bool markerWritten = false;  // the program has set its marker: later LED changes are not the console's
    bool marked = false;         // the marker's own echo came back
    bool announced = false;
    int held = 0;                // openings of the node not closed again
};

// The state of a wait that starts now.
WaitState startWait(bool desktop, bool udev);
// The state after one more sight.
WaitState see(WaitState state, Sight sight);
// True once the wait has ended.
bool ended(const WaitState& state);
// How long the current phase may last from its start, in ms; a phase with no bound gives 0.
long boundMs(const WaitState& state, const PickUp& places);
// The NumLock the reader of the device has, by what the wait saw: the desktop's once added, the
// device's LED in the fallback, the console's when nobody else reads it.
bool readersNumLock(const WaitState& state);

// ---- The sources of the wait ---------------------------------------------------------------

// Where and how long the wait lasts; the tests use places and bounds of their own.
struct PickUp {
    const char* inputDirectory; // where the event node is opened: /dev/input
    long announcedMs; // in a desktop session: udev's announcement of the device, at most
    long unopenedMs;  // after the announcement (without udev: at once): nobody opens the node, so no desktop
    long settleMs;    // after the desktop's opening: its word that it has added the device, at most
    const char* udevControl = "/run/udev/control"; // udev's control socket, there while udev runs
};

// The system's places and times. Measured in a VM under software emulation (sway and cage through
// seatd, weston through logind, GNOME and KDE through logind): on a quiet machine udev announces
// the device 50-300 ms after its creation and logind and the desktop's side open it within 30 ms
// of that. With the machine busy, udev announced the device 7.9 s after its creation.
inline constexpr PickUp kSystemPickUp = {"/dev/input", 15000, 2000, 1000};

// Someone's word that a device is there: udev's "add" event, which libudev's monitor receives,
// a desktop's own word (desktops/), or anything that stands for them (the tests').
struct Announcements {
    int fd; // readable when a word may have come; -1 when nobody is watched
    // Takes in what came, without waiting; true when the event node `node` was announced. False
    // for good, with fd set to -1 through `self`, when the source has gone.
    bool (*announced)(Announcements& self, const char* node);
    void* source;
    Sight sight; // what the word is: Announced (udev) or DesktopAdded
    // Ends the watch (null: nothing to end but the monitor of watchUdev).
    void (*stop)(Announcements& self) = nullptr;
};

// libudev's monitor of input devices, made before the device is created so that nothing is
// missed; fd -1 when udev does not run (the control socket of places is missing: libudev answers
// in a container all the same, where nobody announces anything) or cannot be watched.
Announcements watchUdev(const PickUp& places);
void stopWatching(Announcements& announcements);

// True when an event of udev's monitor, with this action for the device of this name, announces
// the event node `node` ("event5"): its "add".
bool announces(const char* action, const char* sysname, const char* node);

// Takes in every event that udev's monitor has received, without waiting: each call of
// receive(look) hands the next one's action and device name to look(action, sysname), and is
// false when none is left. True when one of them announces the event node `node`, wherever it
// comes among them.
template <typename Receive>
bool takeUdevEvents(Receive receive, const char* node) {
    bool found = false;
    const auto look = [&](const char* action, const char* sysname) {
        found = announces(action, sysname, node) || found;
    };
    while (receive(look)) {
    }
    return found;
}

// Watches the input directory of places for openings and closings, before the device is created.
// Returns the watcher, or -1.
int watchOpenings(const PickUp& places);

// ---- The wait ------------------------------------------------------------------------------

// One event for the device.
inline input_event inputEvent(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}
// Writes events to the device fd in one write.
void writeEvents(int fd, const input_event* events, std::size_t count);

// Hands each LED change that the kernel has handed back through the device fd since the last read
// to take(code, lit), without waiting.
template <typename Take>
void readLedReports(int fd, Take take) {
    input_event reports[16];
    for (;;) {
        const ssize_t n = read(fd, reports, sizeof reports);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof *reports; ++i)
            if (reports[i].type == EV_LED) take(reports[i].code, reports[i].value != 0);
    }
}

// Takes in what the console's handler set at creation and sets the marker (in a desktop session),
// on the device fd whose event node is `node`: the first steps, done at once after the creation.
WaitState beginWait(int fd, int watcher, const char* node, bool desktop, bool udev);
// Waits until the wait has ended (see the phases), reading the device fd, the watcher and the
// announcements, the phases' bounds counted from the first call. Returns the final state.
WaitState pickUp(WaitState state, int fd, int watcher, Announcements* sources, std::size_t sourceCount, const char* node,
                 const PickUp& places);

} // namespace input::uinput
