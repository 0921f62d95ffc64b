// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// sway's word on the layout in use: its IPC (a sway of the test's own on a socket), read at the
// start and followed when the user switches; and the rules by which its answers name the layout.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/shown_text.h"
#include "input/desktops/active_layout.h"
#include "input/desktops/sway.h"
#include "captured_stderr.h"
#include "fake_sway.h"
#include "followed_layout.h"

namespace {

using namespace std::chrono;
using input::active_layout::Desktop;

constexpr char kDevice[] = "Quorvik virtual keyboard";


// sway ---------------------------------------------------------------------------------------

struct SwayCase {
    const char* what;
    const char* json;
    int layout;
};

TEST(SwayLayout, TheProgramsOwnKeyboardIsRead) {
    const SwayCase cases[] = {
        {"GET_INPUTS: ours after another keyboard",
         R"([{"identifier":"1:1:AT_keyboard","name":"AT keyboard","type":"keyboard","xkb_active_layout_index":0},
             {"identifier":"0:0:Quorvik_virtual_keyboard","name":"Quorvik virtual keyboard","type":"keyboard",
              "xkb_layout_names":["French","German"],"xkb_active_layout_index":1}])",
         1},
        {"GET_INPUTS: ours is not there yet", R"([{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":1}])", -1},
        {"GET_INPUTS: our pointer side",
         R"([{"name":"Quorvik virtual keyboard","type":"pointer"}])", -1},
        // sway lists the program's device twice, as the keyboard and as the pointer it also is.
        {"GET_INPUTS: ours as a keyboard, then as a pointer",
         R"([ { "identifier": "0:0:Quorvik_virtual_keyboard", "name": "Quorvik virtual keyboard", "vendor": 0, "product": 0,
                "type": "keyboard", "xkb_layout_names": [ "French", "German" ], "xkb_active_layout_index": 1 },
              { "identifier": "0:0:Quorvik_virtual_keyboard", "name": "Quorvik virtual keyboard", "vendor": 0, "product": 0,
                "type": "pointer", "scroll_factor": 1.0, "libinput": { "send_events": "enabled" } } ])",
         1},
        {"GET_INPUTS: ours as a pointer, then as a keyboard",
         R"([{"name":"Quorvik virtual keyboard","type":"pointer"},
             {"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":2}])",
         2},
        {"an event: ours switched",
         R"({"change":"xkb_layout","input":{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":2}})",
         2},
        {"an event: ours added", R"({"change":"added","input":{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}})", 1},
        {"an event: ours removed", R"({"change":"removed","input":{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}})", -1},
        {"an event: another keyboard switched",
         R"({"change":"xkb_layout","input":{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":1}})", -1},
        {"a name that only begins with ours",
         R"([{"name":"Quorvik virtual keyboard 2","type":"keyboard","xkb_active_layout_index":1}])", -1},
        {"an index that is no number", R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":"1"}])", -1},
        {"a negative index", R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":-1}])", -1},
        {"cut short", R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1)", -1},
        {"no JSON", "i3-ipc", -1},
        {"empty", "", -1},
    };
    for (const SwayCase& c : cases)
        EXPECT_EQ(input::desktops::swayLayout(c.json, std::strlen(c.json), kDevice), c.layout) << c.what;
}

