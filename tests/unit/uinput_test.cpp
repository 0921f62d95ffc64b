// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// What the uinput backend writes to its device, how it reads NumLock and how it waits for the
// desktop to pick the device up, with one end of a socket pair standing in for /dev/uinput: the
// test reads the events from the other end, one write at a time (a packet socket keeps each write
// whole), and writes the LED reports the kernel would send back. Directories of the test's own
// stand in for /dev/input and /run/udev/data.
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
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
#include "input/uinput.h"

namespace {

struct InputEvent {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    friend bool operator==(const InputEvent& a, const InputEvent& b) { return a.type == b.type && a.code == b.code && a.value == b.value; }
    friend std::ostream& operator<<(std::ostream& out, const InputEvent& e) {
        return out << "{type " << e.type << ", code " << e.code << ", value " << e.value << "}";
    }
};
using InputEvents = std::vector<InputEvent>;

const InputEvent kSyn = {EV_SYN, SYN_REPORT, 0};
InputEvents press(std::uint16_t key) { return {{EV_KEY, key, 1}, kSyn}; }
InputEvents release(std::uint16_t key) { return {{EV_KEY, key, 0}, kSyn}; }
InputEvents operator+(InputEvents a, const InputEvents& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UinputBackend : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        input::uinput::attach(ends[0]);
    }
    void TearDown() override {
        close(ends[0]);
        close(ends[1]);
    }

    // The backend's writes so far, each with its events.
    std::vector<InputEvents> writes() {
        std::vector<InputEvents> all;
        input_event batch[256];
        ssize_t n;
        while ((n = recv(ends[1], batch, sizeof batch, MSG_DONTWAIT)) > 0) {
            EXPECT_EQ(n % static_cast<ssize_t>(sizeof batch[0]), 0) << "a partial input_event was written";
            InputEvents events;
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof batch[0]); ++i)
                events.push_back({batch[i].type, batch[i].code, batch[i].value});
            all.push_back(events);
        }
        return all;
    }

    // Flushes, and gives back what the backend wrote, which must have been one write or none.
    InputEvents flushed() {
        input::uinput::flush();
        const std::vector<InputEvents> all = writes();
        EXPECT_LE(all.size(), 1u) << "the events of one batch were written in several writes";
        return all.empty() ? InputEvents{} : all.front();
    }

    // What the kernel sends back through the device when an LED changes.
    void reportLed(std::uint16_t led, std::int32_t value) {
        input_event e{};
        e.type = EV_LED;
        e.code = led;
        e.value = value;
        ASSERT_EQ(write(ends[1], &e, sizeof e), static_cast<ssize_t>(sizeof e));
    }

    int ends[2] = {-1, -1};
};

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

