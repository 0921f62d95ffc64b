// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Whether the program's console window closes with it, from the processes attached to the console
// and whether the console has a window.
#include <gtest/gtest.h>

#include "common/console.h"

namespace {

TEST(ConsoleWindow, ClosesWithTheProgramOnlyWhenItIsTheProgramsAlone) {
    const struct {
        unsigned long attached;
        bool window;
        bool closes;
        const char* started;
    } cases[] = {
        {1, true, true, "by a double-click: Windows made the console and its window for the program alone"},
        {1, false, false, "hidden (CREATE_NO_WINDOW): a console of its own with no window"},
        {0, false, false, "without a console (detached, or by a program that gave it none)"},
        {0, true, false, "without a console, whatever the window's answer"},
        {2, true, false, "from a Command Prompt or PowerShell: the shell shares the console"},
        {3, true, false, "from a batch file in a Command Prompt: cmd twice"},
        {2, false, false, "hidden, by a shell that shares its windowless console"},
        {4294967295ul, true, false, "any larger count"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console::windowClosesWithProgram(c.attached, c.window), c.closes)
            << c.attached << " attached, " << (c.window ? "a window" : "no window") << ": started " << c.started;
}

} // namespace
