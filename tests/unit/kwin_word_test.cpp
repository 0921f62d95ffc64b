// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// kwin's word that it has added the device, as the start-up wait hears it on the session bus:
// against a private dbus-daemon and a kwin of the test's own (sd-bus, in a thread) that owns
// org.kde.KWin and offers /org/kde/KWin/InputDevice with the property devicesSysNames and the
// signal deviceAdded, as kwin 5.27 and 6.3 do.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/pick_up.h"
#include "private_bus.h"

namespace {

using namespace std::chrono;

// A kwin that knows these devices and announces the ones it is told to add.
class FakeKwin {
public:
    FakeKwin(const std::string& address, std::vector<std::string> devices)
        : devices_(std::move(devices)),
          service_(address, "org.kde.KWin", "/org/kde/KWin/InputDevice", "org.kde.KWin.InputDeviceManager", kVtable, this,
                   [this](sd_bus* bus) { announce(bus); }) {}
    void add(const std::string& sysName) {
        std::lock_guard<std::mutex> lock(mutex_);
        toAnnounce_.push_back(sysName);
    }

private:
    static int names(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeKwin*>(data);
        sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string& name : self->devices_) sd_bus_message_append(reply, "s", name.c_str());
        return sd_bus_message_close_container(reply);
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("devicesSysNames", "as", names, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_SIGNAL("deviceAdded", "s", 0),
        SD_BUS_VTABLE_END,
    };
    void announce(sd_bus* bus) {
        std::vector<std::string> announce;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            announce.swap(toAnnounce_);
        }
        for (const std::string& name : announce) {
            devices_.push_back(name);
            sd_bus_emit_signal(bus, "/org/kde/KWin/InputDevice", "org.kde.KWin.InputDeviceManager", "deviceAdded", "s",
                               name.c_str());
        }
    }

    std::vector<std::string> devices_;
    std::vector<std::string> toAnnounce_;
    std::mutex mutex_;
    BusService service_; // last: it stops first
};

class KwinWord : public PrivateSessionBus {
protected:
    // Whether the watch says "event7" was added within `within`, as the wait reads it.
    static bool heard(input::uinput::Announcements& kwin, milliseconds within = milliseconds(2000)) {
        const auto deadline = steady_clock::now() + within;
        while (kwin.fd >= 0 && steady_clock::now() < deadline) {
            pollfd ready = {kwin.fd, POLLIN, 0};
            poll(&ready, 1, 50);
            if (kwin.announced(kwin, "event7")) return true;
        }
        return false;
    }
};

TEST_F(KwinWord, ADeviceKwinHadAddedBeforeItWasAskedIsHeard) {
    FakeKwin kwin(address_, {"event3", "event7"});
    input::uinput::Announcements watch = input::uinput::watchKwin("event7");
    ASSERT_GE(watch.fd, 0);
    EXPECT_EQ(watch.sight, input::uinput::Sight::KwinAdded);
    EXPECT_TRUE(heard(watch));
    EXPECT_TRUE(input::uinput::kwinRuns(watch, 1000));
    input::uinput::stopWatching(watch);
    EXPECT_EQ(watch.fd, -1);
}

TEST_F(KwinWord, OnlyItsDeviceAddedLaterIsHeard) {
    FakeKwin kwin(address_, {"event3"});
    input::uinput::Announcements watch = input::uinput::watchKwin("event7");
    ASSERT_GE(watch.fd, 0);
    EXPECT_FALSE(heard(watch, milliseconds(300))) << "kwin has not added it yet";
    kwin.add("event70");
    EXPECT_FALSE(heard(watch, milliseconds(300))) << "another device's name that begins with ours";
    kwin.add("event7");
    EXPECT_TRUE(heard(watch));
    EXPECT_TRUE(input::uinput::kwinRuns(watch, 1000));
    input::uinput::stopWatching(watch);
}

TEST_F(KwinWord, WithoutKwinTheWatchEndsByItself) {
    input::uinput::Announcements watch = input::uinput::watchKwin("event7");
    ASSERT_GE(watch.fd, 0) << "the bus is there";
    EXPECT_FALSE(heard(watch));
    EXPECT_EQ(watch.fd, -1) << "the watch went on without a kwin to hear";
    EXPECT_FALSE(input::uinput::kwinRuns(watch, 100));
    input::uinput::stopWatching(watch);
}

// A session bus that takes the connection and never answers (a daemon that hangs) holds nothing
// up: the watch is set up without waiting for the bus, and ended without waiting for it either.
TEST_F(KwinWord, ASilentSessionBusHoldsNothingUp) {
    const std::string path = (dir_ / "silent").string();
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(silent, 4), 0); // connections wait in the backlog, unanswered
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    // In a child, so that a watch that waits for ever fails the test instead of hanging it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        input::uinput::Announcements watch = input::uinput::watchKwin("event7");
        const bool watched = watch.fd >= 0;
        const bool runs = input::uinput::kwinRuns(watch, 100);
        input::uinput::stopWatching(watch);
        _exit(watched && !runs && watch.fd == -1 ? 0 : 1);
    }
    int status = 0;
    const auto deadline = steady_clock::now() + seconds(3);
    while (waitpid(child, &status, WNOHANG) == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        close(silent);
        FAIL() << "the watch waited for the silent bus";
    }
    close(silent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "watched, kwin not taken to run, and the watch ended (status " << status << ")";
}

TEST_F(KwinWord, WithoutASessionBusNothingIsWatched) {
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "none").string()).c_str(), 1);
    input::uinput::Announcements watch = input::uinput::watchKwin("event7");
    EXPECT_EQ(watch.fd, -1);
    EXPECT_FALSE(input::uinput::kwinRuns(watch, 100));
}

} // namespace
