// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstdint>

// The platform input layer: the four operations the key injector needs. Every build links
// exactly one library that defines them, picked by CMake: Windows user32; on Linux linux/choice.cpp,
// which chooses between XTest and the kernel's uinput device once, at start-up; or the recording
// backend of the tests.
//
// Key codes are Windows virtual-key codes and flags are the Windows event flags (see
// common/virtual_keys.h), whatever the platform. None of the operations reports a result.
// A backend that cannot reach the desktop says so once on standard error and then does nothing.
namespace input {

// Press (flags 0) or release (flags KEYEVENTF_KEYUP) the key with virtual-key code vk.
void keyEvent(std::uint8_t vk, std::uint32_t flags);

// One pointer event: a relative move by dx, dy when flags holds MOUSEEVENTF_MOVE, then the
// button presses and releases that flags holds. Positive dx is right, positive dy is down.
void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy);

// Ends a batch: the events given since the last flush reach the desktop together, and have
// reached it when flush returns. The injector flushes once after each token's action, so an
// interrupt, a stop or a kill of the process falls between two tokens, never inside one, and
// leaves no key held. A backend that hands each event on at once (user32) has nothing to do here.
void flush();

// True when NumLock is toggled on.
bool numLockOn();

} // namespace input