// sway 1.10's description of a keyboard and of a touchpad, as it writes them (json-c's spaced
// form): its fullest devices.
std::string swayKeyboard(const std::string& name, int layout) {
    return R"({ "identifier": "1:1:)" + name + R"(", "name": ")" + name +
           R"(", "vendor": 1, "product": 1, "type": "keyboard", "repeat_delay": 600, "repeat_rate": 25, )"
           R"j("xkb_layout_names": [ "French", "German", "English (US)" ], "xkb_active_layout_index": )j" +
           std::to_string(layout) + R"(, "xkb_active_layout_name": "German", "libinput": { "send_events": "enabled" } })";
}
std::string swayTouchpad(int n) {
    return R"({ "identifier": "1267:12699:ELAN0662:00_04F3:319B_Touchpad_)" + std::to_string(n) +
           R"(", "name": "ELAN0662:00 04F3:319B Touchpad", "vendor": 1267, "product": 12699, "type": "touchpad", )"
           R"("scroll_factor": 1.0, "libinput": { "send_events": "enabled", "tap": "enabled", "tap_button_map": "lrm", )"
           R"("tap_drag": "enabled", "tap_drag_lock": "disabled", "accel_speed": 0.0, "accel_profile": "adaptive", )"
           R"("natural_scroll": "disabled", "left_handed": "disabled", "click_method": "button_areas", )"
           R"("clickfinger_button_map": "lrm", "middle_emulation": "disabled", "scroll_method": "two_finger", )"
           R"("dwt": "enabled", "dwtp": "enabled", "calibration_matrix": [ 1.0, 0.0, 0.0, 0.0, 1.0, 0.0 ] } })";
}
// A GET_INPUTS answer: `touchpads` touchpads, then our keyboard on layout 1.
std::string swayAnswer(int touchpads) {
    std::string answer = "[ ";
    for (int i = 0; i < touchpads; ++i) answer += swayTouchpad(i) + ", ";
    return answer + swayKeyboard("Quorvik virtual keyboard", 1) + " ]";
}
// At least as many as the JSON values of a text: the characters that begin one, and the first.
std::size_t valuesAtMost(const std::string& json) {
    return 1 + static_cast<std::size_t>(std::count_if(json.begin(), json.end(), [](char c) {
               return c == '[' || c == '{' || c == ',' || c == ':';
           }));
}

// A message of sway's is read up to 256 KB and 8192 JSON values (about 120 of its fullest
// devices); past either it is not parsed at all (4 MB of small objects took a second and a GB).
TEST(SwayLayout, AnAnswerLongerOrFullerThanSwaysIsNotRead) {
    const std::string real = swayAnswer(100);
    ASSERT_LT(real.size(), 256u << 10);
    ASSERT_LT(valuesAtMost(real), 8192u);
    EXPECT_EQ(input::desktops::swayLayout(real.data(), real.size(), kDevice), 1) << "100 touchpads and ours";

    // Filled with empty objects (two values each, '{' and ',') up to the values read, then one past.
    std::string full = "[ " + swayKeyboard("Quorvik virtual keyboard", 1) + " ]";
    while (valuesAtMost(full) + 2 <= 8192) full.insert(1, "{},");
    if (valuesAtMost(full) < 8192) full.insert(1, "1,");
    ASSERT_EQ(valuesAtMost(full), 8192u);
    EXPECT_EQ(input::desktops::swayLayout(full.data(), full.size(), kDevice), 1) << "8192 values";
    full.insert(1, "1,");
    EXPECT_EQ(input::desktops::swayLayout(full.data(), full.size(), kDevice), -1) << "8193 values";

    // Long, with few values: a name of 256 KB.
    const std::string longName = R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1,"x":")";
    for (const std::size_t length : {std::size_t(256) << 10, (std::size_t(256) << 10) + 1}) {
        std::string answer = longName + std::string(length - longName.size() - 3, 'x') + "\"}]";
        ASSERT_EQ(answer.size(), length);
        EXPECT_EQ(input::desktops::swayLayout(answer.data(), answer.size(), kDevice), length <= (256u << 10) ? 1 : -1)
            << length << " bytes";
    }
}

std::string ourKeyboard(const char* change, int layout) {
    return std::string(R"({"change":")") + change +
           R"(","input":{"identifier":"0:0:Quorvik_virtual_keyboard","name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":)" +
           std::to_string(layout) + "}}";
}

class SwayIpc : public testing::Test {
protected:
    void SetUp() override {
        runtime_ = std::filesystem::temp_directory_path() / ("quorvik-sway-" + std::to_string(getpid()));
        std::filesystem::create_directories(runtime_);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        unsetenv("SWAYSOCK");
    }
    void TearDown() override {
        input::active_layout::end();
        unsetenv("SWAYSOCK");
        std::filesystem::remove_all(runtime_);
    }
    std::filesystem::path runtime_;
};

