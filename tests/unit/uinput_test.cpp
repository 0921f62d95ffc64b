// What the uinput backend writes to its device, how it reads NumLock and how it waits for the
// desktop to pick the device up, with one end of a socket pair standing in for /dev/uinput: the
// test reads the events from the other end and writes the LED reports the kernel would send back.
// Directories of the test's own stand in for /dev/input and /run/udev/data.
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "input/linux_keys.h"
#include "input/uinput.h"
#include "keys/token_table.h"

namespace {

struct Ev {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    friend bool operator==(const Ev& a, const Ev& b) { return a.type == b.type && a.code == b.code && a.value == b.value; }
    friend std::ostream& operator<<(std::ostream& out, const Ev& e) {
        return out << "{type " << e.type << ", code " << e.code << ", value " << e.value << "}";
    }
};
using Evs = std::vector<Ev>;

const Ev kSyn = {EV_SYN, SYN_REPORT, 0};
Evs press(std::uint16_t key) { return {{EV_KEY, key, 1}, kSyn}; }
Evs release(std::uint16_t key) { return {{EV_KEY, key, 0}, kSyn}; }
Evs operator+(Evs a, const Evs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UinputBackend : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        input::uinput::attach(ends[0]);
    }
    void TearDown() override {
        close(ends[0]);
        close(ends[1]);
    }

    // Everything the backend has written so far.
    Evs written() {
        Evs events;
        input_event e;
        ssize_t n;
        while ((n = recv(ends[1], &e, sizeof e, MSG_DONTWAIT)) == static_cast<ssize_t>(sizeof e))
            events.push_back({e.type, e.code, e.value});
        EXPECT_LE(n, 0) << "a partial input_event was written";
        return events;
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
    EXPECT_EQ(written(), press(KEY_S) + release(KEY_S));
}

TEST_F(UinputBackend, ChordKeepsTheOrderModifierFirstAndReleasedFirst) {
    // Shift+'9', the "(" of a US keyboard, and Ctrl+'C'.
    for (auto [modifier, key, vk, code] : {std::tuple{0x10, KEY_LEFTSHIFT, 0x39, KEY_9}, {0x11, KEY_LEFTCTRL, 0x43, KEY_C}}) {
        input::uinput::keyEvent(modifier, 0);
        input::uinput::keyEvent(vk, 0);
        input::uinput::keyEvent(modifier, 0x0002);
        input::uinput::keyEvent(vk, 0x0002);
        EXPECT_EQ(written(), press(key) + press(code) + release(key) + release(code)) << "modifier " << modifier;
    }
}

TEST_F(UinputBackend, KeypadKeysAreTheKeypadsOwn) {
    input::uinput::keyEvent(0x67, 0); // VK_NUMPAD7
    input::uinput::keyEvent(0x6E, 0); // VK_DECIMAL
    input::uinput::keyEvent(0x6F, 0); // VK_DIVIDE
    EXPECT_EQ(written(), press(KEY_KP7) + press(KEY_KPDOT) + press(KEY_KPSLASH));
}

TEST_F(UinputBackend, KeyWithoutAPlaceSendsNothing) {
    input::uinput::keyEvent(0x00, 0);
    input::uinput::keyEvent(0xFF, 0x0002);
    EXPECT_EQ(written(), Evs{});
}

TEST_F(UinputBackend, MoveIsRelativeMotionOnTheAxesThatMove) {
    const struct {
        std::int32_t dx, dy;
        Evs events;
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
        EXPECT_EQ(written(), move.events) << move.dx << ", " << move.dy;
    }
}

TEST_F(UinputBackend, ClickIsLeftButtonDownThenUpEachWithItsSyn) {
    input::uinput::pointerEvent(0x0006, 0, 0); // MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP
    EXPECT_EQ(written(), press(BTN_LEFT) + release(BTN_LEFT));

    // Press and release on their own, and a move that ends in a press: motion comes first.
    input::uinput::pointerEvent(0x0002, 0, 0);
    input::uinput::pointerEvent(0x0004, 0, 0);
    input::uinput::pointerEvent(0x0003, 5, 0);
    const Evs moveRight = {{EV_REL, REL_X, 5}, kSyn};
    EXPECT_EQ(written(), press(BTN_LEFT) + release(BTN_LEFT) + moveRight + press(BTN_LEFT));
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
    EXPECT_EQ(written(), Evs{}) << "reading the state sends nothing";
}

// The start-up wait: a directory with the event node "event7" stands in for /dev/input, another
// for udev's database, where "c13:71" appears when udev announces the device. What udev, the
// desktop and the compositor do happens on a thread while pickUp waits.
class PickUpWait : public UinputBackend {
protected:
    void SetUp() override {
        UinputBackend::SetUp();
        char name[] = "/tmp/quorvik-pickup-XXXXXX";
        root = mkdtemp(name);
        std::filesystem::create_directories(root + "/input");
        std::filesystem::create_directories(root + "/udev");
        std::ofstream(root + "/input/event7");
        inputDirectory = root + "/input";
        udevDirectory = root + "/udev";
    }
    void TearDown() override {
        if (world.joinable()) world.join();
        std::filesystem::remove_all(root);
        UinputBackend::TearDown();
    }

