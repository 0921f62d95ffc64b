// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "keys/key_injector.h"

#include <cstring>

#include "common/virtual_keys.h"
#include "input/input.h"
#include "keys/token_table.h"
#include "link/calculator_link.h"

using namespace virtual_keys;

// Plays received tokens as input. handleNextToken looks up each token's row and perform replays
// its steps through tap, chord and pointerOrKey, which only emit events; the flush comes after the
// whole row. The one state kept between tokens is pointerMode, which a toggle step flips and later
// PointerOrKey steps obey.
KeyInjector::KeyInjector() {
    if (!input::numLockOn()) {
        tap(VK_NUMLOCK);
        input::flush();
    }
}

void KeyInjector::tap(std::uint8_t vk) {
    input::keyEvent(vk, 0);
    input::keyEvent(vk, KEYEVENTF_KEYUP);
}

void KeyInjector::chord(std::uint8_t modifier, std::uint8_t vk) {
    input::keyEvent(modifier, 0);
    input::keyEvent(vk, 0);
    input::keyEvent(modifier, KEYEVENTF_KEYUP);
    input::keyEvent(vk, KEYEVENTF_KEYUP);
}

void KeyInjector::pointerOrKey(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::uint8_t vk) {
    if (pointerMode)
        input::pointerEvent(flags, dx, dy);
    else
        tap(vk);
}

void KeyInjector::perform(const TokenRow& row) {
    for (const ActionStep& step : row.steps) {
        switch (step.kind) {
        // Steps a row leaves out are zero-filled, and zero is End. A row that uses all six, such
        // as "arcsin", has no End and finishes with the loop.
        case ActionStep::Kind::End:
            return;
        case ActionStep::Kind::Tap:
            tap(step.vk);
            break;
        case ActionStep::Kind::Chord:
            chord(step.modifier, step.vk);
            break;
        case ActionStep::Kind::PointerOrKey:
            pointerOrKey(step.flags, step.dx, step.dy, step.vk);
            break;
        case ActionStep::Kind::TogglePointerMode:
            togglePointerMode();
            break;
        }
    }
}

LinkStatus KeyInjector::handleNextToken() {
    char receiveBuffer[CalculatorLink::kPacketSize];
    char comparisonBuffer[CalculatorLink::kPacketSize];
    for (;;) {
        const LinkStatus status = calculatorLink.receive(receiveBuffer);
        if (status == LinkStatus::Disconnected) return LinkStatus::Disconnected;
        if (status != LinkStatus::Ok) return LinkStatus::TransmitError;

        // The + 1 takes the NUL along: "ln" moves three bytes. receive hands on at most 255 bytes
        // and a NUL, so the copy fits.
        std::memcpy(comparisonBuffer, receiveBuffer, std::strlen(receiveBuffer) + 1);
        if (const TokenRow* row = findTokenRow(comparisonBuffer)) {
            perform(*row);
            // The action's events leave together, and have arrived when this returns.
            input::flush();
            return LinkStatus::Ok;
        }
    }
}
