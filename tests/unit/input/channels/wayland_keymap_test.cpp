// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Following the Wayland compositor's keymap, against a compositor of the test's own (libwayland-
// server, in a thread) that offers a seat with a keyboard and sends the keymaps, layout changes,
// broken keymaps and silences a test asks for: the keys are found on what it sends, a broken
// keymap, a keymap file shorter than its size, a layout outside the keymap or a compositor that
// goes away leaves the keys found before and is said once, and nothing waits for a compositor
// that does not answer or takes no connection.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <gio/gio.h>
#include <wayland-server.h>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "captured_stderr.h"
#include "fake_kwin.h"
#include "fake_sway.h"
#include "input/desktops/active_layout.h"
#include "input/desktops/desktop.h"
#include "input/layout.h"
#include "input/pick_up/pick_up.h"
#include "input/uinput/device.h"
#include "input/channels/wayland_keymap.h"
#include "private_bus.h"
#include "uinput_ends.h"

namespace {

using namespace std::chrono;

// The text of a keymap compiled from the system's xkb data for these layouts.
std::string keymapText(const char* layouts) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names = {"evdev", "pc105", layouts, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::string result = text ? text : "";
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return result;
}

// A compositor that offers one seat with a keyboard. Everything it does happens on its own thread;
// the test hands it work through run().
class Compositor {
public:
    Compositor(const std::string& socket, std::string keymap) : keymap_(std::move(keymap)) {
        display_ = wl_display_create();
        wl_display_add_socket(display_, socket.c_str());
        wl_global_create(display_, &wl_seat_interface, 5, this, bindSeat);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        wakeSource_ = wl_event_loop_add_fd(wl_display_get_event_loop(display_), wake_, WL_EVENT_READABLE, runQueued, this);
        thread_ = std::thread([this] {
            while (!stopping_) {
                wl_event_loop_dispatch(wl_display_get_event_loop(display_), 20);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~Compositor() {
        stopping_ = true;
        thread_.join();
        wl_event_source_remove(wakeSource_);
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
        close(wake_);
    }

    // Runs work on the compositor's thread and waits for it.
    void run(std::function<void()> work) {
        std::atomic<bool> done{false};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queued_.push_back([&] {
                work();
                done = true;
            });
        }
        const std::uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        while (!done) std::this_thread::sleep_for(milliseconds(1));
    }

    // One more global, of a protocol whose requests the test's clients never make.
    void offer(const wl_interface* interface) {
        run([&] { wl_global_create(display_, interface, 1, nullptr, [](wl_client*, void*, std::uint32_t, std::uint32_t) {}); });
    }

    // To every keyboard: a new keymap, or a change of the active layout.
    void sendKeymap(const std::string& text) {
        run([&] {
            keymap_ = text;
            for (wl_resource* keyboard : keyboards_) sendKeymapTo(keyboard);
        });
    }
    // To every keyboard: a keymap file holding `bytes`, said to hold `size`, and cut to `cutTo`
    // bytes (when not negative) once it was sent.
    void sendKeymapFile(const std::string& bytes, std::uint32_t size, off_t cutTo = -1) {
        run([&] {
            for (wl_resource* keyboard : keyboards_) {
                const int fd = memfd_create("keymap", MFD_CLOEXEC);
                (void)!write(fd, bytes.data(), bytes.size());
                wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
                if (cutTo >= 0) (void)!ftruncate(fd, cutTo);
                close(fd);
            }
        });
    }
    // Sends every keyboard that binds from now on the modifiers with this group, after its keymap
    // (as labwc sends every client the group, a client without a window too).
    void sendGroupOnBind(std::uint32_t layout) { groupOnBind_ = static_cast<int>(layout); }
    void sendLayout(std::uint32_t layout) {
        run([&] {
            for (wl_resource* keyboard : keyboards_) wl_keyboard_send_modifiers(keyboard, 1, 0, 0, 0, layout);
        });
    }
    // A connection made by the compositor itself, as one hands it to a program it starts
    // (WAYLAND_SOCKET): the client's end.
    int handClient() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        run([&] { wl_client_create(display_, ends[0]); });
        return ends[1];
    }
    int keyboards() {
        int n = 0;
        run([&] { n = static_cast<int>(keyboards_.size()); });
        return n;
    }

private:
    static int runQueued(int fd, std::uint32_t, void* data) {
        auto* self = static_cast<Compositor*>(data);
        std::uint64_t count;
        (void)!read(fd, &count, sizeof count);
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            work.swap(self->queued_);
        }
        for (auto& item : work) item();
        return 0;
    }

    void sendKeymapTo(wl_resource* keyboard) {
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        (void)!write(fd, keymap_.c_str(), keymap_.size() + 1);
        wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(keymap_.size() + 1));
        close(fd);
    }

    static void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        static const struct wl_seat_interface seat = {
            [](wl_client*, wl_resource*, std::uint32_t) {}, // get_pointer
            getKeyboard,
            [](wl_client*, wl_resource*, std::uint32_t) {}, // get_touch
            [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
        };
        wl_resource* resource = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &seat, data, nullptr);
        wl_seat_send_capabilities(resource, WL_SEAT_CAPABILITY_KEYBOARD);
    }
    static void getKeyboard(wl_client* client, wl_resource* seat, std::uint32_t id) {
        static const struct wl_keyboard_interface keyboard = {[](wl_client*, wl_resource* r) { wl_resource_destroy(r); }};
        auto* self = static_cast<Compositor*>(wl_resource_get_user_data(seat));
        wl_resource* resource = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
        wl_resource_set_implementation(resource, &keyboard, self, [](wl_resource* r) {
            auto* owner = static_cast<Compositor*>(wl_resource_get_user_data(r));
            owner->keyboards_.erase(std::remove(owner->keyboards_.begin(), owner->keyboards_.end(), r), owner->keyboards_.end());
        });
        self->keyboards_.push_back(resource);
        self->sendKeymapTo(resource);
        if (self->groupOnBind_ >= 0)
            wl_keyboard_send_modifiers(resource, 1, 0, 0, 0, static_cast<std::uint32_t>(self->groupOnBind_));
    }