TEST_F(SwayIpc, OurKeyboardsLayoutIsAskedAtTheStartAndFollowed) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, R"([{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":0},
                          {"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1},
                          {"name":"Quorvik virtual keyboard","type":"pointer"}])");
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(2000);
    ASSERT_TRUE(input::active_layout::answered()) << "sway's answer did not come";
    EXPECT_EQ(followed(), 1);

    // What names no layout leaves the layout as it is.
    sway.sendEvent(R"({"change":"xkb_layout","input":{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":0}})");
    EXPECT_EQ(followed(milliseconds(200)), -1) << "another keyboard's switch was taken";
    sway.sendEvent(R"({"change":"libinput_config","input":{"name":"Quorvik virtual keyboard","type":"pointer"}})");
    EXPECT_EQ(followed(milliseconds(200)), -1) << "our pointer side's event was taken";
    sway.sendEvent(ourKeyboard("xkb_layout", 0)); // swaymsg input type:keyboard xkb_switch_layout 0
    EXPECT_EQ(followed(), 0);
    sway.sendEvent(ourKeyboard("xkb_keymap", 1));
    EXPECT_EQ(followed(), 1);
}

// A user service is not always given SWAYSOCK: the one sway socket in XDG_RUNTIME_DIR is taken,
// and our keyboard's layout comes with sway's word that it added it.
TEST_F(SwayIpc, TheSocketIsFoundWithoutSwaysockAndTheAddedKeyboardIsHeard) {
    FakeSway sway((runtime_ / "sway-ipc.1000.4242.sock").string(), "[]");
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(300);
    EXPECT_FALSE(input::active_layout::answered()) << "our keyboard is not there yet";
    sway.sendEvent(ourKeyboard("added", 1));
    EXPECT_EQ(followed(), 1);
}

// The question goes out while the device is being added: sway's first answer may not name our
// keyboard yet (sway 1.10's did not, and its event came after the start's bound), and then the
// one after the wait does.
TEST_F(SwayIpc, AnAnswerFromBeforeOurKeyboardWasAddedIsAskedAgainAfterTheWait) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, R"([{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":0}])");
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    std::this_thread::sleep_for(milliseconds(300)); // the start-up wait: the first answer waits unread
    sway.answerInputs(R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])");
    input::active_layout::settle(2000);
    ASSERT_TRUE(input::active_layout::answered()) << "not asked again";
    EXPECT_EQ(followed(), 1);
}

TEST_F(SwayIpc, ASocketThatDoesNotSpeakSwaysIpcIsLeft) {
    const std::string path = (runtime_ / "other.sock").string();
    FakeSway other(path, R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])", false);
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(300);
    EXPECT_FALSE(input::active_layout::answered());
    EXPECT_EQ(followed(milliseconds(100)), -1);
}

// A sway whose main loop is held up takes no connection, and with its backlog full a connect
// would wait for as long as that lasts: begin does not wait, settle tries again within its time,
// and then says once that the socket did not take the connection (its name shown with its control
// bytes as \xHH).
TEST_F(SwayIpc, ASocketThatTakesNoConnectionHoldsNothingUpAndIsSaidOnce) {
    const std::string path = (runtime_ / "ipc\x1b[2J.sock").string();
    auto sway = std::make_unique<FakeSway>(path, R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])",
                                           true, hours(1));
    setenv("SWAYSOCK", path.c_str(), 1);
    CapturedStderr err;
    auto begun = std::async(std::launch::async, [] { input::active_layout::begin(Desktop::Sway, kDevice); });
    const bool returned = begun.wait_for(seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "begin waits for the connection";
    if (!returned) {
        sway.reset(); // its socket closed: the connect ends
        begun.wait();
        return;
    }
    const auto before = steady_clock::now();
    input::active_layout::settle(250);
    EXPECT_LT(steady_clock::now() - before, seconds(2)) << "settle's bound is 250 ms";
    EXPECT_FALSE(input::active_layout::answered());
    EXPECT_EQ(followed(milliseconds(100)), -1);
    input::active_layout::settle(250);
    EXPECT_EQ(err.lines("quorvik: sway's IPC socket " + (runtime_ / "ipc\\x1b[2J.sock").string() +
                        " did not take the connection; sway is not asked which keyboard layout is in use."),
              1);
}

