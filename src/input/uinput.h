// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <cstdint>

#include "input/layout.h"

// Input through the kernel's uinput device (uinput.cpp): one virtual keyboard with a pointer,
// which the kernel hands to whatever reads input devices, a Wayland compositor, an X server or
// the text console. The functions of input.h are defined in linux.cpp, which decides whether
// this backend is used.
namespace input::uinput {

// The name the virtual device shows to the system.
constexpr char kDeviceName[] = "Quorvik virtual keyboard";

// Creates the virtual device through /dev/uinput, attaches it and waits a bounded time for the
// desktop to pick it up (pickUp): in a Wayland session (desktop true) for the compositor, else
// for udev alone. The keys are found on the compositor's keymap, or on the console's. When
// /dev/uinput cannot be used, writes why and what fixes it into `why` (a clause without a final
// full stop), prints nothing and returns false. The other functions may be called only after
// start or attach.
bool start(bool desktop, char* why, std::size_t size);

// Sends every later event to fd, a created device or anything that stands for one (the tests
// use a socket pair), and reads the LEDs the kernel reports back from it. Keys are pressed at
// their US places until a layout is read.
void attach(int fd);

// Where and how long start waits for the desktop; the tests use a directory of their own.
struct PickUp {
    const char* inputDirectory; // where the event node is opened: /dev/input
    long announcedMs; // in a Wayland session: udev's announcement of the device, at most
    long consoleMs;   // elsewhere: the same, at most
    long unopenedMs;  // after the announcement (without udev: at once): nobody opens the node, so no desktop
    long settleMs;    // after the desktop's opening: it adds the device to its keyboard
};

// udev's word that a new device is set up: its "add" event, which libudev's monitor receives
// (the program's), or anything that stands for it (the tests').
struct Announcements {
    int fd; // readable when an event may have come; -1 when udev does not run
    // Takes in what came, without waiting; true when the event node `node` was announced.
    bool (*announced)(void* source, const char* node);
    void* source;
};

// libudev's monitor of input devices, made before the device is created so that nothing is
// missed; fd -1 when udev does not run (its control socket is missing) or cannot be watched.
Announcements watchUdev();
void stopWatchingUdev(Announcements& announcements);

// True when an event of udev's monitor, with this action for the device of this name, announces
// the event node `node` ("event5"): its "add".
bool announces(const char* action, const char* sysname, const char* node);

// Watches the input directory of places for openings and closings, before the device is created.
// Returns the watcher, or -1.
int watchOpenings(const PickUp& places);

// Waits until the desktop has picked up the attached device, whose event node is called node in
// the input directory. With a desktop (a Wayland session): until udev has announced the device
// (announcedMs at most: a busy machine's udev may take seconds), and then until the node is held
// open (udev opens and closes it itself before it announces the device; without udev any opening
// counts) unopenedMs at most, then settleMs more, or less when the device's NumLock LED is
// reported lit meanwhile (a compositor whose NumLock is on has added the device; the kernel's echo
// of the write that puts the LED out does not count). Without one: until the announcement,
// consoleMs at most. The NumLock LED the device shows before the announcement is the virtual
// terminal's: it is put out then, and it is what numLockOn reports afterwards unless a desktop
// opened the node. Returns whether one did.
bool pickUp(int watcher, const Announcements& announcements, const char* node, const PickUp& places, bool desktop);

// Types from now on with the keys found on this keymap (Linux key codes), in place of the
// desktop's; the tests use it.
void useKeymap(const Keymap& keymap);

// Press (flags 0) or release (KEYEVENTF_KEYUP) the key of vk on the desktop's layout.
void keyEvent(std::uint8_t vk, std::uint32_t flags);
// A relative move (MOUSEEVENTF_MOVE), then left-button press and release as flags hold them.
void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy);
// Writes the events given since the last flush to the device, in one write.
void flush();
// True when the kernel reports this device's NumLock LED lit (see pickUp).
bool numLockOn();

} // namespace input::uinput