    wl_display* display_;
    std::string keymap_;
    std::vector<wl_resource*> keyboards_;
    std::atomic<int> groupOnBind_{-1};
    int wake_;
    wl_event_source* wakeSource_;
    std::mutex mutex_;
    std::vector<std::function<void()>> queued_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class CompositorKeymap : public testing::Test {
protected:
    void SetUp() override {
        runtime_ = std::filesystem::temp_directory_path() / ("quorvik-wayland-" + std::to_string(getpid()));
        std::filesystem::create_directories(runtime_);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        input::usPlaces(0, places_);
    }
    void TearDown() override {
        input::wayland_keymap::stop();
        std::filesystem::remove_all(runtime_);
    }

    bool start(long waitMs = 3000) { return input::wayland_keymap::start(waitMs, why_, sizeof why_); }

    // What follow brings within a second; the key found for vk then (0 when nothing came).
    bool followed(milliseconds within = milliseconds(1000)) {
        const auto deadline = steady_clock::now() + within;
        do {
            if (input::wayland_keymap::follow(keymap_)) {
                input::findKeys(keymap_, places_, keys_);
                return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        } while (steady_clock::now() < deadline);
        return false;
    }
    // Follows until `count` keymaps have arrived, for at most 2 s: whether follow brought keys.
    bool followedKeymap(unsigned count) {
        bool brought = false;
        for (const auto deadline = steady_clock::now() + seconds(2);
             input::wayland_keymap::keymapsReceived() < count && steady_clock::now() < deadline;)
            brought = followed(milliseconds(5)) || brought;
        return brought;
    }
    std::uint16_t key(char vk) const { return keys_.of[static_cast<std::uint8_t>(vk)]; }

    std::filesystem::path runtime_;
    char why_[512] = "";
    input::Keymap keymap_{};
    input::KeyCodes places_{}, keys_{};
};

TEST_F(CompositorKeymap, KeysAreFoundOnItsKeymapAndFollowItsChanges) {
    Compositor compositor("wayland-0", keymapText("fr"));
    ASSERT_TRUE(start()) << why_;
    ASSERT_TRUE(followed()) << "the first keymap did not come";
    EXPECT_EQ(key('A'), KEY_Q);
    EXPECT_EQ(key('M'), KEY_SEMICOLON);
    EXPECT_FALSE(followed(milliseconds(100))) << "nothing new came, yet follow said so";

    compositor.sendKeymap(keymapText("de"));
    ASSERT_TRUE(followed()) << "the new keymap was not taken";
    EXPECT_EQ(key('A'), KEY_A);
    EXPECT_EQ(key('Y'), KEY_Z);

    compositor.sendKeymap(keymapText("us,de"));
    ASSERT_TRUE(followed());
    EXPECT_EQ(key('Y'), KEY_Y) << "a new keymap starts on its first layout";
    compositor.sendLayout(1);
    ASSERT_TRUE(followed()) << "the change of layout was not taken";
    EXPECT_EQ(key('Y'), KEY_Z);

    // The layout said for the keymap before does not carry over to the next one.
    compositor.sendKeymap(keymapText("fr,de"));
    ASSERT_TRUE(followed());
    EXPECT_EQ(key('A'), KEY_Q) << "a new keymap starts on its first layout";
}

TEST_F(CompositorKeymap, ABrokenKeymapKeepsTheKeysFoundBeforeAndIsSaidOnce) {
    CapturedStderr err;
    Compositor compositor("wayland-0", keymapText("fr"));
    ASSERT_TRUE(start()) << why_;
    ASSERT_TRUE(followed());
    const unsigned keymaps = input::wayland_keymap::keymapsReceived();
    compositor.sendKeymap("xkb_keymap { this is not a keymap");
    EXPECT_FALSE(followed(milliseconds(300)));
    compositor.sendKeymap("");
    EXPECT_FALSE(followed(milliseconds(300)));
    // Text on which libxkbcommon 1.5 writes through a null pointer.
    compositor.sendKeymap("xkb_keycodes{key<>{,K}");
    EXPECT_FALSE(followed(milliseconds(300)));
    // A keymap that compiles, with no layout: no key types anything on it.
    compositor.sendKeymap("xkb_keymap { xkb_keycodes { <AC01> = 38; }; xkb_types { }; xkb_compat { }; xkb_symbols { }; };");
    EXPECT_FALSE(followed(milliseconds(300)));
    EXPECT_EQ(input::wayland_keymap::keymapsReceived(), keymaps) << "a keymap was taken";
    EXPECT_EQ(key('A'), KEY_Q);
    EXPECT_EQ(err.text(),
              "quorvik: the keyboard layout that the Wayland compositor sent cannot be read; the keys stay where they were "
              "found before (at their places on a US keyboard, if no layout was read yet).\n");
    compositor.sendKeymap(keymapText("de"));
    EXPECT_TRUE(followed()) << "a good keymap after a broken one is taken";
}

// A program started with SIGCHLD ignored (it is inherited) would have the kernel reap the child
// that tries each keymap before its end could be read.
TEST_F(CompositorKeymap, WithSigchldIgnoredKeymapsAreStillTried) {
    CapturedStderr err;
    signal(SIGCHLD, SIG_IGN);
    Compositor compositor("wayland-0", keymapText("fr"));
    ASSERT_TRUE(start()) << why_;
    EXPECT_TRUE(followed(milliseconds(2000))) << "a good keymap was refused";
    EXPECT_EQ(key('A'), KEY_Q);
    compositor.sendKeymap("xkb_keycodes{key<>{,K}");
    EXPECT_FALSE(followed(milliseconds(300)));
    compositor.sendKeymap(keymapText("de"));
    EXPECT_TRUE(followed(milliseconds(2000)));
    EXPECT_EQ(key('A'), KEY_A);
    signal(SIGCHLD, SIG_DFL);
    EXPECT_EQ(err.text(),
              "quorvik: the keyboard layout that the Wayland compositor sent cannot be read; the keys stay where they were "
              "found before (at their places on a US keyboard, if no layout was read yet).\n");
}

// A keymap file that holds less than its size says, from the start or once the compositor cut it,
// is read as far as it goes (where it used to end the program with SIGBUS), and one far larger
// than any keymap is not read at all.
TEST_F(CompositorKeymap, AKeymapFileIsReadWithinItsRealSizeAndABound) {
    const std::string german = keymapText("de");
    const auto size = static_cast<std::uint32_t>(german.size() + 1);
    const std::string whole(german.c_str(), size);
    std::string padded = german + std::string(2 << 20, ' '); // whitespace after its text: a keymap of 2 MB
    padded += '\0';
    const struct {
        const char* what;
        std::string bytes;
        std::uint32_t size;
        off_t cutTo;
        bool taken;
    } cases[] = {
        {"an empty file said to hold 100 bytes", "", 100, -1, false},
        {"4096 bytes said to be 8192", german.substr(0, 4096), 8192, -1, false},
        {"a whole keymap in a file said to be 8192 bytes longer", whole, size + 8192, -1, true},
        {"emptied after it was sent", whole, size, 0, false},
        {"cut to 4096 bytes after it was sent", whole, size, 4096, false},
        {"a whole keymap said to be 4 GB", whole, 0xffffffffu, -1, false},
        {"a keymap of 2 MB", padded, static_cast<std::uint32_t>(padded.size()), -1, false},
    };
    CapturedStderr err;
    Compositor compositor("wayland-0", keymapText("fr"));
    ASSERT_TRUE(start()) << why_;
    ASSERT_TRUE(followed());
    for (const auto& c : cases) {
        compositor.sendKeymapFile(c.bytes, c.size, c.cutTo);
        EXPECT_EQ(followed(milliseconds(c.taken ? 2000 : 300)), c.taken) << c.what;
        EXPECT_EQ(key('A'), c.taken ? KEY_A : KEY_Q) << c.what << ": the keys are found on German if it was taken, "
                                                               "else they stay on French";
        compositor.sendKeymap(keymapText("fr"));
        ASSERT_TRUE(followed(milliseconds(2000))) << "a good keymap after " << c.what;
    }
    EXPECT_EQ(err.text(),
              "quorvik: the keyboard layout that the Wayland compositor sent cannot be read; the keys stay where they were "
              "found before (at their places on a US keyboard, if no layout was read yet).\n");
}

// The layout in use, as the compositor or the desktop tells it, must be one of the keymap's: any
// other (sway's 3 or 65535, kwin's 1001, with two layouts) leaves the keys where they are, where
// it used to be taken modulo the layouts. Said once.
TEST_F(CompositorKeymap, ALayoutOutsideTheKeymapIsRefusedAndSaidOnce) {
    // The compositor's rows come first: once the desktop has told one, the compositor's is not used.
    const struct {
        bool desktop; // the desktop tells it (else the compositor, in wl_keyboard.modifiers)
        std::uint32_t layout;
        bool taken;
    } cases[] = {
        {false, 1, true},   {false, 2, false},      {false, 7, false}, {false, 0, true},
        {true, 1, true},    {true, 2, false},       {true, 3, false},  {true, 0, true},
        {true, 65535, false}, {true, 1001, false}, {true, 0xffffffffu, false}, {true, 1, true},
    };
    // The key of Z on each layout of "fr,de": French's is where a US keyboard has W, German's Y.
    const std::uint16_t zOn[] = {KEY_W, KEY_Y};
    const std::string said = "quorvik: the Wayland compositor says that keyboard layout 2 is in use (counting from 0), but its "
                             "keymap has only 2; the keys stay where they were found before (at their places on a US "
                             "keyboard, if no layout was read yet).\n";
    CapturedStderr err;
    Compositor compositor("wayland-0", keymapText("fr,de"));
    ASSERT_TRUE(start()) << why_;
    ASSERT_TRUE(followed());
    std::uint16_t z = zOn[0];
    bool refused = false;
    for (const auto& c : cases) {
        const std::string what = std::string(c.desktop ? "the desktop" : "the compositor") + "'s layout " + std::to_string(c.layout);
        if (c.desktop)
            input::wayland_keymap::useActiveLayout(c.layout);
        else
            compositor.sendLayout(c.layout);
        EXPECT_EQ(followed(milliseconds(c.taken ? 2000 : 300)), c.taken) << what;
        if (c.taken) z = zOn[c.layout];
        EXPECT_EQ(key('Z'), z) << what;
        // The first one refused is said as soon as it is taken in (the compositor's comes a while
        // after it was sent).
        refused = refused || !c.taken;
        for (const auto deadline = steady_clock::now() + seconds(2); refused && err.text().empty() && steady_clock::now() < deadline;)
            followed(milliseconds(5));
        EXPECT_EQ(err.text(), refused ? said : "") << what;
    }

    // The desktop tells layout 3: a keymap with four layouts takes it, one with two again not.
    input::wayland_keymap::useActiveLayout(3);
    EXPECT_FALSE(followed(milliseconds(300)));
    const unsigned keymaps = input::wayland_keymap::keymapsReceived();
    compositor.sendKeymap(keymapText("us,fr,us,de"));
    EXPECT_TRUE(followedKeymap(keymaps + 1)) << "the layout told is taken once the keymap has it";
    EXPECT_EQ(key('Z'), KEY_Y) << "German, the fourth layout";
    compositor.sendKeymap(keymapText("fr,de"));
    EXPECT_FALSE(followedKeymap(keymaps + 2));
    EXPECT_EQ(input::wayland_keymap::keymapsReceived(), keymaps + 2) << "the last keymap did not come";
    EXPECT_EQ(key('Z'), KEY_Y);
    EXPECT_EQ(err.text(), said) << "said once";
}

TEST_F(CompositorKeymap, ACompositorThatGoesAwayKeepsTheKeysAndIsSaidOnce) {
    CapturedStderr err;
    {
        Compositor compositor("wayland-0", keymapText("fr"));
        ASSERT_TRUE(start()) << why_;
        ASSERT_TRUE(followed());
    }
    const auto begun = steady_clock::now();
    EXPECT_FALSE(followed(milliseconds(300)));
    EXPECT_FALSE(followed(milliseconds(100)));
    EXPECT_LT(steady_clock::now() - begun, milliseconds(2000)) << "following a gone compositor waited";
    EXPECT_EQ(key('A'), KEY_Q);
    EXPECT_EQ(err.text(), "quorvik: the connection to the Wayland compositor was lost; the keys stay where they were "
                          "found on its last keyboard layout.\n");
}

TEST_F(CompositorKeymap, ACompositorThatNeverAnswersIsNotWaitedForLong) {
    // A socket that takes connections (the kernel's backlog does) but is never read.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/wayland-0", runtime_.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const auto begun = steady_clock::now();
    EXPECT_TRUE(start(300)) << why_;
    const auto took = duration_cast<milliseconds>(steady_clock::now() - begun);
    EXPECT_LT(took, milliseconds(2000)) << "start waited " << took.count() << " ms for a silent compositor";
    EXPECT_FALSE(followed(milliseconds(100)));
    close(listener);
}

// A compositor that takes no connection (stopped, or hung with its backlog full) kept the start
// waiting for ever in connect: the connect now takes its part of the start's bound, and goes on
// when the compositor takes it within the bound.
TEST_F(CompositorKeymap, ACompositorThatTakesNoConnectionIsGivenUpWithinTheBound) {
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/wayland-0", runtime_.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> waiting; // connections that fill the backlog
    for (int n = 0; n < 64; ++n) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            close(fd);
            break;
        }
        waiting.push_back(fd);
    }
    ASSERT_FALSE(waiting.empty());
    ASSERT_LT(waiting.size(), 64u) << "the backlog never filled";

