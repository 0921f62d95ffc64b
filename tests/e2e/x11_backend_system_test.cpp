// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The program's Linux input layer in this process, typing into a private Xvfb through XTest:
// the events of a batch stay in the program until flush, and flush returns only once the server
// has processed them. Both are seen from a second X client, and the second with the server
// stopped (SIGSTOP), so that no timing can make a flush that does not wait look like one that does.
// Keys also reach the server, and flush returns, while another client holds a grab of the server.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "harness.h"
#include "input/input.h"

// After GoogleTest: Xlib defines macros (None, Bool) that its headers use as names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace e2e {
namespace {

constexpr std::uint8_t kShift = 0x10;
constexpr std::uint8_t kLetterS = 0x53;
constexpr std::uint32_t kKeyUp = 0x0002;
constexpr std::uint32_t kMove = 0x0001;
constexpr std::uint32_t kClick = 0x0006;

class XTestBackend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir(QUORVIK_SYSTEM_TEST_TMP);
        server = new XServer(*dir);
        if (!server->running()) return;
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("XDG_SESSION_TYPE", "x11", 1);
        input::numLockOn(); // the first operation chooses the backend: XTest on this display
        observer = XOpenDisplay(server->display().c_str());
    }
    static void TearDownTestSuite() {
        if (observer) XCloseDisplay(observer);
        delete server;
        delete dir;
    }
    void SetUp() override {
        ASSERT_TRUE(server->running()) << server->log();
        ASSERT_NE(observer, nullptr);
    }

    // What the server holds down now, as the observer sees it.
    static bool keyDown(KeySym keysym) {
        char keys[32];
        XSync(observer, False);
        XQueryKeymap(observer, keys);
        const KeyCode keycode = XKeysymToKeycode(observer, keysym);
        return keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8)));
    }
    static int pointerX() {
        Window root, child;
        int rootX = 0, rootY = 0, winX, winY;
        unsigned int mask;
        XQueryPointer(observer, DefaultRootWindow(observer), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
        return rootX;
    }

    // Runs flush on a thread of its own while the server is stopped: it must not return then, and
    // must return once the server goes on.
    static void expectFlushWaitsForTheServer() {
        ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
        auto flushed = std::async(std::launch::async, [] { input::flush(); });
        const bool returnedEarly = flushed.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
        ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
        EXPECT_FALSE(returnedEarly) << "flush returned while the server was stopped: it did not wait for it";
        EXPECT_EQ(flushed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "flush never returned";
    }

    static TempDir* dir;
    static XServer* server;
    static Display* observer;
};

TempDir* XTestBackend::dir = nullptr;
XServer* XTestBackend::server = nullptr;
Display* XTestBackend::observer = nullptr;

TEST_F(XTestBackend, KeyEventsLeaveTogetherAtTheFlush) {
    input::keyEvent(kShift, 0);
    EXPECT_FALSE(keyDown(XK_Shift_L)) << "a key event reached the server before the flush";
    input::flush();
    EXPECT_TRUE(keyDown(XK_Shift_L)) << "flush returned before the server had the key";
    input::keyEvent(kShift, kKeyUp);
    input::flush();
    EXPECT_FALSE(keyDown(XK_Shift_L));
}

TEST_F(XTestBackend, FlushOfKeyEventsWaitsUntilTheServerHasThem) {
    input::keyEvent(kLetterS, 0);
    input::keyEvent(kLetterS, kKeyUp);
    expectFlushWaitsForTheServer();
    EXPECT_FALSE(keyDown(XK_s));
}

TEST_F(XTestBackend, FlushOfPointerEventsWaitsUntilTheServerHasThem) {
    const int before = pointerX();
    input::pointerEvent(kMove, 5, 0);
    input::pointerEvent(kClick, 0, 0);
    EXPECT_EQ(pointerX(), before) << "a pointer event reached the server before the flush";
    expectFlushWaitsForTheServer();
    EXPECT_EQ(pointerX(), before + 5);
}

// Menus, screenshot tools and some toolkits grab the server; the keys go on reaching it meanwhile,
// and flush does not wait for the grab to end. The observer holds the grab: the server still
// answers it, and nobody else.
TEST_F(XTestBackend, KeysReachTheServerWhileAnotherClientGrabsIt) {
    XGrabServer(observer);
    XSync(observer, False);
    input::keyEvent(kShift, 0);
    auto flushed = std::async(std::launch::async, [] { input::flush(); });
    const bool returned = flushed.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    const bool down = keyDown(XK_Shift_L);
    XUngrabServer(observer);
    XSync(observer, False);
    EXPECT_TRUE(returned) << "flush waited for the grab to end";
    EXPECT_TRUE(down) << "the key did not reach the server during the grab";
    EXPECT_EQ(flushed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "flush never returned";
    input::keyEvent(kShift, kKeyUp);
    input::flush();
    EXPECT_FALSE(keyDown(XK_Shift_L));
}

} // namespace
} // namespace e2e
