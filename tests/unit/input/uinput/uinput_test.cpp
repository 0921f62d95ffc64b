// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// What the uinput backend writes to its device and how it reads and taps NumLock, with one end of
// a socket pair standing in for /dev/uinput (uinput_ends.h).
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "input/layout.h"
#include "input/uinput/device.h"
#include "uinput_ends.h"

namespace {

using namespace uinput_ends;

TEST_F(UinputBackend, TapIsPressAndReleaseEachWithItsSyn) {
    input::uinput::keyEvent(0x53, 0);      // 'S'
    input::uinput::keyEvent(0x53, 0x0002); // KEYEVENTF_KEYUP
    EXPECT_EQ(flushed(), press(KEY_S) + release(KEY_S));
}

TEST_F(UinputBackend, EventsWaitForTheFlushAndLeaveInOneWrite) {
    // "^(" as the token table sends it: two Shift chords, 8 key events.
    for (int vk : {0x36, 0x39}) {
        input::uinput::keyEvent(0x10, 0);
        input::uinput::keyEvent(static_cast<std::uint8_t>(vk), 0);
        input::uinput::keyEvent(0x10, 0x0002);
        input::uinput::keyEvent(static_cast<std::uint8_t>(vk), 0x0002);
    }
    input::uinput::pointerEvent(0x0006, 0, 0);
    EXPECT_TRUE(writes().empty()) << "nothing is written before the flush";

    input::uinput::flush();
    const std::vector<InputEvents> all = writes();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], press(KEY_LEFTSHIFT) + press(KEY_6) + release(KEY_LEFTSHIFT) + release(KEY_6) +
                          press(KEY_LEFTSHIFT) + press(KEY_9) + release(KEY_LEFTSHIFT) + release(KEY_9) +
                          press(BTN_LEFT) + release(BTN_LEFT));

    input::uinput::flush();
    EXPECT_TRUE(writes().empty()) << "a flush with nothing to send writes nothing";
}

TEST_F(UinputBackend, ChordKeepsTheOrderModifierFirstAndReleasedFirst) {
    // Shift+'9', the "(" of a US keyboard, and Ctrl+'C'.
    for (auto [modifier, key, vk, code] : {std::tuple{0x10, KEY_LEFTSHIFT, 0x39, KEY_9}, {0x11, KEY_LEFTCTRL, 0x43, KEY_C}}) {
        input::uinput::keyEvent(modifier, 0);
        input::uinput::keyEvent(vk, 0);
        input::uinput::keyEvent(modifier, 0x0002);
        input::uinput::keyEvent(vk, 0x0002);
        EXPECT_EQ(flushed(), press(key) + press(code) + release(key) + release(code)) << "modifier " << modifier;
    }
}

TEST_F(UinputBackend, KeypadKeysAreTheKeypadsOwn) {
    input::uinput::keyEvent(0x67, 0); // VK_NUMPAD7
    input::uinput::keyEvent(0x6E, 0); // VK_DECIMAL
    input::uinput::keyEvent(0x6F, 0); // VK_DIVIDE
    EXPECT_EQ(flushed(), press(KEY_KP7) + press(KEY_KPDOT) + press(KEY_KPSLASH));
}

TEST_F(UinputBackend, KeyWithoutAPlaceSendsNothing) {
    input::uinput::keyEvent(0x00, 0);
    input::uinput::keyEvent(0xFF, 0x0002);
    EXPECT_EQ(flushed(), InputEvents{});
}

// On a layout read from the desktop, letters go to the keys that carry them and the rest stays at
// its US place; attaching a device again starts from the US places.
TEST_F(UinputBackend, KeysOfTheLayoutInUse) {
    input::Keymap azerty{};
    input::markMainBlock(0, azerty.mainBlock);
    azerty.keys[KEY_Q] = {'a', 'A'};
    azerty.keys[KEY_A] = {'q', 'Q'};
    azerty.keys[KEY_SEMICOLON] = {'m', 'M'};
    azerty.keys[KEY_M] = {',', '?'};
    input::uinput::useKeymap(azerty);
    for (int vk : {0x41 /* 'A' */, 0x51 /* 'Q' */, 0x4D /* 'M' */, 0xBC /* VK_OEM_COMMA */, 0x0D /* VK_RETURN */}) {
        input::uinput::keyEvent(static_cast<std::uint8_t>(vk), 0);
        input::uinput::keyEvent(static_cast<std::uint8_t>(vk), 0x0002);
    }
    EXPECT_EQ(flushed(), press(KEY_Q) + release(KEY_Q) + press(KEY_A) + release(KEY_A) + press(KEY_SEMICOLON) +
                             release(KEY_SEMICOLON) + press(KEY_M) + release(KEY_M) + press(KEY_ENTER) + release(KEY_ENTER));

    input::uinput::attach(ends[0]);
    input::uinput::keyEvent('A', 0);
    EXPECT_EQ(flushed(), press(KEY_A));
}