    // start in a thread of its own: a connect that waits for ever is freed by closing the listener.
    const auto startWithin = [&](long waitMs, milliseconds acceptAfter, bool& started) {
        const auto begun = steady_clock::now();
        std::future<bool> result = std::async(std::launch::async, [&] { return start(waitMs); });
        if (acceptAfter.count() > 0 && result.wait_for(acceptAfter) == std::future_status::timeout) {
            const int accepted = accept(listener, nullptr, nullptr); // room for one more
            if (accepted >= 0) waiting.push_back(accepted);
        }
        if (result.wait_for(seconds(5)) == std::future_status::timeout) {
            ADD_FAILURE() << "start still waits for the connection after 5 s";
            close(listener);
            listener = -1;
        }
        started = result.get();
        return duration_cast<milliseconds>(steady_clock::now() - begun).count();
    };
    bool started = true;
    const auto took = startWithin(300, milliseconds(0), started);
    EXPECT_FALSE(started);
    EXPECT_STREQ(why_, "the Wayland compositor \"wayland-0\" did not take the connection within 300 ms");
    EXPECT_GE(took, 250) << "start gave up before its bound";
    EXPECT_LT(took, 3000) << "start waited " << took << " ms";

    // Room in the backlog 100 ms into the wait: start connects (and then waits for the silent
    // compositor's answers until its bound).
    const auto connected = startWithin(1000, milliseconds(100), started);
    EXPECT_TRUE(started) << why_;
    EXPECT_LT(connected, 4000);
    input::wayland_keymap::stop();
    for (int fd : waiting) close(fd);
    if (listener >= 0) close(listener);
}