    // udev's worker looks at the node, then writes the database entry (a new file renamed into
    // place) and announces the device.
    void udevOpens() { std::ifstream(root + "/input/event7").get(); }
    void udevAnnounces() {
        std::ofstream(root + "/udev/.#c13:71tmp") << "E:ID_INPUT=1\nE:ID_INPUT_KEY=1\nG:power-switch\nQ:power-switch\n";
        std::rename((root + "/udev/.#c13:71tmp").c_str(), (root + "/udev/c13:71").c_str());
    }
    void desktopOpens() { udevOpens(); }

    // Runs the steps on a thread, 30 ms apart, while pickUp waits; returns what pickUp returned.
    bool pickUpWhile(std::vector<std::function<void()>> steps, bool withUdev = true, bool desktop = true) {
        const input::uinput::PickUp places = {inputDirectory.c_str(), withUdev ? udevDirectory.c_str() : "/nonexistent",
                                              1500, 400, 300};
        int udevWatch = -1;
        const int watcher = input::uinput::watchPickUp(places, &udevWatch);
        EXPECT_GE(watcher, 0);
        EXPECT_EQ(udevWatch >= 0, withUdev);
        world = std::thread([steps] {
            for (const auto& step : steps) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                step();
            }
        });
        const bool pickedUp = input::uinput::pickUp(watcher, udevWatch, "event7", "c13:71", places, desktop);
        world.join();
        close(watcher);
        return pickedUp;
    }

    std::string root, inputDirectory, udevDirectory;
    std::thread world;
};

TEST_F(PickUpWait, TheDesktopHasTheDeviceWhenItOpensTheNodeAfterUdevsAnnouncement) {
    EXPECT_TRUE(pickUpWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }, [&] { desktopOpens(); }}));
}

TEST_F(PickUpWait, UdevsOwnOpeningIsNotTheDesktops) {
    // A text console: udev opens the node and announces the device, and nobody opens it after.
    EXPECT_FALSE(pickUpWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }}));
    // The same without any announcement: the wait ends at its bound.
    EXPECT_FALSE(pickUpWhile({[&] { udevOpens(); }}));
}

TEST_F(PickUpWait, WithoutADesktopOpeningsAfterTheAnnouncementAreNotAwaitedNorCounted) {
    // A text console: logind still opens the node, to look for power keys.
    const auto logindOpens = [&] { udevOpens(); };
    EXPECT_FALSE(pickUpWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }, logindOpens}, true, false));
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
        const Evs putOut = {{EV_LED, LED_NUML, 0}, kSyn};
        EXPECT_EQ(written(), c.terminalLed ? putOut : Evs{}) << c.what;
        std::filesystem::remove(udevDirectory + "/c13:71");
    }
}

TEST(UinputDevice, DeclaresExactlyTheKeysOfTheTokenTableAndNumLock) {
    std::set<std::uint16_t> needed = {KEY_NUMLOCK};
    const TokenTable table = tokenTable();
    for (std::size_t row = 0; row < table.size; ++row) {
        for (const ActionStep& step : table.rows[row].steps) {
            if (step.kind == ActionStep::Kind::Chord) needed.insert(input::linuxKeyCode(step.modifier));
            if (step.kind == ActionStep::Kind::Tap || step.kind == ActionStep::Kind::Chord ||
                step.kind == ActionStep::Kind::PointerOrKey)
                needed.insert(input::linuxKeyCode(step.vk));
        }
    }
    EXPECT_EQ(needed.count(0), 0u) << "a key of the token table has no Linux key code";

    const input::uinput::KeyCodes declared = input::uinput::declaredKeys();
    const std::set<std::uint16_t> declaredSet(declared.codes, declared.codes + declared.count);
    EXPECT_EQ(declaredSet.size(), declared.count) << "a key is declared twice";
    EXPECT_EQ(declaredSet, needed);
}

} // namespace