// Busy for a moment only: the connection is taken within settle's time, and the answer with it.
TEST_F(SwayIpc, ASocketThatTakesTheConnectionLateIsAskedWithinSettlesTime) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])", true,
                  milliseconds(100));
    setenv("SWAYSOCK", path.c_str(), 1);
    CapturedStderr err;
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(3000);
    ASSERT_TRUE(input::active_layout::answered()) << "not connected once sway took connections again";
    EXPECT_EQ(followed(), 1);
    EXPECT_EQ(err.lines("quorvik:"), 0);
}

// SWAYSOCK may name a socket anywhere: one whose server runs as another user is not this session's
// sway, and is refused (said once). A program run as root takes any. Needs root, to be other users.
TEST_F(SwayIpc, AnotherUsersSocketIsRefusedAndSaidOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "a socket of another user is made as root";
    constexpr uid_t kOtherUser = 65533;
    constexpr uid_t kThisUser = 65534; // nobody
    // As another user for a while: the effective user, which the socket's server is known by.
    struct ActingAs {
        explicit ActingAs(uid_t user) : acting(seteuid(user) == 0) {}
        ~ActingAs() {
            if (acting) {
                EXPECT_EQ(seteuid(0), 0);
            }
        }
        bool acting;
    };
    const std::string path = (runtime_ / "ipc.sock").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    {
        ActingAs other(kOtherUser);
        ASSERT_TRUE(other.acting);
        ASSERT_EQ(listen(listener, 8), 0); // the server is who listens
    }
    setenv("SWAYSOCK", path.c_str(), 1);
    const std::string refused = "quorvik: sway's IPC socket " + path + " is another user's (user 65533); sway is not asked which "
                                "keyboard layout is in use.";
    {
        CapturedStderr err;
        ActingAs user(kThisUser);
        ASSERT_TRUE(user.acting);
        input::active_layout::begin(Desktop::Sway, kDevice);
        input::active_layout::settle(250);
        EXPECT_EQ(followed(milliseconds(50)), -1);
        input::active_layout::settle(250);
        EXPECT_EQ(err.lines(refused), 1);
        input::active_layout::end();
    }
    {
        CapturedStderr err;
        input::active_layout::begin(Desktop::Sway, kDevice); // as root
        input::active_layout::settle(50);
        EXPECT_EQ(err.lines("quorvik:"), 0) << "root refused a user's socket";
    }
    close(listener);
}

// What is longer or fuller than sway's answers is passed over (said once), and what comes after it
// is still followed: an answer of 4 MB, an event of 9000 values, an event of 300 KB that comes in
// many parts.
TEST_F(SwayIpc, MessagesLongerOrFullerThanSwaysArePassedOverAndWhatFollowsIsTaken) {
    const std::string path = (runtime_ / "ipc.sock").string();
    std::string huge = "[ ";
    while (huge.size() < (4u << 20)) huge += swayTouchpad(static_cast<int>(huge.size())) + ", ";
    huge += swayKeyboard("Quorvik virtual keyboard", 1) + " ]";
    FakeSway sway(path, huge);
    setenv("SWAYSOCK", path.c_str(), 1);
    CapturedStderr err;
    input::active_layout::begin(Desktop::Sway, kDevice);
    const auto before = steady_clock::now();
    input::active_layout::settle(250);
    EXPECT_LT(steady_clock::now() - before, seconds(2)) << "settle's bound is 250 ms";
    EXPECT_FALSE(input::active_layout::answered()) << "an answer of 4 MB was read";

    std::string full = ourKeyboard("xkb_layout", 2);
    full.insert(1, R"("more": [)" + std::string(9000 * 2, ',').replace(0, 1, "1") + "],");
    sway.sendEvent(full);
    EXPECT_EQ(followed(milliseconds(300)), -1) << "an event of " << valuesAtMost(full) << " values was read";
    std::string longer = ourKeyboard("xkb_layout", 3);
    longer.insert(1, R"("more": ")" + std::string(300 << 10, 'x') + R"(",)");
    sway.sendEvent(longer);
    EXPECT_EQ(followed(milliseconds(300)), -1) << "an event of 300 KB was read";
    sway.sendEvent(ourKeyboard("xkb_layout", 0));
    EXPECT_EQ(followed(), 0) << "what came after was not followed";
    EXPECT_EQ(err.lines("quorvik: a message from sway was passed over: it is longer than 262144 bytes or has more than 8192 JSON "
                        "values, far more than sway says of a machine's input devices."),
              1);
}