// The compositor's socket, as libwayland's wl_display_connect finds it: WAYLAND_DISPLAY as a name
// in XDG_RUNTIME_DIR (an absolute directory), or as an absolute path; without it, the only
// socket in XDG_RUNTIME_DIR.
TEST_F(CompositorKeymap, TheSocketIsFoundAsLibwaylandFindsIt) {
    std::filesystem::create_directories(runtime_ / "sub");
    const std::string runtime = runtime_.string();
    const std::string absolute = runtime + "/wayland-0";
    const std::string tooLong = "wayland-" + std::string(120, 'x');
    const struct {
        const char* display; // WAYLAND_DISPLAY; nullptr: not set
        std::string runtimeDir; // XDG_RUNTIME_DIR; "": not set
        const char* why;     // nullptr: connects
    } cases[] = {
        {"wayland-0", runtime, nullptr},
        {nullptr, runtime, nullptr},
        {"../wayland-0", runtime + "/sub", nullptr},
        {"", runtime, nullptr}, // as if not set
        {absolute.c_str(), "", nullptr},
        {absolute.c_str(), "relative/dir", nullptr},
        {"wayland-0", "", "cannot connect to the Wayland compositor \"wayland-0\" (No such file or directory)"},
        {"wayland-0", "relative/dir", "cannot connect to the Wayland compositor \"wayland-0\" (No such file or directory)"},
        {"wayland-1", runtime, "cannot connect to the Wayland compositor \"wayland-1\" (No such file or directory)"},
        {tooLong.c_str(), runtime, nullptr}, // why: below
    };
    Compositor compositor("wayland-0", keymapText("fr"));
    for (const auto& c : cases) {
        const std::string what = std::string("WAYLAND_DISPLAY=") + (c.display ? c.display : "(not set)") +
                                 " XDG_RUNTIME_DIR=" + c.runtimeDir;
        if (c.display)
            setenv("WAYLAND_DISPLAY", c.display, 1);
        else
            unsetenv("WAYLAND_DISPLAY");
        if (c.runtimeDir.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", c.runtimeDir.c_str(), 1);
        const bool tooLongName = c.display == tooLong.c_str();
        const bool connects = !c.why && !tooLongName;
        EXPECT_EQ(start(), connects) << what << ": " << why_;
        if (connects) {
            EXPECT_TRUE(followed()) << what << ": no keymap came";
            EXPECT_EQ(key('A'), KEY_Q) << what;
        } else if (tooLongName) {
            EXPECT_EQ(std::string(why_), "cannot connect to the Wayland compositor \"" + tooLong + "\" (File name too long)");
        } else {
            EXPECT_STREQ(why_, c.why) << what;
        }
        input::wayland_keymap::stop();
        keys_ = {};
    }
}

// wlroots is known by a protocol of its own; kwin offers the wlroots layer shell too.
TEST_F(CompositorKeymap, WlrootsIsKnownByItsOwnProtocols) {
    static const wl_interface kLayerShell = {"zwlr_layer_shell_v1", 1, 0, nullptr, 0, nullptr};
    static const wl_interface kScreencopy = {"zwlr_screencopy_manager_v1", 1, 0, nullptr, 0, nullptr};
    const struct {
        const char* what;
        std::vector<const wl_interface*> globals;
        bool wlroots;
    } cases[] = {
        {"a seat alone", {}, false},
        {"the layer shell (kwin has it too)", {&kLayerShell}, false},
        {"screencopy", {&kLayerShell, &kScreencopy}, true},
    };
    for (const auto& c : cases) {
        Compositor compositor("wayland-0", keymapText("us"));
        for (const wl_interface* interface : c.globals) compositor.offer(interface);
        ASSERT_TRUE(start()) << why_;
        EXPECT_EQ(input::desktops::recognise(input::wayland_keymap::offers) == input::desktops::Desktop::Sway, c.wlroots)
            << c.what;
        input::wayland_keymap::stop();
    }
}

// The names of the globals are the compositor's to choose: only the first 256, each shorter than
// 64 bytes, are kept, and the keymap is read all the same.
TEST_F(CompositorKeymap, TheGlobalsKeptAreBounded) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("zq_global_" + std::to_string(i));
    names.push_back(std::string(63, 'l'));
    names.push_back(std::string(64, 'm'));
    names.push_back(std::string(1000, 'n'));
    std::vector<wl_interface> interfaces;
    for (const std::string& name : names) interfaces.push_back({name.c_str(), 1, 0, nullptr, 0, nullptr});
    Compositor compositor("wayland-0", keymapText("fr"));
    // The long names first, then the many.
    for (std::size_t i = 300; i < interfaces.size(); ++i) compositor.offer(&interfaces[i]);
    for (std::size_t i = 0; i < 300; ++i) compositor.offer(&interfaces[i]);
    ASSERT_TRUE(start()) << why_;
    EXPECT_TRUE(input::wayland_keymap::offers(std::string(63, 'l').c_str()));
    EXPECT_FALSE(input::wayland_keymap::offers(std::string(64, 'm').c_str()));
    EXPECT_FALSE(input::wayland_keymap::offers(std::string(1000, 'n').c_str()));
    // wl_seat and the 63-byte name came before them: 254 of the many are kept.
    EXPECT_TRUE(input::wayland_keymap::offers("wl_seat"));
    EXPECT_TRUE(input::wayland_keymap::offers("zq_global_253"));
    EXPECT_FALSE(input::wayland_keymap::offers("zq_global_254"));
    input::Keymap keymap{};
    EXPECT_TRUE(input::wayland_keymap::follow(keymap)) << "the keymap was not read";
    input::wayland_keymap::stop();
}

