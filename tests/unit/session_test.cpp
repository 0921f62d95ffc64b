// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The kind of session the program types into, from the environment and, when it says nothing,
// from logind: a table of what a terminal, a user service and a login give.
#include <gtest/gtest.h>

#include "input/session.h"

namespace {

using input::SessionType;

TEST(SessionType, FromTheEnvironmentElseFromLogind) {
    const struct {
        const char* xdgSessionType;
        const char* waylandDisplay;
        const char* logindType;
        SessionType expected;
        const char* what;
    } cases[] = {
        {"wayland", "wayland-0", nullptr, SessionType::Wayland, "a terminal in a Wayland session"},
        {"wayland", nullptr, nullptr, SessionType::Wayland, "XDG_SESSION_TYPE alone"},
        {"x11", nullptr, nullptr, SessionType::X11, "a terminal in an X11 session"},
        {"x11", "wayland-0", "wayland", SessionType::X11, "XDG_SESSION_TYPE says X11: the rest does not count"},
        {nullptr, "wayland-0", nullptr, SessionType::Wayland, "a user service with WAYLAND_DISPLAY and DISPLAY (GNOME, KDE)"},
        {"", "wayland-0", "x11", SessionType::Wayland, "an empty XDG_SESSION_TYPE counts as unset"},
        {"tty", "wayland-1", "tty", SessionType::Wayland, "a compositor started from a text console's login"},
        {"tty", nullptr, "wayland", SessionType::Other, "a text console: logind is not asked"},
        {nullptr, nullptr, "wayland", SessionType::Wayland, "a user service with neither variable, logind says wayland"},
        {nullptr, nullptr, "x11", SessionType::X11, "a user service with neither variable, logind says x11"},
        {nullptr, "", "tty", SessionType::Other, "logind says tty"},
        {nullptr, nullptr, nullptr, SessionType::Other, "nothing known"},
        {"mir", nullptr, "wayland", SessionType::Other, "another session type"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input::sessionTypeOf(c.xdgSessionType, c.waylandDisplay, c.logindType), c.expected) << c.what;
}

} // namespace