// The wait matches udev's announcement by this name, so a wrong one makes a Wayland start wait its
// whole bound. Each case writes into a buffer of '#': past the name's NUL nothing may change.
// udev's monitor reports every event of every input device: only the "add" of the device's own
// event node announces it.
TEST(UdevAnnouncement, IsTheAddOfTheDevicesEventNode) {
    const struct {
        const char* action;
        const char* sysname;
        bool announces;
    } cases[] = {
        {"add", "event7", true},    {"change", "event7", false}, {"remove", "event7", false},
        {"bind", "event7", false},  {"add", "event17", false},   {"add", "event", false},
        {"add", "input7", false},   {"add", "mouse2", false},    {nullptr, "event7", false},
        {"add", nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input::uinput::announces(c.action, c.sysname, "event7"), c.announces)
            << (c.action ? c.action : "(no action)") << " " << (c.sysname ? c.sysname : "(no name)");
}

// The start-up wait: a directory with the event node "event7" stands in for /dev/input, and a pipe
// for udev's monitor, which carries "add event7" when udev announces the device. What udev, the
// desktop and the compositor do happens on a thread while pickUp waits.
class PickUpWait : public UinputBackend {
protected:
    void SetUp() override {
        UinputBackend::SetUp();
        char name[] = "/tmp/quorvik-pickup-XXXXXX";
        root = mkdtemp(name);
        std::filesystem::create_directories(root + "/input");
        std::ofstream(root + "/input/event7");
        inputDirectory = root + "/input";
        ASSERT_EQ(pipe2(announcementPipe, O_NONBLOCK | O_CLOEXEC), 0);
    }
    void TearDown() override {
        if (world.joinable()) world.join();
        for (int fd : held) close(fd);
        close(announcementPipe[0]);
        close(announcementPipe[1]);
        std::filesystem::remove_all(root);
        UinputBackend::TearDown();
    }

    // udev's worker looks at the node (opens and closes it), then announces the device on its
    // monitor; the desktop's side opens the node and keeps it open.
    void udevOpens() { std::ifstream(root + "/input/event7").get(); }
    void udevAnnounces() { (void)!write(announcementPipe[1], "add event7\n", 11); }
    void desktopOpens() { held.push_back(open((root + "/input/event7").c_str(), O_RDONLY | O_CLOEXEC)); }

    // What the monitor's events say, as the test's pipe carries them: "ACTION NODE" per line.
    static bool readAnnouncements(void* source, const char* node) {
        char text[512];
        const ssize_t n = read(*static_cast<int*>(source), text, sizeof text - 1);
        if (n <= 0) return false;
        text[n] = '\0';
        bool found = false;
        for (char* line = std::strtok(text, "\n"); line; line = std::strtok(nullptr, "\n")) {
            char* space = std::strchr(line, ' ');
            if (!space) continue;
            *space = '\0';
            found = found || input::uinput::announces(line, space + 1, node);
        }
        return found;
    }

    // Runs the steps on a thread, 30 ms apart, while pickUp waits; returns what pickUp returned.
    // The steps `before` happen before pickUp starts, as when the program is slow to look.
    bool pickUpWhile(std::vector<std::function<void()>> steps, bool withUdev = true, bool desktop = true,
                     const std::vector<std::function<void()>>& before = {}) {
        const input::uinput::PickUp places = {inputDirectory.c_str(), kAnnouncedMs, kConsoleMs, kUnopenedMs, kSettleMs};
        const input::uinput::Announcements announcements = {withUdev ? announcementPipe[0] : -1, readAnnouncements,
                                                            &announcementPipe[0]};
        const int watcher = input::uinput::watchOpenings(places);
        EXPECT_GE(watcher, 0);
        readAnnouncements(&announcementPipe[0], "event7"); // nothing left of an earlier wait
        for (const auto& step : before) step();
        world = std::thread([steps] {
            for (const auto& step : steps) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                step();
            }
        });
        const bool pickedUp = input::uinput::pickUp(watcher, announcements, "event7", places, desktop);
        returnedAt = std::chrono::steady_clock::now();
        world.join();
        close(watcher);
        for (int fd : held) close(fd);
        held.clear();
        return pickedUp;
    }

    // The kernel hands an LED event written to a uinput device back to its reader when it changes
    // the LED: once the backend's own write is there, it comes back.
    void kernelEchoesTheLedWrite(std::int32_t value) {
        pollfd written = {ends[1], POLLIN, 0};
        ASSERT_EQ(poll(&written, 1, 1000), 1) << "the backend wrote nothing";
        reportLed(LED_NUML, value);
    }

    static constexpr int kAnnouncedMs = 1500;
    static constexpr int kConsoleMs = 250;
    static constexpr int kUnopenedMs = 400;
    static constexpr int kSettleMs = 300;
    std::string root, inputDirectory;
    int announcementPipe[2] = {-1, -1};
    std::vector<int> held;
    std::thread world;
    std::chrono::steady_clock::time_point returnedAt; // when the last pickUp returned
};

TEST_F(PickUpWait, TheDesktopHasTheDeviceWhenItOpensTheNodeAfterUdevsAnnouncement) {
    EXPECT_TRUE(pickUpWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }, [&] { desktopOpens(); }}));
}

TEST_F(PickUpWait, UdevsOwnOpeningIsNotTheDesktops) {
    // A text console: udev opens the node and announces the device, and nobody opens it after.
    EXPECT_FALSE(pickUpWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }}));
    // The same, seen at once by a program that looks late.
    EXPECT_FALSE(pickUpWhile({}, true, true, {[&] { udevOpens(); }, [&] { udevAnnounces(); }}));
    // The same without any announcement: the wait ends at its bound.
    EXPECT_FALSE(pickUpWhile({[&] { udevOpens(); }}));
}

TEST_F(PickUpWait, ADesktopOpeningSeenWithTheAnnouncementCounts) {
    // A program that looks late sees udev's opening and closing, its announcement and the
    // desktop's opening at once.
    EXPECT_TRUE(pickUpWhile({}, true, true, {[&] { udevOpens(); }, [&] { udevAnnounces(); }, [&] { desktopOpens(); }}));
}

// A busy machine's udev announces the device late: far later than the desktop needs to open it
// once it is announced. The wait for the announcement is a bound of its own.
TEST_F(PickUpWait, ALateAnnouncementIsAwaited) {
    const auto udevIsBusy = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kUnopenedMs + kSettleMs)); };
    EXPECT_TRUE(pickUpWhile({[&] { udevOpens(); }, udevIsBusy, [&] { udevAnnounces(); }, [&] { desktopOpens(); }}));
}