TEST_F(CompositorKeymap, WithoutACompositorStartSaysWhy) {
    EXPECT_FALSE(start());
    EXPECT_STREQ(why_, "WAYLAND_DISPLAY is not set and there is no compositor's socket in XDG_RUNTIME_DIR");
    setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    EXPECT_FALSE(start());
    EXPECT_EQ(std::string(why_).rfind("cannot connect to the Wayland compositor \"wayland-9\"", 0), 0u) << why_;
    // The only socket in XDG_RUNTIME_DIR, named with terminal escapes, and nobody listening on it:
    // its name reaches the line shown, never the terminal.
    unsetenv("WAYLAND_DISPLAY");
    const std::string hostile = "wayland-\x1b]0;owned\x07\x1b[2J";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime_.c_str(), hostile.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    EXPECT_FALSE(start());
    EXPECT_EQ(std::string(why_).rfind("cannot connect to the Wayland compositor \"wayland-\\x1b]0;owned\\x07\\x1b[2J\"", 0),
              0u)
        << why_;
    EXPECT_EQ(std::string(why_).find('\x1b'), std::string::npos);
}

// A program that its compositor started with a connection of its own (WAYLAND_SOCKET) takes that
// one, whatever WAYLAND_DISPLAY and the runtime directory say, and is not held up by them.
TEST_F(CompositorKeymap, AConnectionHandedOnByTheCompositorIsTaken) {
    Compositor compositor("wayland-handed", keymapText("de"));
    const int handed = compositor.handClient();
    setenv("WAYLAND_SOCKET", std::to_string(handed).c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-nobody", 1);
    const bool started = start();
    unsetenv("WAYLAND_SOCKET"); // libwayland unsets it; a failed start must not leave it either
    ASSERT_TRUE(started) << why_;
    ASSERT_TRUE(followed());
    EXPECT_EQ(key('Y'), KEY_Z); // German's Y
}

// The socket when WAYLAND_DISPLAY is not set, as a user service finds it.
TEST_F(CompositorKeymap, SocketNameWithoutWaylandDisplay) {
    struct Case {
        std::vector<std::string> sockets;
        const char* expected; // nullptr: none is taken
    };
    const Case cases[] = {
        {{}, nullptr},
        {{"wayland-0"}, "wayland-0"},
        {{"wayland-1"}, "wayland-1"},
        {{"wayland-1", "wayland-0"}, "wayland-0"},
        {{"wayland-1", "wayland-2"}, nullptr}, // two compositors and no usual one: which is the user's?
    };
    for (const Case& c : cases) {
        std::vector<int> listeners;
        for (const std::string& name : c.sockets) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime_.c_str(), name.c_str());
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            listeners.push_back(fd);
        }
        std::ofstream((runtime_ / "wayland-3.lock").string()) << "";
        char name[64] = "";
        const bool found = input::wayland_keymap::socketName(name, sizeof name);
        EXPECT_EQ(found, c.expected != nullptr) << testing::PrintToString(c.sockets) << " gave " << name;
        if (c.expected && found) {
            EXPECT_STREQ(name, c.expected);
        }
        for (int fd : listeners) close(fd);
        for (const std::string& name : c.sockets) std::filesystem::remove(runtime_ / name);
    }
    setenv("WAYLAND_DISPLAY", "wayland-5", 1);
    char name[64] = "";
    EXPECT_TRUE(input::wayland_keymap::socketName(name, sizeof name));
    EXPECT_STREQ(name, "wayland-5");
}

