// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <cstdint>

#include "common/virtual_keys.h"

// The recording input backend: keeps every event in order, in a fixed buffer, and keeps a
// simulated keyboard state (keys and buttons held down, NumLock) so tests can check what was sent
// and what was left behind. It allocates nothing. In counting mode it only counts the events, so
// that a benchmark can measure the program's own work without any input system behind it.
namespace input::recording {

using namespace virtual_keys;

struct Event {
    enum class Kind : std::uint8_t { Key, Pointer };
    Kind kind;
    std::uint8_t vk;      // Key only
    std::uint32_t flags;  // KEYEVENTF_KEYUP or 0 for Key; MOUSEEVENTF_* for Pointer
    std::int32_t dx;      // Pointer only
    std::int32_t dy;      // Pointer only

    static constexpr Event press(std::uint8_t vk) { return {Kind::Key, vk, 0, 0, 0}; }
    static constexpr Event release(std::uint8_t vk) { return {Kind::Key, vk, KEYEVENTF_KEYUP, 0, 0}; }
    static constexpr Event pointer(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
        return {Kind::Pointer, 0, flags, dx, dy};
    }
    friend bool operator==(const Event& a, const Event& b) {
        return a.kind == b.kind && a.vk == b.vk && a.flags == b.flags && a.dx == b.dx && a.dy == b.dy;
    }
    friend bool operator!=(const Event& a, const Event& b) { return !(a == b); }
};

constexpr std::size_t kCapacity = 1 << 16;

// Forget the recorded events and start from a keyboard with nothing held and the given NumLock state.
void reset(bool numLockOn = false);
// Forget the recorded events only; held keys and NumLock stay as they are.
void clearEvents();

std::size_t count();
const Event* events();
// True when more events came than the buffer holds; the extra ones were not kept.
bool overflowed();

// How many times flush was called, and whether every event recorded so far came before the last
// flush (none is waiting for one).
std::size_t flushes();
bool allFlushed();

// Counting mode: events are counted, neither kept nor applied to the keyboard state.
void setCountingOnly(bool on);
// Events sent since the process started, in either mode.
std::size_t sent();

// Number of keys currently held down, and whether any pointer button is held down.
int keysDown();
bool buttonsDown();
// Set when a key was released that was not down, or a button released that was not down.
bool unbalanced();

} // namespace input::recording
