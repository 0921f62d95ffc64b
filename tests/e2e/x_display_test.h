// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// A fixture for the system tests that act on the private X server themselves (set its layout,
// ask what it holds down). Include it after GoogleTest and after <X11/Xlib.h>, whose macros
// (None, Bool) GoogleTest's headers use as names.

#include <string>
#include <vector>

#include "system_test.h"

namespace e2e {

class WithXDisplay : public WithXServer {
protected:
    void SetUp() override {
        WithXServer::SetUp();
        display = XOpenDisplay(x.display().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        WithXServer::TearDown();
    }

    // The program's options to type into this server.
    RunOptions onThisServer(std::vector<std::string> environment = {"XDG_SESSION_TYPE=x11"}) {
        RunOptions options;
        options.environment = environment;
        options.environment.push_back("DISPLAY=" + x.display());
        return options;
    }

    Display* display = nullptr; // the test's own connection
};

} // namespace e2e