TEST_F(UinputBackend, MoveIsRelativeMotionOnTheAxesThatMove) {
    const struct {
        std::int32_t dx, dy;
        InputEvents events;
    } moves[] = {
        {0, -5, {{EV_REL, REL_Y, -5}, kSyn}},
        {0, 5, {{EV_REL, REL_Y, 5}, kSyn}},
        {-5, 0, {{EV_REL, REL_X, -5}, kSyn}},
        {5, 0, {{EV_REL, REL_X, 5}, kSyn}},
        {3, -4, {{EV_REL, REL_X, 3}, {EV_REL, REL_Y, -4}, kSyn}}, // one frame for both axes
        {0, 0, {}},
    };
    for (const auto& move : moves) {
        input::uinput::pointerEvent(0x0001, move.dx, move.dy); // MOUSEEVENTF_MOVE
        EXPECT_EQ(flushed(), move.events) << move.dx << ", " << move.dy;
    }
}

TEST_F(UinputBackend, ClickIsLeftButtonDownThenUpEachWithItsSyn) {
    input::uinput::pointerEvent(0x0006, 0, 0); // MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP
    EXPECT_EQ(flushed(), press(BTN_LEFT) + release(BTN_LEFT));

    // Press and release on their own, and a move that ends in a press: motion comes first.
    input::uinput::pointerEvent(0x0002, 0, 0);
    input::uinput::pointerEvent(0x0004, 0, 0);
    input::uinput::pointerEvent(0x0003, 5, 0);
    const InputEvents moveRight = {{EV_REL, REL_X, 5}, kSyn};
    EXPECT_EQ(flushed(), press(BTN_LEFT) + release(BTN_LEFT) + moveRight + press(BTN_LEFT));
}

TEST_F(UinputBackend, NumLockFollowsTheLedTheKernelReportsBack) {
    EXPECT_FALSE(input::uinput::numLockOn()) << "no report yet: the device's LED starts off";
    reportLed(LED_NUML, 1);
    EXPECT_TRUE(input::uinput::numLockOn());
    reportLed(LED_CAPSL, 0); // another LED says nothing about NumLock
    EXPECT_TRUE(input::uinput::numLockOn());
    reportLed(LED_NUML, 1);
    reportLed(LED_NUML, 0); // the last report counts
    EXPECT_FALSE(input::uinput::numLockOn());
    reportLed(LED_CAPSL, 1);
    EXPECT_FALSE(input::uinput::numLockOn());
    EXPECT_EQ(flushed(), InputEvents{}) << "reading the state sends nothing";
}

} // namespace

// A NumLock tap is confirmed by the reader's LED write that follows it: flush waits for it, so
// that the state is known before the first token. The reader is played by a thread that answers
// each tap it reads as the desktop would.
class NumLockTap : public UinputBackend {
protected:
    // Taps NumLock as the key injector does, and flushes while `answer` replies to each write.
    // Returns every write the backend made and how long the flush took.
    std::vector<InputEvents> tapWhile(const std::function<void(const InputEvents&, int tapNumber)>& answer,
                                      std::chrono::milliseconds* took = nullptr) {
        std::vector<InputEvents> seen;
        std::thread reader([&] {
            int taps = 0;
            for (;;) {
                pollfd ready = {ends[1], POLLIN, 0};
                if (poll(&ready, 1, 600) <= 0) return;
                for (const InputEvents& w : writes()) {
                    seen.push_back(w);
                    for (const InputEvent& e : w)
                        if (e == InputEvent{EV_KEY, KEY_NUMLOCK, 1}) answer(w, ++taps);
                }
            }
        });
        const auto started = std::chrono::steady_clock::now();
        input::uinput::keyEvent(0x90, 0); // VK_NUMLOCK
        input::uinput::keyEvent(0x90, 0x0002);
        input::uinput::flush();
        if (took)
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        reader.join();
        return seen;
    }

