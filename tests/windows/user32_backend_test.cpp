// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The user32 input backend on a real Windows desktop (or wine's): a focused window of this
// program receives what input::keyEvent and input::pointerEvent send, and input::numLockOn
// follows the NumLock state the system keeps.
//
// Only <windows.h> and the backend's header are included here, never the program's own
// virtual-key constants, which <windows.h> defines as macros.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "focused_window.h"
#include "input/input.h"

namespace {

using focused_window::keyDown;
using focused_window::numLockToggled;
using focused_window::pumpUntil;
using focused_window::received;

void tap(std::uint8_t vk) {
    input::keyEvent(vk, 0);
    input::keyEvent(vk, KEYEVENTF_KEYUP);
}

POINT cursor() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

class FocusedWindow : public focused_window::FocusedWindow {
protected:
    // Puts the cursor at p and waits until the system reports it there.
    void placeCursor(POINT p) {
        SetCursorPos(p.x, p.y);
        ASSERT_TRUE(pumpUntil([&] {
            const POINT now = cursor();
            return now.x == p.x && now.y == p.y;
        })) << "SetCursorPos(" << p.x << ", " << p.y << ") did not take effect";
    }
};

TEST_F(FocusedWindow, ThreeTapsTypeSin) {
    tap('S');
    tap('I');
    tap('N');
    waitForEverythingSent();

    EXPECT_EQ(received.text, "sin");
    for (int vk : {'S', 'I', 'N'}) EXPECT_FALSE(keyDown(vk)) << "key " << static_cast<char>(vk) << " left down";
}

TEST_F(FocusedWindow, ShiftChordReleasingShiftFirstTypesParenthesis) {
    input::keyEvent(VK_SHIFT, 0);
    input::keyEvent('9', 0);
    input::keyEvent(VK_SHIFT, KEYEVENTF_KEYUP);
    input::keyEvent('9', KEYEVENTF_KEYUP);
    waitForEverythingSent();

    EXPECT_EQ(received.text, "(");
    EXPECT_FALSE(keyDown(VK_SHIFT)) << "Shift left down";
    EXPECT_FALSE(keyDown('9')) << "9 left down";
}

TEST_F(FocusedWindow, NumLockTapTogglesTheStateNumLockOnReads) {
    // A thread's key state is the system's once the thread has seen a NumLock event; wine's is
    // "off" in a fresh process until then, whatever the desktop's state is. So one tap first.
    tap(VK_NUMLOCK);
    waitForEverythingSent();
    const bool before = numLockToggled();
    EXPECT_EQ(input::numLockOn(), before);

    for (bool expected : {!before, before}) {
        tap(VK_NUMLOCK);
        waitForEverythingSent();
        EXPECT_EQ(numLockToggled(), expected) << "GetKeyState(VK_NUMLOCK) did not follow the tap";
        EXPECT_EQ(input::numLockOn(), expected);
    }
    EXPECT_FALSE(keyDown(VK_NUMLOCK)) << "NumLock left down";
}

TEST_F(FocusedWindow, RelativeMovesOfFiveMoveTheCursorByExactlyFive) {
    const POINT start{GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2};
    const struct {
        std::int32_t dx, dy;
    } moves[] = {{5, 0}, {-5, 0}, {0, 5}, {0, -5}};
    for (const auto& move : moves) {
        SCOPED_TRACE(testing::Message() << "move " << move.dx << ", " << move.dy);
        placeCursor(start);
        input::pointerEvent(MOUSEEVENTF_MOVE, move.dx, move.dy);
        waitForEverythingSent();

        const POINT end = cursor();
        EXPECT_EQ(end.x - start.x, move.dx);
        EXPECT_EQ(end.y - start.y, move.dy);
    }
}

TEST_F(FocusedWindow, ClickArrivesAsOneLeftButtonDownThenOneUp) {
    RECT client{};
    GetClientRect(window, &client);
    POINT middle{(client.left + client.right) / 2, (client.top + client.bottom) / 2};
    ClientToScreen(window, &middle);
    placeCursor(middle);

    input::pointerEvent(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP, 0, 0);
    waitForEverythingSent();

    EXPECT_EQ(received.buttons, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    EXPECT_FALSE(keyDown(VK_LBUTTON)) << "left button left down";
    const POINT after = cursor();
    EXPECT_EQ(after.x, middle.x) << "a click must not move the cursor";
    EXPECT_EQ(after.y, middle.y) << "a click must not move the cursor";
}

} // namespace