// A client resets its locked modifiers with each new keymap, and kwin does not send them again
// while they stay the same: after kwin's new keymap, the focused window takes NumLock for off. The
// uinput backend, which follows the keymap at each batch, makes kwin send them with a Ctrl tap
// before the next key that NumLock changes, and only then; and once at the start, since a keymap
// may have come before it.
class AfterKwinsNewKeymap : public uinput_ends::UinputBackend {
protected:
    void SetUp() override {
        UinputBackend::SetUp();
        runtime_ = std::filesystem::temp_directory_path() / ("quorvik-kwin-" + std::to_string(getpid()));
        std::filesystem::create_directories(runtime_);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        input::wayland_keymap::stop();
        std::filesystem::remove_all(runtime_);
        UinputBackend::TearDown();
    }

    // The backend as start leaves it with this NumLock and compositor, following `compositor`.
    void begin(bool numLock, bool kwin) {
        char why[512];
        ASSERT_TRUE(input::wayland_keymap::start(3000, why, sizeof why)) << why;
        input::uinput::WaitState added = input::uinput::startWait(true, true);
        added.phase = input::uinput::Phase::Added;
        added.numLock = numLock;
        using input::desktops::Desktop;
        input::uinput::picked(added, input::desktops::numLockNeeds(Desktop::Kde, kwin ? Desktop::Kde : Desktop::Other));
        keymapsBefore_ = input::wayland_keymap::keymapsReceived();
    }
    // Waits until the compositor's newest keymap has arrived.
    void keymapArrives() {
        ++keymapsBefore_;
        input::Keymap scratch{};
        const auto deadline = steady_clock::now() + seconds(2);
        while (input::wayland_keymap::keymapsReceived() < keymapsBefore_ && steady_clock::now() < deadline) {
            input::wayland_keymap::follow(scratch);
            std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_EQ(input::wayland_keymap::keymapsReceived(), keymapsBefore_) << "the new keymap did not come";
    }
    uinput_ends::InputEvents typed(int vk) {
        input::uinput::keyEvent(static_cast<std::uint8_t>(vk), 0);
        return flushed();
    }

    std::filesystem::path runtime_;
    unsigned keymapsBefore_ = 0;
};

TEST_F(AfterKwinsNewKeymap, TheNextKeypadKeyComesAfterACtrlTap) {
    using uinput_ends::press;
    using uinput_ends::release;
    Compositor compositor("wayland-0", keymapText("us"));
    begin(true, true);
    EXPECT_EQ(typed(0x67), press(KEY_LEFTCTRL) + release(KEY_LEFTCTRL) + press(KEY_KP7)) << "at the start"; // VK_NUMPAD7
    EXPECT_EQ(typed(0x67), press(KEY_KP7)) << "once is enough";
    compositor.sendKeymap(keymapText("fr"));
    keymapArrives();
    EXPECT_EQ(typed(0x45), press(KEY_E)) << "a key that NumLock does not change"; // 'E': the same on fr
    EXPECT_EQ(typed(0x6E), press(KEY_LEFTCTRL) + release(KEY_LEFTCTRL) + press(KEY_KPDOT)); // VK_DECIMAL
    EXPECT_EQ(typed(0x68), press(KEY_KP8)) << "once is enough"; // VK_NUMPAD8

    // A modifier of the token's own makes kwin send them: no Ctrl tap after it.
    compositor.sendKeymap(keymapText("de"));
    keymapArrives();
    EXPECT_EQ(typed(0x10), press(KEY_LEFTSHIFT)); // VK_SHIFT
    EXPECT_EQ(typed(0x60), press(KEY_KP0));       // VK_NUMPAD0
}

TEST_F(AfterKwinsNewKeymap, NothingIsAddedWhereNoneIsNeeded) {
    const struct {
        const char* what;
        bool numLock, kwin;
    } cases[] = {
        {"NumLock off: the keypad's other keys are meant", false, true},
        {"another compositor sends the modifiers after every keymap", true, false},
    };
    Compositor compositor("wayland-0", keymapText("us"));
    for (const auto& c : cases) {
        input::wayland_keymap::stop();
        input::uinput::attach(ends[0]);
        begin(c.numLock, c.kwin);
        EXPECT_EQ(typed(0x67), uinput_ends::press(KEY_KP7)) << c.what << ", at the start";
        compositor.sendKeymap(keymapText("fr"));
        keymapArrives();
        EXPECT_EQ(typed(0x67), uinput_ends::press(KEY_KP7)) << c.what;
    }
}

} // namespace

