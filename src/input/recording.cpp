// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/recording.h"

#include "common/virtual_keys.h"
#include "input/input.h"

namespace input::recording {
namespace {

// Constant-initialised, so the injector may use it during static start-up.
struct State {
    Event events[kCapacity];
    std::size_t count;
    bool overflowed;
    // One entry for each value of the 8-bit vk, so indexing by it needs no range check.
    bool keyDown[256];
    // Equals the number of true entries in keyDown: it changes only where an entry flips, and
    // reset clears both.
    int keysDown;
    bool buttonDown[3]; // left, right, middle
    bool numLock;
    bool unbalanced;
    bool countingOnly;
    std::size_t sent;
    std::size_t flushes;
    std::size_t sentAtFlush; // `sent` when flush was last called
};
State state;

void record(const Event& event) {
    // A full buffer keeps its first 65536 events and drops the new one. The callers still apply a
    // dropped event to the held keys and buttons, so that state stays right after an overflow.
    if (state.count == kCapacity) {
        state.overflowed = true;
        return;
    }
    state.events[state.count++] = event;
}

void button(int index, std::uint32_t flags, std::uint32_t down, std::uint32_t up) {
    if (flags & down) state.buttonDown[index] = true;
    // Down is handled first, so one event with both flags of a button ends released without
    // setting unbalanced.
    if (flags & up) {
        if (!state.buttonDown[index]) state.unbalanced = true;
        state.buttonDown[index] = false;
    }
}

} // namespace

void reset(bool numLockOn) {
    state.count = 0;
    state.overflowed = false;
    for (bool& down : state.keyDown) down = false;
    state.keysDown = 0;
    for (bool& down : state.buttonDown) down = false;
    state.numLock = numLockOn;
    state.unbalanced = false;
    // sent runs on across resets, so the mark is moved up to it: allFlushed is true right after a
    // reset.
    state.sentAtFlush = state.sent;
}

void clearEvents() {
    state.count = 0;
    state.overflowed = false;
}

std::size_t flushes() { return state.flushes; }
bool allFlushed() { return state.sentAtFlush == state.sent; }

// The simulated keyboard freezes while this is on: a key held before and released meanwhile still
// counts as down afterwards.
void setCountingOnly(bool on) { state.countingOnly = on; }
std::size_t sent() { return state.sent; }

std::size_t count() { return state.count; }
const Event* events() { return state.events; }
bool overflowed() { return state.overflowed; }
int keysDown() { return state.keysDown; }
bool buttonsDown() { return state.buttonDown[0] || state.buttonDown[1] || state.buttonDown[2]; }
bool unbalanced() { return state.unbalanced; }

} // namespace input::recording

namespace input {

using namespace virtual_keys;
using recording::state;

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    // Counted before the mode check, so allFlushed works in counting mode too: 3 events, a flush
    // and a fourth event leave 4 against 3, which is false.
    ++state.sent;
    if (state.countingOnly) return;
    recording::record({recording::Event::Kind::Key, vk, flags, 0, 0});
    const bool release = (flags & KEYEVENTF_KEYUP) != 0;
    if (release) {
        if (!state.keyDown[vk]) {
            state.unbalanced = true;
            // The stray release stays in the recorded events, but must not take keysDown below
            // zero.
            return;
        }
        state.keyDown[vk] = false;
        --state.keysDown;
    } else {
        // Press, press, release of NumLock thus records three events, toggles once and brings
        // keysDown back to where it was.
        if (state.keyDown[vk]) return; // autorepeat of a held key
        state.keyDown[vk] = true;
        ++state.keysDown;
        if (vk == VK_NUMLOCK) state.numLock = !state.numLock; // a lock key toggles as it goes down
    }
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    ++state.sent;
    if (state.countingOnly) return;
    recording::record(recording::Event::pointer(flags, dx, dy));
    recording::button(0, flags, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
    recording::button(1, flags, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
    recording::button(2, flags, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP);
}

void flush() {
    ++state.flushes;
    state.sentAtFlush = state.sent;
}

bool numLockOn() { return state.numLock; }

} // namespace input