    static input::uinput::WaitState waited(input::uinput::Phase phase, bool desktop, bool numLock) {
        input::uinput::WaitState state = input::uinput::startWait(desktop, true);
        state.phase = phase;
        state.numLock = state.consoleNumLock = numLock;
        state.markerWritten = state.marked = desktop;
        return state;
    }

public:
    // The reader's LED write: NumLock, CapsLock and ScrollLock, as libinput writes them; the
    // kernel hands back only what changes the device's LEDs.
    void readerWrites(bool numLock, bool scrollLockWasLit) {
        if (numLock) reportLed(LED_NUML, 1);
        if (scrollLockWasLit) reportLed(LED_SCROLLL, 0);
    }
};

const InputEvents kTap = press(KEY_NUMLOCK) + release(KEY_NUMLOCK);
const InputEvents kMarker = {{EV_LED, LED_SCROLLL, 1}, kSyn};

TEST_F(NumLockTap, ADesktopThatTookTheTapIsNeverTappedAgain) {
    using input::uinput::Phase;
    // The desktop said its NumLock is off; it lights NumLock after the tap. The marker, put out by
    // the desktop's word, is lit again before the tap so that its write shows whatever it says.
    input::uinput::picked(waited(Phase::Added, true, false));
    std::chrono::milliseconds took{};
    const auto seen = tapWhile([&](const InputEvents&, int) { readerWrites(true, true); }, &took);
    EXPECT_EQ(seen, std::vector<InputEvents>{kMarker + kTap});
    EXPECT_TRUE(input::uinput::numLockOn());
    EXPECT_LT(took.count(), 900) << "the confirmation did not end the wait";

    // The same, with a write that also puts the marker out: lit NumLock is final.
    input::uinput::attach(ends[0]);
    input::uinput::picked(waited(Phase::Unconfirmed, true, false));
    EXPECT_EQ(tapWhile([&](const InputEvents&, int) { readerWrites(true, true); }), std::vector<InputEvents>{kTap})
        << "the marker was still lit from the wait: the tap comes alone";
}

// A reader that answers at once (cage, within a millisecond) may have answered before the backend
// looks: the answer that came with the echo of its own write counts (the start waited a whole
// second after every tap under cage).
TEST_F(NumLockTap, AnAnswerThereAtTheFirstLookIsNotWaitedFor) {
    using input::uinput::Phase;
    input::uinput::picked(waited(Phase::Added, true, false));
    readerWrites(true, true); // there before the flush reads
    const auto started = std::chrono::steady_clock::now();
    input::uinput::keyEvent(0x90, 0); // VK_NUMLOCK
    input::uinput::keyEvent(0x90, 0x0002);
    input::uinput::flush();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(input::uinput::numLockOn());
    EXPECT_LT(took.count(), 500) << "the answer was there, yet the tap waited";
    EXPECT_EQ(writes(), std::vector<InputEvents>{kMarker + kTap});
}

TEST_F(NumLockTap, ATapThatPutNumLockOutIsMadeGoodOnce) {
    using input::uinput::Phase;
    // The fallback: the wait heard no word and the LED was out, but the desktop had NumLock on.
    // Its write after the tap puts the marker out and leaves NumLock out: one more tap.
    input::uinput::picked(waited(Phase::Unconfirmed, true, false));
    const auto seen = tapWhile([&](const InputEvents&, int tap) { readerWrites(tap == 2, true); });
    EXPECT_EQ(seen, (std::vector<InputEvents>{kTap, kMarker + kTap}));
    EXPECT_TRUE(input::uinput::numLockOn());

    // A reader that keeps putting it out gets no third tap.
    input::uinput::attach(ends[0]);
    input::uinput::picked(waited(Phase::Unconfirmed, true, false));
    EXPECT_EQ(tapWhile([&](const InputEvents&, int) { readerWrites(false, true); }),
              (std::vector<InputEvents>{kTap, kMarker + kTap}));
}

