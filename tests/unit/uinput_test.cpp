// What the uinput backend writes to its device and how it reads NumLock, with one end of a socket
// pair standing in for /dev/uinput: the test reads the events from the other end, one write at a
// time (a packet socket keeps each write whole), and writes the LED reports the kernel would send
// back.
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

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
        input::uinput::attach(ends[0], nullptr);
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

// A stand-in for /sys/class/leds: one directory per LED, each with its brightness.
class LedDirectory {
public:
    LedDirectory() {
        char name[] = "/tmp/quorvik-leds-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~LedDirectory() { std::filesystem::remove_all(path_); }
    void set(const std::string& led, const char* brightness) {
        std::filesystem::create_directories(path_ + "/" + led);
        std::ofstream(path_ + "/" + led + "/brightness") << brightness << "\n";
    }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

TEST_F(UinputBackend, NumLockIsOnWhenAnyKeyboardsNumLockLedIsLit) {
    LedDirectory leds;
    input::uinput::attach(ends[0], leds.path());
    EXPECT_FALSE(input::uinput::numLockOn()) << "no LEDs at all";

    leds.set("input2::capslock", "1");
    leds.set("input2::scrolllock", "1");
    leds.set("input2::numlock", "0");
    leds.set("phy0-led", "255");
    EXPECT_FALSE(input::uinput::numLockOn()) << "only other LEDs are lit";

    leds.set("input7::numlock", "1");
    EXPECT_TRUE(input::uinput::numLockOn());
    leds.set("input7::numlock", "0");
    EXPECT_FALSE(input::uinput::numLockOn());

    reportLed(LED_NUML, 1); // the device's own report is enough
    EXPECT_TRUE(input::uinput::numLockOn());
}

} // namespace