namespace {

// The layout in use as the desktop tells it (here sway, through its socket), which the compositor
// tells no client without a window: taken at the start and followed while the program types. Where
// no desktop tells it and the keymap has several layouts, one line says that the first is taken.
class ActiveLayout : public uinput_ends::UinputBackend {
protected:
    void SetUp() override {
        UinputBackend::SetUp();
        runtime_ = std::filesystem::temp_directory_path() / ("quorvik-active-" + std::to_string(getpid()));
        std::filesystem::create_directories(runtime_);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime_ / "no-bus").string()).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SWAYSOCK");
    }
    void TearDown() override {
        input::active_layout::end();
        input::wayland_keymap::stop();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::filesystem::remove_all(runtime_);
        UinputBackend::TearDown();
    }

    // The backend as start leaves it on the compositor that runs.
    void begin(long waitMs = 3000) {
        char why[512];
        ASSERT_TRUE(input::wayland_keymap::start(waitMs, why, sizeof why)) << why;
        input::uinput::askActiveLayout();
        input::uinput::WaitState added = input::uinput::startWait(true, true);
        added.phase = input::uinput::Phase::Added;
        input::uinput::picked(added, {});
        input::uinput::takeActiveLayout();
    }
    // The key the backend presses for vk (and releases at once).
    std::uint16_t keyOf(int vk) {
        input::uinput::keyEvent(static_cast<std::uint8_t>(vk), 0);
        input::uinput::keyEvent(static_cast<std::uint8_t>(vk), 2); // KEYEVENTF_KEYUP
        const uinput_ends::InputEvents events = flushed();
        return events.empty() ? 0 : events.front().code;
    }
    // The key for vk once it is `expected`, asked again until `within` has passed; else the last
    // one pressed.
    std::uint16_t keyOnceItIs(int vk, std::uint16_t expected, milliseconds within = seconds(2)) {
        std::uint16_t key = keyOf(vk);
        for (const auto deadline = steady_clock::now() + within; key != expected && steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(milliseconds(5));
            key = keyOf(vk);
        }
        return key;
    }

    std::filesystem::path runtime_;
};

std::string ourKeyboardOnLayout(int layout) {
    return R"({"change":"xkb_layout","input":{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":)" +
           std::to_string(layout) + "}}";
}

TEST_F(ActiveLayout, SwaysLayoutInUseIsTakenAtTheStartAndFollowed) {
    static const wl_interface kScreencopy = {"zwlr_screencopy_manager_v1", 1, 0, nullptr, 0, nullptr};
    Compositor compositor("wayland-0", keymapText("fr,de"));
    compositor.offer(&kScreencopy);
    FakeSway sway((runtime_ / "sway-ipc.1000.7.sock").string(),
                  R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])");
    CapturedStderr err;
    begin();
    EXPECT_EQ(keyOf('Z'), KEY_Y) << "German in use: its Z key (French's is where a US keyboard has W)";
    EXPECT_EQ(keyOf('A'), KEY_A);

    sway.sendEvent(ourKeyboardOnLayout(0)); // the user switches to French
    const std::uint16_t m = keyOnceItIs('M', KEY_SEMICOLON);
    EXPECT_EQ(m, KEY_SEMICOLON) << "French's M key after the switch";
    EXPECT_EQ(keyOf('A'), KEY_Q);

    compositor.sendKeymap(keymapText("de,fr")); // the layouts reordered in sway's settings
    sway.sendEvent(ourKeyboardOnLayout(1));
    const std::uint16_t a = keyOnceItIs('A', KEY_Q);
    EXPECT_EQ(a, KEY_Q) << "French, now the second layout of the new keymap";
    EXPECT_EQ(err.text(), "");
}

// A compositor too busy to answer within the start's bound (gnome-shell while IBus starts, say)
// has not said what it is yet: the desktop is asked once it has, and the keys follow its answer.
TEST_F(ActiveLayout, ACompositorTooBusyAtTheStartIsKnownAndItsDesktopAskedLater) {
    static const wl_interface kScreencopy = {"zwlr_screencopy_manager_v1", 1, 0, nullptr, 0, nullptr};
    Compositor compositor("wayland-0", keymapText("fr,de"));
    compositor.offer(&kScreencopy);
    FakeSway sway((runtime_ / "sway-ipc.1000.7.sock").string(),
                  R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])");
    std::thread busy([&] { compositor.run([] { std::this_thread::sleep_for(milliseconds(800)); }); });
    std::this_thread::sleep_for(milliseconds(50)); // the compositor's thread is held
    CapturedStderr err;
    begin(200);
    EXPECT_FALSE(input::wayland_keymap::globalsKnown()) << "the compositor answered in time after all";
    busy.join();
    // (Z: at its US place until a keymap comes, on French's W key, on German's Y key.)
    const std::uint16_t z = keyOnceItIs('Z', KEY_Y, seconds(3));
    EXPECT_EQ(z, KEY_Y) << "German, as sway says, once the compositor answered";
    EXPECT_EQ(err.text(), "");
}