// Without a desktop only the terminal's NumLock is learnt from the wait: it is short.
TEST_F(PickUpWait, WithoutADesktopTheWaitForTheAnnouncementIsShort) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(pickUpWhile({[&] { udevOpens(); }}, true, false));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LT(waited.count(), kAnnouncedMs / 2) << "without a desktop the wait took the desktop's bound";
    EXPECT_GE(waited.count(), kConsoleMs - 1);
}

TEST_F(PickUpWait, WithoutADesktopOpeningsAfterTheAnnouncementAreNotAwaitedNorCounted) {
    // A text console: logind still opens the node, to look for power keys.
    const auto logindOpens = [&] { desktopOpens(); };
    std::chrono::steady_clock::time_point announced;
    const auto announces = [&] {
        announced = std::chrono::steady_clock::now();
        udevAnnounces();
    };
    EXPECT_FALSE(pickUpWhile({[&] { udevOpens(); }, announces, logindOpens}, true, false));
    // The wait ends at the announcement; logind's opening comes 30 ms after it. Waiting for an
    // opening would take kUnopenedMs after it; the margin below is for a busy machine.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - announced);
    EXPECT_LT(waited.count(), kUnopenedMs * 3 / 4) << "the wait went on after udev's announcement";
}

TEST_F(PickUpWait, WithoutUdevAnyOpeningCounts) {
    EXPECT_TRUE(pickUpWhile({[&] { desktopOpens(); }}, false));
    EXPECT_FALSE(pickUpWhile({}, false));
    // Without udev and without a desktop there is nothing to wait for.
    EXPECT_FALSE(pickUpWhile({[&] { desktopOpens(); }}, false, false));
}

// The NumLock state numLockOn reports after the wait. The LED the device shows at creation is the
// virtual terminal's: it counts only when no desktop took the device. A compositor whose NumLock
// is on lights the LED when it adds the device; one whose NumLock is off leaves it alone.
TEST_F(PickUpWait, NumLockIsTheDesktopsWhenItHasTheDeviceElseTheTerminals) {
    const struct {
        const char* what;
        bool terminalLed, desktop, compositorLed, numLockOn;
    } cases[] = {
        {"terminal on, compositor off", true, true, false, false},
        {"terminal on, compositor on", true, true, true, true},
        {"terminal off, compositor on", false, true, true, true},
        {"terminal off, compositor off", false, true, false, false},
        {"terminal on, text console", true, false, false, true},
        {"terminal off, text console", false, false, false, false},
    };
    for (const auto& c : cases) {
        input::uinput::attach(ends[0]);
        std::vector<std::function<void()>> steps;
        if (c.terminalLed) steps.push_back([&] { reportLed(LED_NUML, 1); }); // the terminal's push, soon after creation
        steps.push_back([&] { udevOpens(); });
        steps.push_back([&] { udevAnnounces(); });
        steps.push_back([&] { desktopOpens(); }); // on a text console: logind, for power keys
        if (c.compositorLed) steps.push_back([&] { reportLed(LED_NUML, 1); });
        EXPECT_EQ(pickUpWhile(steps, true, c.desktop), c.desktop) << c.what;
        EXPECT_EQ(input::uinput::numLockOn(), c.numLockOn) << c.what;
        // The terminal's LED is put out on the device before the desktop may open it, so that a
        // compositor's NumLock shows.
        const InputEvents putOut = {{EV_LED, LED_NUML, 0}, kSyn};
        EXPECT_EQ(writes(), c.terminalLed ? std::vector<InputEvents>{putOut} : std::vector<InputEvents>{}) << c.what;
    }
}

// The backend's own LED write comes back through the device. When the program looks late, it
// sees udev's announcement and the desktop's opening at once, and puts out the terminal's LED
// after the opening: the echo of that write is not the desktop's word that it has the device, so
// the settle is waited in full (a pointer move sent at once was lost by sway).
TEST_F(PickUpWait, TheBackendsOwnLedWriteDoesNotEndTheSettle) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(pickUpWhile({[&] { kernelEchoesTheLedWrite(0); }}, true, true,
                            {[&] { reportLed(LED_NUML, 1); }, [&] { udevOpens(); }, [&] { udevAnnounces(); },
                             [&] { desktopOpens(); }}));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The backend counts whole milliseconds of the monotonic clock: its settle may end up to 1 ms
    // short of kSettleMs on this clock.
    EXPECT_GE(waited.count(), kSettleMs - 1) << "the wait ended before the settle";
    EXPECT_FALSE(input::uinput::numLockOn()) << "a compositor whose NumLock is off leaves the LED off";
}

} // namespace
