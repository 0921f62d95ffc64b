// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstdint>

#include "common/status.h"

struct TokenRow;

// Turns the calculator's tokens into keyboard and pointer input. Owns the pointer-mode flag and
// the input primitives every action is built from.
class KeyInjector {
public:
    // Starts in keyboard mode and switches NumLock on if it is off, so the keypad types digits.
    KeyInjector();

    // Receives tokens from the process-wide calculator link until one has an action, performs
    // that action completely, hands its events to the desktop as one batch and returns Ok.
    // Tokens without an action are read past. A link failure is passed on: Disconnected as
    // such, anything else as TransmitError.
    LinkStatus handleNextToken();

    // vk down, vk up.
    void tap(std::uint8_t vk);
    // modifier down, vk down, modifier up, vk up: the modifier is let go first.
    void chord(std::uint8_t modifier, std::uint8_t vk);
    // Pointer mode: one pointer event with flags, dx, dy. Keyboard mode: tap(vk).
    void pointerOrKey(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::uint8_t vk);
    // Keyboard mode becomes pointer mode and back; nothing is sent.
    void togglePointerMode() { pointerMode = !pointerMode; }

    bool inPointerMode() const { return pointerMode; }

private:
    void perform(const TokenRow& row);

    bool pointerMode = false;
};

// The process-wide injector, constructed during static start-up right after the calculator link.
extern KeyInjector keyInjector;