// GNOME: mutter (known by GTK's own protocol) with gnome-shell's keymap of two input sources and
// the locale's US layout after them; the source in use in GNOME's settings.
TEST_F(ActiveLayout, GnomesSourceInUseIsTakenAtTheStartAndFollowed) {
    static const wl_interface kGtkShell = {"gtk_shell1", 1, 0, nullptr, 0, nullptr};
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GSETTINGS_SCHEMA_DIR", QUORVIK_TEST_SCHEMAS, 1);
    GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
    const auto set = [&](const char* key, std::vector<const char*> layouts) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
        for (const char* layout : layouts) g_variant_builder_add(&builder, "(ss)", "xkb", layout);
        g_settings_set_value(settings, key, g_variant_builder_end(&builder));
    };
    set("sources", {"fr", "de"});
    set("mru-sources", {"de", "fr"});
    Compositor compositor("wayland-0", keymapText("fr,de,us"));
    compositor.offer(&kGtkShell);
    CapturedStderr err;
    begin();
    EXPECT_EQ(keyOf('Z'), KEY_Y) << "German in use: its Z key";
    set("mru-sources", {"fr", "de"}); // Super+Space
    const std::uint16_t z = keyOnceItIs('Z', KEY_W);
    EXPECT_EQ(z, KEY_W) << "French's Z key after the switch";
    EXPECT_EQ(err.text(), "");
    g_object_unref(settings);
}

// A compositor that sends the group to every client (labwc) tells it itself: nothing is said.
TEST_F(ActiveLayout, WhereNoDesktopTellsItTheFirstOfSeveralIsTakenAndSaidOnce) {
    const struct {
        const char* layouts;
        int group;  // the group the compositor sends the program's keyboard at once (-1: none)
        std::uint16_t a; // the key that types 'a'
        const char* next; // a new keymap while it runs
        const char* said;
    } cases[] = {
        {"fr", -1, KEY_Q, "de", ""},
        {"fr,de", -1, KEY_Q, "de,fr", "quorvik: this desktop does not tell which of its 2 keyboard layouts is in use; the keys are found on "
                  "the first one.\n"},
        {"fr,de", 1, KEY_A, "de,fr", ""},
        {"fr,de", 0, KEY_Q, "de,fr", ""},
    };
    for (const auto& c : cases) {
        CapturedStderr err;
        {
            Compositor compositor("wayland-0", keymapText(c.layouts));
            if (c.group >= 0) compositor.sendGroupOnBind(static_cast<std::uint32_t>(c.group));
            input::uinput::attach(ends[0]);
            begin();
            if (c.group < 0) EXPECT_EQ(keyOf('A'), KEY_Q) << c.layouts << ": French, the first layout";
            else EXPECT_EQ(keyOf('A'), c.a) << c.layouts << ", the compositor's group " << c.group;
            compositor.sendKeymap(keymapText(c.next));
            EXPECT_EQ(keyOnceItIs('A', KEY_A), KEY_A) << "the new keymap's first layout";
            input::active_layout::end();
            input::wayland_keymap::stop();
        }
        EXPECT_EQ(err.text(), c.said) << c.layouts;
    }
}


// The start under kwin, through its steps after the device's creation (on the socket pair): kwin's
// word that it added the device ends the wait (org.kde.KWin), the layout in use is asked of it
// (org.kde.keyboard) and followed, and, NumLock being on, the first keypad key comes after a Ctrl
// tap that makes kwin tell the focused window its NumLock.
class UnderKwin : public ActiveLayout {
protected:
    void SetUp() override {
        ActiveLayout::SetUp();
        bus_ = std::make_unique<BusDaemon>(runtime_ / "bus");
        ASSERT_TRUE(bus_->started());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        std::filesystem::create_directories(runtime_ / "input");
    }
    void TearDown() override {
        input::active_layout::end();
        bus_.reset();
        ActiveLayout::TearDown();
    }
    std::unique_ptr<BusDaemon> bus_;
};

TEST_F(UnderKwin, TheStartTakesKwinsWordItsLayoutInUseAndItsNumLock) {
    using input::uinput::Sight;
    Compositor compositor("wayland-0", keymapText("fr,de"));
    FakeKwin kwin(bus_->address(), {"event3", "event7"});
    FakeKeyboardLayouts layouts(bus_->address(), 1);
    reportLed(LED_NUML, 1); // kwin's NumLock, written to the device it adds
    CapturedStderr err;
    const std::string input = (runtime_ / "input").string();
    const input::uinput::PickUp places = {input.c_str(), 5000, 5000, 5000};
    const input::uinput::WaitState state =
        input::uinput::startCreated("event7", true, {-1, nullptr, nullptr, Sight::Announced}, input::uinput::watchOpenings(places), places);
    EXPECT_EQ(state.phase, input::uinput::Phase::Added) << "the wait did not end on kwin's word";
    writes(); // the marker
    input::uinput::keyEvent(0x67, 0); // VK_NUMPAD7
    EXPECT_EQ(flushed(), uinput_ends::press(KEY_LEFTCTRL) + uinput_ends::release(KEY_LEFTCTRL) + uinput_ends::press(KEY_KP7))
        << "no Ctrl tap before the first keypad key";
    input::uinput::keyEvent(0x67, 2);
    flushed();
    // German in use, as kwin says: French's A Z M keys would type "qwö" there.
    EXPECT_EQ(keyOf('A'), KEY_A);
    EXPECT_EQ(keyOf('Z'), KEY_Y);
    EXPECT_EQ(keyOf('M'), KEY_M);
    layouts.switchTo({0});
    EXPECT_EQ(keyOnceItIs('A', KEY_Q), KEY_Q) << "French's A key after the switch";
    EXPECT_EQ(err.text(), "");
}

} // namespace
