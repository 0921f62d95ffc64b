// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <cstdint>

#include "input/desktops/desktop.h"
#include "input/layout.h"
#include "input/pick_up/pick_up.h"

// Input through the kernel's uinput device (uinput/device.cpp): one virtual keyboard with a pointer,
// which the kernel hands to whatever reads input devices, a Wayland compositor, an X server or
// the text console. The functions of input.h are defined in linux/choice.cpp, which decides whether
// this backend is used.
namespace input::uinput {

// The name the virtual device shows to the system.
constexpr char kDeviceName[] = "Quorvik virtual keyboard";

// Creates the virtual device through /dev/uinput, attaches it and, in a Wayland session (desktop
// true), waits a bounded time for the compositor to add it (pick_up.h); a text console reads it
// from its creation. The keys are found on the compositor's keymap, or on the console's. When
// /dev/uinput cannot be used, writes why and what fixes it into `why` (a clause without a final
// full stop), prints nothing and returns false. The other functions may be called only after
// start or attach.
bool start(bool desktop, char* why, std::size_t size);

// The rest of start once the device is created and attached, its event node `node` (start's own;
// the tests call it on an attached socket pair): in a Wayland session the wait until the desktop
// has added the device, with udev's word and the node's openings watched since before the
// creation (`udev` and `watcher`, fd -1 where not watched) and the desktop's own word from now on, within
// the bounds of `places`; meanwhile the keyboard layout and the layout in use. Ends the watches.
// Returns how the wait ended.
WaitState startCreated(const char* node, bool desktop, Announcements udev, int watcher, const PickUp& places);

// Sends every later event to fd, a created device or anything that stands for one (the tests
// use a socket pair), and reads the LEDs the kernel reports back from it. Keys are pressed at
// their US places until a layout is read.
void attach(int fd);

// Takes the outcome of the start-up wait for the attached device: who reads it and their NumLock,
// and what the desktop's NumLock needs besides.
void picked(const WaitState& state, desktops::NumLockNeeds needs = {});

// The start's steps for the layout in use, in a Wayland session once the compositor's keymap is
// read: asks the desktop which of the keymap's layouts is active (active_layout.h), without
// waiting, before the start-up wait; takes its answer after the wait, waiting a short bound for
// it, and says once on standard error where the keymap has several layouts and the desktop does
// not tell which is in use. Which desktop it is shows in the compositor's globals: where the
// compositor has not sent them yet (too busy to answer within the start's bound), the desktop
// is asked at the first batch after they came.
void askActiveLayout();
void takeActiveLayout();

// After the start-up wait, where the desktop's word that it added the device says NumLock off
// before the desktop sets it up (NumLockNeeds::askAtStart): asks for the NumLock it set up since,
// with a Ctrl tap (such a desktop writes all its LEDs after every key it takes), waiting at most
// waitMs for the answer.
void askNumLock(long waitMs);

// Types from now on with the keys found on this keymap (Linux key codes), in place of the
// desktop's; the tests use it.
void useKeymap(const Keymap& keymap);

// Press (flags 0) or release (KEYEVENTF_KEYUP) the key of vk on the desktop's layout.
void keyEvent(std::uint8_t vk, std::uint32_t flags);
// A relative move (MOUSEEVENTF_MOVE), then left-button press and release as flags hold them.
void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy);
// Writes the events given since the last flush to the device, in one write.
void flush();
// True when the reader of the device has NumLock on, as the start-up wait learnt it and as the
// kernel reports this device's NumLock LED since (pick_up.h).
bool numLockOn();

} // namespace input::uinput
