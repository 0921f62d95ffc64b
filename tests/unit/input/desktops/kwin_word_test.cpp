// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// kwin's word that it has added the device, as the start-up wait hears it on the session bus:
// against a private dbus-daemon and a kwin of the test's own (sd-bus, in a thread) that owns
// org.kde.KWin and offers /org/kde/KWin/InputDevice with the property devicesSysNames and the
// signal deviceAdded, as kwin 5.27 and 6.3 do (fake_kwin.h); and another client's word in kwin's
// name, which only kwin's is taken for.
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

#include "input/desktops/kde.h"
#include "input/pick_up/pick_up.h"
#include "fake_kwin.h"
#include "private_bus.h"

namespace {

using namespace std::chrono;

class KwinWord : public PrivateSessionBus {
protected:
    // Who asked kwin about its devices: the watch's connection, read meanwhile as the wait reads it.
    static std::string askedBy(input::uinput::Announcements& watch, Askers& askers) {
        const auto deadline = steady_clock::now() + seconds(5);
        std::string asker;
        while ((asker = askers.last(milliseconds(0))).empty() && watch.fd >= 0 && steady_clock::now() < deadline) {
            pollfd ready = {watch.fd, POLLIN, 0};
            poll(&ready, 1, 10);
            watch.announced(watch, "event7");
        }
        return asker;
    }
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
    input::uinput::Announcements watch = input::desktops::watchKwin("event7");
    ASSERT_GE(watch.fd, 0);
    EXPECT_EQ(watch.sight, input::uinput::Sight::DesktopAdded);
    EXPECT_TRUE(heard(watch));
    EXPECT_TRUE(input::desktops::kwinRuns(watch, 1000));
    input::uinput::stopWatching(watch);
    EXPECT_EQ(watch.fd, -1);
}

TEST_F(KwinWord, OnlyItsDeviceAddedLaterIsHeard) {
    FakeKwin kwin(address_, {"event3"});
    input::uinput::Announcements watch = input::desktops::watchKwin("event7");
    ASSERT_GE(watch.fd, 0);
    EXPECT_FALSE(heard(watch, milliseconds(300))) << "kwin has not added it yet";
    kwin.add("event70");
    EXPECT_FALSE(heard(watch, milliseconds(300))) << "another device's name that begins with ours";
    kwin.add("event7");
    EXPECT_TRUE(heard(watch));
    EXPECT_TRUE(input::desktops::kwinRuns(watch, 1000));
    input::uinput::stopWatching(watch);
}

// The start-up wait itself, on kwin's word that it has added the device: read as it comes, not
// left in sd-bus's buffer until the wait's bound.
TEST_F(KwinWord, TheWaitEndsOnKwinsWord) {
    FakeKwin kwin(address_, {"event3", "event7"});
    input::uinput::Announcements watch = input::desktops::watchKwin("event7");
    ASSERT_GE(watch.fd, 0);
    using input::uinput::Sight;
    input::uinput::WaitState state = see(see(input::uinput::startWait(true, false), Sight::MarkerSet), Sight::Opened);
    ASSERT_EQ(state.phase, input::uinput::Phase::Opened);
    const input::uinput::PickUp places = {dir_.c_str(), 5000, 5000, 5000};
    state = input::uinput::pickUp(state, -1, -1, &watch, 1, "event7", places);
    EXPECT_EQ(state.phase, input::uinput::Phase::Added) << "the wait ended at its bound, not on kwin's word";
    input::uinput::stopWatching(watch);
}

// Any client can send the program's connection a deviceAdded of its own, by name: only the owner
// of org.kde.KWin is heard, and the others are said once.
TEST_F(KwinWord, AnyoneElsesDeviceAddedIsIgnoredAndSaidOnce) {
    FakeKwin kwin(address_, {"event3"});
    input::uinput::Announcements watch = input::desktops::watchKwin("event7");
    ASSERT_GE(watch.fd, 0);
    const std::string program = askedBy(watch, kwin.askers);
    ASSERT_FALSE(program.empty()) << "kwin was not asked";
    BusClient other(address_);
    testing::internal::CaptureStderr();
    other.signal(program.c_str(), kKwinDevicesPath, kKwinDeviceManager, "deviceAdded", "s", "event7");
    other.signal(program.c_str(), kKwinDevicesPath, kKwinDeviceManager, "deviceAdded", "s", "event7");
    other.signal(nullptr, kKwinDevicesPath, kKwinDeviceManager, "deviceAdded", "s", "event7"); // to everyone
    const bool spoofHeard = heard(watch, milliseconds(300));
    kwin.add("event7");
    const bool kwinHeard = heard(watch);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(spoofHeard) << "another client's word was taken for kwin's";
    EXPECT_TRUE(kwinHeard) << "kwin's own word";
    EXPECT_EQ(said, refusedLine("org.kde.KWin", other.uniqueName(), "deviceAdded"));
    input::uinput::stopWatching(watch);
}

// Signals that come before the bus has said who owns org.kde.KWin wait for its answer (held back
// here between the watch and the bus): another client's are refused then, kwin's counted.
TEST_F(KwinWord, WordsBeforeKwinsOwnerIsKnownAreJudgedOnceItIs) {
    for (const bool fromKwin : {false, true}) {
        SCOPED_TRACE(fromKwin ? "kwin's word" : "another client's");
        FakeKwin kwin(address_, {"event3"});
        HeldOwnerQuestions held(dir_ / "held", daemon_->socket());
        setenv("DBUS_SESSION_BUS_ADDRESS", held.address().c_str(), 1);
        input::uinput::Announcements watch = input::desktops::watchKwin("event7");
        ASSERT_GE(watch.fd, 0);
        const std::string program = askedBy(watch, kwin.askers);
        ASSERT_FALSE(program.empty()) << "kwin was not asked";
        ASSERT_TRUE(held.holding()) << "the watch did not ask who owns org.kde.KWin";
        BusClient other(address_);
        testing::internal::CaptureStderr();
        if (fromKwin)
            kwin.add("event7");
        else
            other.signal(program.c_str(), kKwinDevicesPath, kKwinDeviceManager, "deviceAdded", "s", "event7");
        const bool heardBefore = heard(watch, milliseconds(300));
        held.release();
        const bool heardAfter = heard(watch, fromKwin ? milliseconds(3000) : milliseconds(500));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(heardBefore) << "taken before the owner was known";
        EXPECT_EQ(heardAfter, fromKwin);
        EXPECT_EQ(said, fromKwin ? "" : refusedLine("org.kde.KWin", other.uniqueName(), "deviceAdded"));
        input::uinput::stopWatching(watch);
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
}

// What waits for the owner is bounded: a flood sent to the watch's connection before the bus has
// said who owns org.kde.KWin is held only up to that bound, said once, and refused once it has.
TEST_F(KwinWord, AFloodBeforeKwinsOwnerIsKnownIsHeldWithinABound) {
    FakeKwin kwin(address_, {"event3"});
    HeldOwnerQuestions held(dir_ / "held", daemon_->socket());
    setenv("DBUS_SESSION_BUS_ADDRESS", held.address().c_str(), 1);
    input::uinput::Announcements watch = input::desktops::watchKwin("event7");
    ASSERT_GE(watch.fd, 0);
    const std::string program = askedBy(watch, kwin.askers);
    ASSERT_FALSE(program.empty()) << "kwin was not asked";
    ASSERT_TRUE(held.holding()) << "the watch did not ask who owns org.kde.KWin";
    BusClient other(address_);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i)
        other.signal(program.c_str(), kKwinDevicesPath, kKwinDeviceManager, "deviceAdded", "s", "event7");
    const bool heardBefore = heard(watch, milliseconds(300));
    held.release();
    const bool heardAfter = heard(watch, milliseconds(500));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(heardBefore);
    EXPECT_FALSE(heardAfter);
    EXPECT_EQ(said, "quorvik: more than 64 signals came on the session bus before it said who owns org.kde.KWin; the later "
                    "ones are ignored.\n" +
                        refusedLine("org.kde.KWin", other.uniqueName(), "deviceAdded"));
    input::uinput::stopWatching(watch);
}

TEST_F(KwinWord, WithoutKwinTheWatchEndsByItself) {
    input::uinput::Announcements watch = input::desktops::watchKwin("event7");
    ASSERT_GE(watch.fd, 0) << "the bus is there";
    EXPECT_FALSE(heard(watch));
    EXPECT_EQ(watch.fd, -1) << "the watch went on without a kwin to hear";
    EXPECT_FALSE(input::desktops::kwinRuns(watch, 100));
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
        input::uinput::Announcements watch = input::desktops::watchKwin("event7");
        const bool watched = watch.fd >= 0;
        const bool runs = input::desktops::kwinRuns(watch, 100);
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
    input::uinput::Announcements watch = input::desktops::watchKwin("event7");
    EXPECT_EQ(watch.fd, -1);
    EXPECT_FALSE(input::desktops::kwinRuns(watch, 100));
}

} // namespace