TEST_F(NumLockTap, OnTheConsoleTheTerminalsLedConfirmsIt) {
    using input::uinput::Phase;
    input::uinput::picked(waited(Phase::Unread, false, false));
    std::chrono::milliseconds took{};
    EXPECT_EQ(tapWhile([&](const InputEvents&, int) { reportLed(LED_NUML, 1); }, &took), std::vector<InputEvents>{kTap})
        << "no marker on a console";
    EXPECT_TRUE(input::uinput::numLockOn());
    EXPECT_LT(took.count(), 900);
}

TEST_F(NumLockTap, NobodyToAnswerIsNotWaitedFor) {
    using input::uinput::Phase;
    // A desktop session in which nobody took the device: nothing answers the tap.
    input::uinput::picked(waited(Phase::Unread, true, false));
    std::chrono::milliseconds took{};
    EXPECT_EQ(tapWhile([](const InputEvents&, int) {}, &took), std::vector<InputEvents>{kTap});
    EXPECT_LT(took.count(), 500) << "the tap waited for an answer that cannot come";
}

// wlroots' word that it added the device is its own LED write, all lights out, before sway sets
// the keyboard up (and lights NumLock, with xkb_numlock enabled). A Ctrl tap after it, with the
// marker lit, is answered by a write that shows the NumLock sway set up.
TEST_F(NumLockTap, WlrootsIsAskedForTheNumLockItSetUp) {
    using input::uinput::Phase;
    const InputEvents ask = kMarker + press(KEY_LEFTCTRL) + release(KEY_LEFTCTRL);
    const struct {
        const char* what;
        std::function<void(NumLockTap&)> answer;
        bool numLock;
    } cases[] = {
        {"set up with NumLock on", [](NumLockTap& t) { t.readerWrites(true, true); }, true},
        {"set up with NumLock off", [](NumLockTap& t) { t.readerWrites(false, true); }, false},
        {"no answer: the word's NumLock stands", [](NumLockTap&) {}, false},
        // The keyboard's own write comes after the backend has read the group's, well within
        // the quiet time that ends a burst.
        {"cage: its keyboard group's state, then the keyboard's own; the last write holds",
         [](NumLockTap& t) {
             t.readerWrites(true, true);
             t.awaitReportsRead();
             std::this_thread::sleep_for(std::chrono::milliseconds(10));
             t.reportLed(LED_NUML, 0);
         },
         false},
    };
    for (const auto& c : cases) {
        input::uinput::attach(ends[0]);
        input::uinput::picked(waited(Phase::Added, true, false));
        std::thread reader([&] {
            pollfd ready = {ends[1], POLLIN, 0};
            if (poll(&ready, 1, 1000) == 1) {
                EXPECT_EQ(writes(), std::vector<InputEvents>{ask}) << c.what;
                c.answer(*this);
            }
        });
        input::uinput::askNumLock(300);
        reader.join();
        throwAwayUnreadReports(); // what came after the question was over is not its answer
        EXPECT_EQ(input::uinput::numLockOn(), c.numLock) << c.what;
    }
}

// The kernel throws away what a desktop has not read of the device when the device goes away with
// the process: a run's end waits until its last batch has had a while to be read, where a desktop
// reads it. A child process plays the run and ends as the program does (exit, from main), at once
// or a while after its last keys (the closing message, say): it then waits the rest of the while.
TEST_F(NumLockTap, TheEndOfARunLeavesADesktopTimeToReadTheLastKeys) {
    using input::uinput::Phase;
    const struct {
        const char* what;
        Phase phase;
        bool desktop;
        long pauseMs; // from the last keys to the end
        bool waits;
    } cases[] = {
        {"a desktop took the device", Phase::Added, true, 0, true},
        {"a desktop took the device, the end 300 ms after the last keys", Phase::Added, true, 300, true},
        {"a desktop took the device, the end 700 ms after the last keys", Phase::Added, true, 700, true},
        {"a text console reads each event as it comes", Phase::Unread, false, 0, false},
        {"nobody took it", Phase::Unread, true, 0, false},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            input::uinput::attach(ends[0]);
            input::uinput::picked(waited(c.phase, c.desktop, true));
            input::uinput::keyEvent(0x45, 0); // 'E'
            input::uinput::keyEvent(0x45, 0x0002);
            input::uinput::flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_EQ(writes(), std::vector<InputEvents>{press(KEY_E) + release(KEY_E)}) << c.what;
        if (c.waits) {
            EXPECT_GE(took.count(), 900) << c.what;
        } else {
            EXPECT_LT(took.count(), 500) << c.what;
        }
    }
}
