// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <cstdint>

#include "input/linux/session.h"

// The choice of the Linux input backend (choice.cpp), once, by the session's type and which
// backend starts.
namespace input {

enum class Backend : std::uint8_t { Unchosen, XTest, Uinput, Nothing };

// How the backends start: x11::start and uinput::start (x11/x11.h, uinput/device.h); the tests give their own.
struct BackendStarts {
    bool (*x11)(char* why, std::size_t size);
    bool (*uinput)(bool desktop, char* why, std::size_t size);
};

// In a Wayland session uinput for the desktop, else XTest, which reaches only X11 windows there
// (one line on standard error says so and why). Elsewhere XTest, else uinput for the console.
// When neither starts, one line on standard error says why, and the choice is Nothing.
Backend chooseBackend(SessionType session, const BackendStarts& starts);

} // namespace input