// Of the events that come together, the newest that names our keyboard's layout decides, whatever
// comes after it.
TEST_F(SwayIpc, OfTheEventsThatComeTogetherTheNewestDecides) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, "[ " + swayKeyboard("Quorvik virtual keyboard", 1) + " ]");
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 1);
    sway.flood({ourKeyboard("xkb_layout", 2), ourKeyboard("xkb_layout", 0),
                R"({"change":"xkb_layout","input":{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":2}})",
                ourKeyboard("removed", 2)},
               1);
    EXPECT_EQ(followed(), 0);
    EXPECT_EQ(followed(milliseconds(200)), -1) << "a second layout from one read";
}

// follow runs before every token: a flood of events takes it a bounded amount of work at a time,
// and the last layout told still wins. (Each follow read all that had come: a flood of three
// seconds held one up for 18.)
TEST_F(SwayIpc, AFloodOfEventsHoldsNoFollowUpAndTheLastLayoutWins) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, "[ " + swayKeyboard("Quorvik virtual keyboard", 1) + " ]");
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(2000);
    ASSERT_TRUE(input::active_layout::answered());
    ASSERT_EQ(followed(), 1);

    // sway's events of layout switches, ours among the other keyboards', 1.5 GB of them.
    std::vector<std::string> switches;
    for (int i = 0; i < 200; ++i)
        switches.push_back(R"({ "change": "xkb_layout", "input": )" +
                           swayKeyboard(i % 4 == 0 ? "Quorvik virtual keyboard" : "AT Translated Set 2 keyboard", i % 2) + " }");
    sway.flood(switches, 20000);
    sway.sendEvent(ourKeyboard("xkb_layout", 2));
    // The processor time of this thread alone, the one that follows: whatever else the machine
    // does, it counts the work of taking the flood in.
    const auto cpuNow = [] {
        timespec now;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return milliseconds(now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    };
    const milliseconds cpuBefore = cpuNow();
    auto longest = steady_clock::duration::zero();
    long long last = -1;
    bool onlyTold = true; // only layouts that sway told
    for (const auto deadline = steady_clock::now() + seconds(60); last != 2 && steady_clock::now() < deadline;) {
        unsigned layout;
        const auto before = steady_clock::now();
        const bool told = input::active_layout::follow(layout);
        longest = std::max(longest, steady_clock::now() - before);
        if (!told) continue;
        last = layout;
        onlyTold = onlyTold && layout <= 2;
    }
    EXPECT_EQ(last, 2) << "the last layout told did not win";
    EXPECT_TRUE(onlyTold);
    EXPECT_LT(longest, milliseconds(250)) << "a follow took " << duration_cast<milliseconds>(longest).count() << " ms";
    // Reading the flood through costs a few hundred ms; parsing each of its events, many seconds.
    const milliseconds cpu = cpuNow() - cpuBefore;
    EXPECT_LT(cpu, milliseconds(4000)) << "following the flood took " << cpu.count() << " ms of the processor";
}

TEST_F(SwayIpc, WithoutSwayNothingIsFollowed) {
    setenv("SWAYSOCK", (runtime_ / "none.sock").c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(300);
    EXPECT_FALSE(input::active_layout::answered());
}

} // namespace
