// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The start-up wait of the uinput backend: the decision on what it sees, as a table of sequences;
// udev's announcement; and the wait itself, with one end of a socket pair standing in for the
// device (uinput_ends.h), a directory of the test's own for /dev/input and pipes for udev's
// monitor and kwin's D-Bus word.
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input/pick_up/pick_up.h"
#include "input/uinput/device.h"
#include "uinput_ends.h"

namespace {

using input::uinput::Phase;
using input::uinput::Sight;
using namespace uinput_ends;

const input::uinput::PickUp kPlaces = {"/dev/input", 15000, 2000, 1000};

// The decision on a whole sequence: the state after seeing each sight in turn.
input::uinput::WaitState decide(bool desktop, bool udev, const std::vector<Sight>& seen) {
    input::uinput::WaitState state = input::uinput::startWait(desktop, udev);
    for (Sight sight : seen) state = input::uinput::see(state, sight);
    return state;
}

// What the program sees of a desktop session, in order: the console's handler sets the device's
// LEDs to the terminal's inside the creation (NumLockLit when the terminal's is on); the program
// sets its marker, whose echo comes back at once (NumLockOut if the terminal's was lit, then
// ScrollLockLit); udev's worker opens and closes the node and announces the device; logind or
// seatd open it for the desktop; the compositor adds it and writes all its LEDs (NumLockLit if its
// NumLock is on, ScrollLockOut).
TEST(StartUpDecision, EndsOnTheDesktopsWordAndTakesItsNumLock) {
    constexpr long kWaiting = -1; // the row's wait has not ended
    const struct {
        const char* what;
        bool desktop, udev;
        std::vector<Sight> seen;
        Phase phase;
        bool numLock;
        long boundMs; // of the phase, for a wait that has not ended
    } rows[] = {
        {"the console's NumLock at creation, our own echo, an opening, then the desktop's write: added",
         true, true,
         {Sight::NumLockLit, Sight::MarkerSet, Sight::NumLockOut, Sight::ScrollLockLit, Sight::Opened, Sight::Closed,
          Sight::Announced, Sight::Opened, Sight::ScrollLockOut},
         Phase::Added, false, kWaiting},
        {"the same with the desktop's NumLock on: its write lights it again", true, true,
         {Sight::NumLockLit, Sight::MarkerSet, Sight::NumLockOut, Sight::ScrollLockLit, Sight::Opened, Sight::Closed,
          Sight::Announced, Sight::Opened, Sight::NumLockLit, Sight::ScrollLockOut},
         Phase::Added, true, kWaiting},
        {"our own echo only: keep waiting for udev", true, true, {Sight::MarkerSet, Sight::ScrollLockLit},
         Phase::Unannounced, false, 15000},
        {"udev's worker holds the node before it announces the device: not the desktop's", true, true,
         {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Opened}, Phase::Unannounced, false, 15000},
        {"announced after udev closed the node: waiting for a reader", true, true,
         {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Opened, Sight::Closed, Sight::Announced}, Phase::Unopened,
         false, 2000},
        {"held after the announcement: waiting for the word", true, true,
         {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Announced, Sight::Opened}, Phase::Opened, false, 1000},
        {"a close of an earlier device's reader takes nothing from the desktop's opening", true, true,
         {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Announced, Sight::Closed, Sight::Opened}, Phase::Opened,
         false, 1000},
        {"held after the announcement, then closed (logind hands its fd on): still the desktop's", true, true,
         {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Opened, Sight::Closed, Sight::Announced, Sight::Opened,
          Sight::Closed},
         Phase::Opened, false, 1000},
        {"held twice after the announcement, one closed: still the desktop's", true, true,
         {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Announced, Sight::Opened, Sight::Opened, Sight::Closed},
         Phase::Opened, false, 1000},
        {"held after the announcement and closed, no word: the device's LED, not the terminal's", true, true,
         {Sight::NumLockLit, Sight::MarkerSet, Sight::NumLockOut, Sight::ScrollLockLit, Sight::Opened, Sight::Closed,
          Sight::Announced, Sight::Opened, Sight::Closed, Sight::TimeUp},
         Phase::Unconfirmed, false, kWaiting},
        {"without udev, an opening closed again is still the desktop's", true, false,
         {Sight::NumLockLit, Sight::MarkerSet, Sight::NumLockOut, Sight::ScrollLockLit, Sight::Opened, Sight::Closed,
          Sight::TimeUp},
         Phase::Unconfirmed, false, kWaiting},
        {"the node opened before our LED was set: fallback at the bound", true, true,
         {Sight::Opened, Sight::MarkerSet, Sight::ScrollLockLit, Sight::Announced, Sight::TimeUp}, Phase::Unconfirmed,
         false, kWaiting},
        {"nothing at all: fallback at the bound, with the console's NumLock", true, true,
         {Sight::NumLockLit, Sight::MarkerSet, Sight::NumLockOut, Sight::ScrollLockLit, Sight::TimeUp}, Phase::Unread,
         true, kWaiting},
        {"announced, nobody opens it: the console's NumLock", true, true,
         {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Opened, Sight::Closed, Sight::Announced, Sight::TimeUp},
         Phase::Unread, false, kWaiting},
        {"held, no word within the bound: fallback with the device's LED", true, true,
         {Sight::NumLockLit, Sight::MarkerSet, Sight::NumLockOut, Sight::ScrollLockLit, Sight::Announced, Sight::Opened,
          Sight::TimeUp},
         Phase::Unconfirmed, false, kWaiting},
        {"kwin's D-Bus word, its LEDs all off so none written", true, true,
         {Sight::NumLockLit, Sight::MarkerSet, Sight::NumLockOut, Sight::ScrollLockLit, Sight::Announced, Sight::Opened,
          Sight::DesktopAdded},
         Phase::Added, false, kWaiting},
        {"a ScrollLock put out before the marker's echo is nobody's word", true, true,
         {Sight::MarkerSet, Sight::ScrollLockOut, Sight::Announced, Sight::Opened}, Phase::Opened, false, 1000},
        {"without udev any opening counts", true, false, {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Opened},
         Phase::Opened, false, 1000},
        {"without udev, nobody opens it: the terminal's NumLock counts", true, false,
         {Sight::NumLockLit, Sight::MarkerSet, Sight::NumLockOut, Sight::ScrollLockLit, Sight::TimeUp}, Phase::Unread,
         true, kWaiting},
        {"a text console reads the device from its creation: nothing to wait for", false, true, {}, Phase::Unread,
         false, kWaiting},
        {"a text console without udev: the same, with the terminal's NumLock", false, false, {Sight::NumLockLit},
         Phase::Unread, true, kWaiting},
    };
    for (const auto& row : rows) {
        const input::uinput::WaitState state = decide(row.desktop, row.udev, row.seen);
        EXPECT_EQ(state.phase, row.phase) << row.what;
        EXPECT_EQ(input::uinput::ended(state), row.boundMs == kWaiting) << row.what;
        EXPECT_EQ(input::uinput::readersNumLock(state), row.numLock) << row.what;
        if (row.boundMs != kWaiting) {
            EXPECT_EQ(input::uinput::boundMs(state, kPlaces), row.boundMs) << row.what;
        }
    }
}

// Once ended, a wait stays as it ended: later LED writes still tell the NumLock.
TEST(StartUpDecision, AnEndedWaitKeepsItsEnd) {
    const std::vector<Sight> added = {Sight::MarkerSet, Sight::ScrollLockLit, Sight::Announced, Sight::Opened,
                                      Sight::ScrollLockOut};
    for (Sight later : {Sight::TimeUp, Sight::Opened, Sight::Closed, Sight::DesktopAdded, Sight::ScrollLockOut}) {
        std::vector<Sight> seen = added;
        seen.push_back(later);
        EXPECT_EQ(decide(true, true, seen).phase, Phase::Added) << static_cast<int>(later);
    }
    std::vector<Sight> seen = added;
    seen.push_back(Sight::NumLockLit);
    EXPECT_TRUE(input::uinput::readersNumLock(decide(true, true, seen))) << "kwin's LED write after its D-Bus word";
}

// The wait matches udev's announcement by this name, so a wrong one makes a desktop start wait its
// whole bound. udev's monitor reports every event of every input device: only the "add" of the
// device's own event node announces it.
TEST(UdevAnnouncement, IsTheAddOfTheDevicesEventNode) {
    const struct {
        const char* action;
        const char* sysname;
        bool announces;
    } cases[] = {
        {"add", "event7", true},    {"change", "event7", false}, {"remove", "event7", false},
        {"bind", "event7", false},  {"add", "event17", false},   {"add", "event70", false},
        {"add", "event", false},    {"add", "input7", false},    {"add", "mouse2", false},
        {nullptr, "event7", false}, {"add", nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input::uinput::announces(c.action, c.sysname, "event7"), c.announces)
            << (c.action ? c.action : "(no action)") << " " << (c.sysname ? c.sysname : "(no name)");
}

// udev's monitor hands out every event it has received in one read, and the device's "add" may
// come anywhere among them (its input device's own "add" before it, a "change" after it): each one
// is looked at and all are taken, or the start waits udev's whole bound.
TEST(UdevAnnouncement, IsFoundAmongAllTheEventsOfARead) {
    using Event = std::pair<const char*, const char*>;
    const struct {
        std::vector<Event> events;
        bool announces;
    } reads[] = {
        {{}, false},
        {{{"add", "event7"}}, true},
        {{{"add", "event7"}, {"change", "event7"}}, true},
        {{{"add", "input12"}, {"add", "event7"}, {"add", "mouse2"}}, true},
        {{{"add", "event7"}, {"add", "event8"}, {nullptr, nullptr}}, true},
        {{{"change", "event7"}, {"add", "event17"}, {"remove", "event7"}}, false},
    };
    for (const auto& read : reads) {
        std::string what;
        for (const auto& [action, sysname] : read.events)
            what += std::string(action ? action : "(none)") + " " + (sysname ? sysname : "(none)") + "; ";
        std::size_t handedOut = 0;
        const bool found = input::uinput::takeUdevEvents(
            [&](const auto& look) {
                if (handedOut == read.events.size()) return false;
                const Event& event = read.events[handedOut++];
                look(event.first, event.second);
                return true;
            },
            "event7");
        EXPECT_EQ(found, read.announces) << what;
        EXPECT_EQ(handedOut, read.events.size()) << "not every event was taken: " << what;
    }
}

// In a container libudev answers and its monitor is made, but no udev runs to announce anything:
// a desktop's start there would wait udev's whole bound for nothing. udev runs while its control
// socket is there.
TEST(UdevAnnouncement, IsAwaitedOnlyWhereUdevsControlSocketIsThere) {
    char name[] = "/tmp/quorvik-udev-XXXXXX";
    const std::string root = mkdtemp(name);
    const std::string control = root + "/control";
    input::uinput::PickUp places = input::uinput::kSystemPickUp;
    places.udevControl = control.c_str();
    std::ofstream(control).put('\n');
    input::uinput::Announcements there = input::uinput::watchUdev(places);
    const bool monitorMade = there.fd >= 0;
    input::uinput::stopWatching(there);
    std::filesystem::remove(control);
    input::uinput::Announcements missing = input::uinput::watchUdev(places);
    EXPECT_EQ(missing.fd, -1) << "udev is not running, yet it is awaited";
    EXPECT_EQ(missing.announced, nullptr);
    input::uinput::stopWatching(missing);
    std::filesystem::remove_all(root);
    if (!monitorMade) GTEST_SKIP() << "libudev's monitor cannot be made here: the control socket decides nothing";
}

// udev was seen announcing the device 7.9 s after its creation on a busy machine: the start waits
// for it at least half as long again, or the first tokens go to nobody.
TEST(UdevAnnouncement, IsAwaitedLongerThanTheSlowestSeen) {
    EXPECT_GE(input::uinput::kSystemPickUp.announcedMs, 7900 * 3 / 2);
}

// The wait itself: a directory with the event node "event7" stands in for /dev/input, a pipe for
// udev's monitor ("add event7" when udev announces the device) and one for kwin's D-Bus word
// ("event7"). What udev and the desktop do happens on a thread, 30 ms a step, while it waits.
class PickUpWait : public UinputBackend {
protected:
    void SetUp() override {
        UinputBackend::SetUp();
        char name[] = "/tmp/quorvik-pickup-XXXXXX";
        root = mkdtemp(name);
        std::filesystem::create_directories(root + "/input");
        std::ofstream(root + "/input/event7");
        inputDirectory = root + "/input";
        ASSERT_EQ(pipe2(udevPipe, O_NONBLOCK | O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(kwinPipe, O_NONBLOCK | O_CLOEXEC), 0);
    }
    void TearDown() override {
        if (world.joinable()) world.join();
        for (int fd : held) close(fd);
        for (int fd : {udevPipe[0], udevPipe[1], kwinPipe[0], kwinPipe[1]}) close(fd);
        std::filesystem::remove_all(root);
        UinputBackend::TearDown();
    }

    void udevOpens() { std::ifstream(root + "/input/event7").get(); }
    void udevAnnounces() { (void)!write(udevPipe[1], "add event7\n", 11); }
    void desktopOpens() { held.push_back(open((root + "/input/event7").c_str(), O_RDONLY | O_CLOEXEC)); }
    void kwinSaysAdded() { (void)!write(kwinPipe[1], "event7\n", 7); }
    // The compositor's write of all its LEDs, as the kernel hands it back: only what changes.
    void compositorWritesLeds(bool numLock) {
        if (numLock) reportLed(LED_NUML, 1);
        reportLed(LED_SCROLLL, 0);
    }
    // The console's handler sets the device's NumLock LED to the terminal's inside the creation.
    void consoleLightsNumLock() {
        reportLed(LED_NUML, 1);
        numLockBit = true;
    }
    // The kernel hands the program's LED writes back when they change the device's LEDs.
    void kernelEchoes(const std::vector<InputEvents>& written) {
        for (const InputEvents& events : written)
            for (const InputEvent& e : events) {
                bool* bit = e.type != EV_LED ? nullptr : e.code == LED_NUML ? &numLockBit : e.code == LED_SCROLLL ? &scrollLockBit : nullptr;
                if (!bit || *bit == (e.value != 0)) continue;
                *bit = e.value != 0;
                reportLed(e.code, e.value);
            }
    }

    // What a pipe's lines say: udev's "ACTION NODE", or kwin's "NODE".
    static bool readUdev(input::uinput::Announcements& self, const char* node) {
        char text[512];
        const ssize_t n = read(*static_cast<int*>(self.source), text, sizeof text - 1);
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
    static bool readKwin(input::uinput::Announcements& self, const char* node) {
        char text[512];
        const ssize_t n = read(*static_cast<int*>(self.source), text, sizeof text - 1);
        return n > 0 && std::string(text, static_cast<std::size_t>(n)).find(std::string(node) + "\n") != std::string::npos;
    }

    // Begins the wait as the program does, right after the creation (the steps `before` happen
    // before it: the console's write, a quick opener), then runs `steps` on a thread while it
    // waits. Returns the final state; returnedAt is when it returned.
    // The steps `atOnce` happen after the beginning and before the wait's first look, so that it
    // reads them all in one turn. The sources `more` are watched after udev's and kwin's.
    input::uinput::WaitState waitWhile(std::vector<std::function<void()>> steps, bool desktop = true,
                                       const std::vector<std::function<void()>>& before = {},
                                       const std::vector<std::function<void()>>& atOnce = {},
                                       const std::vector<input::uinput::Announcements>& more = {}) {
        const input::uinput::PickUp places = {inputDirectory.c_str(), kAnnouncedMs, kUnopenedMs, kSettleMs};
        std::vector<input::uinput::Announcements> sources = {{udevPipe[0], readUdev, &udevPipe[0], Sight::Announced},
                                                             {kwinPipe[0], readKwin, &kwinPipe[0], Sight::DesktopAdded}};
        sources.insert(sources.end(), more.begin(), more.end());
        const int watcher = input::uinput::watchOpenings(places);
        EXPECT_GE(watcher, 0);
        numLockBit = scrollLockBit = false; // a new device
        for (const auto& step : before) step();
        const auto started = std::chrono::steady_clock::now();
        input::uinput::WaitState state = input::uinput::beginWait(ends[0], watcher, "event7", desktop, true);
        marker = writes();
        kernelEchoes(marker);
        for (const auto& step : atOnce) step();
        world = std::thread([steps] {
            for (const auto& step : steps) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                step();
            }
        });
        state = input::uinput::pickUp(state, ends[0], watcher, sources.data(), sources.size(), "event7", places);
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        world.join();
        close(watcher);
        return state;
    }

    static constexpr int kAnnouncedMs = 1500;
    static constexpr int kUnopenedMs = 400;
    static constexpr int kSettleMs = 600;
    std::string root, inputDirectory;
    int udevPipe[2] = {-1, -1}, kwinPipe[2] = {-1, -1};
    std::vector<int> held;
    std::thread world;
    bool numLockBit = false, scrollLockBit = false; // the device's LEDs, as the kernel keeps them
    std::vector<InputEvents> marker;   // what beginWait wrote
    std::chrono::milliseconds waited{}; // from beginWait to pickUp's return
};

const InputEvents kMarker = {{EV_LED, LED_NUML, 0}, {EV_LED, LED_SCROLLL, 1}, kSyn};

TEST_F(PickUpWait, TheCompositorsLedWriteEndsItAtOnceWithItsNumLock) {
    for (bool numLock : {false, true}) {
        const auto state = waitWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }, [&] { desktopOpens(); },
                                      [&] { compositorWritesLeds(numLock); }},
                                     true, {[&] { consoleLightsNumLock(); }});
        EXPECT_EQ(state.phase, Phase::Added) << numLock;
        EXPECT_EQ(input::uinput::readersNumLock(state), numLock);
        EXPECT_EQ(marker, std::vector<InputEvents>{kMarker});
        // Four steps of 30 ms; the settle would have taken kSettleMs after the opening.
        EXPECT_LT(waited.count(), 90 + kSettleMs / 2) << "the word did not end the wait";
    }
}

TEST_F(PickUpWait, KwinsWordEndsIt) {
    const auto state = waitWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }, [&] { desktopOpens(); },
                                  [&] { kwinSaysAdded(); }});
    EXPECT_EQ(state.phase, Phase::Added);
    EXPECT_FALSE(input::uinput::readersNumLock(state));
    EXPECT_LT(waited.count(), 90 + kSettleMs / 2);
}

// The marker's own echo comes back through the device at once: it is no word, and without one the
// wait ends at the bound after the opening.
TEST_F(PickUpWait, WithoutAWordItEndsAtTheBound) {
    const auto state = waitWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }, [&] { desktopOpens(); }});
    EXPECT_EQ(state.phase, Phase::Unconfirmed);
    EXPECT_GE(waited.count(), 3 * 30 + kSettleMs - 1);
}

// A program that looks late sees udev's opening and closing, its announcement, the desktop's
// opening and its write at once.
TEST_F(PickUpWait, EverythingSeenAtOnceStillEndsOnTheWord) {
    const auto state = waitWhile({}, true, {});
    EXPECT_EQ(state.phase, Phase::Unread) << "nothing happened: nobody reads it";
    const auto late = waitWhile({[&] {
        udevOpens();
        udevAnnounces();
        desktopOpens();
        compositorWritesLeds(true);
    }});
    EXPECT_EQ(late.phase, Phase::Added);
    EXPECT_TRUE(input::uinput::readersNumLock(late));
}

// udev's worker opens and closes the node, then announces the device. Read in one turn, as on a
// busy machine, its opening is still not the desktop's: nobody reads the device yet, where
// taking it for the desktop's would end the wait before the desktop has the device.
TEST_F(PickUpWait, UdevsLookReadWithItsAnnouncementIsNotTheDesktops) {
    const auto state = waitWhile({}, true, {}, {[&] {
                                     udevOpens();
                                     udevAnnounces();
                                 }});
    EXPECT_EQ(state.phase, Phase::Unread);
    const auto later = waitWhile({[&] { desktopOpens(); }, [&] { compositorWritesLeds(true); }}, true, {}, {[&] {
                                     udevOpens();
                                     udevAnnounces();
                                 }});
    EXPECT_EQ(later.phase, Phase::Added) << "the desktop's own opening, after the announcement";
    EXPECT_TRUE(input::uinput::readersNumLock(later));
}

// A watch that has ended is not called again: its fd went to -1 (kwin's, where kwin does not run,
// ends at its first answer, and what it pointed to is gone), or it never watched anything.
TEST_F(PickUpWait, AWatchThatHasEndedIsNotCalledAgain) {
    int calls[2] = {0, 0}; // of the watch that ends itself, of the one that never watched
    int ending[2];
    ASSERT_EQ(pipe2(ending, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(write(ending[1], "x", 1), 1); // readable from the start, and never read
    const auto endsAtOnce = [](input::uinput::Announcements& self, const char*) {
        ++static_cast<int*>(self.source)[0];
        self.fd = -1;
        return false;
    };
    const auto neverWatched = [](input::uinput::Announcements& self, const char*) {
        ++static_cast<int*>(self.source)[1];
        return false;
    };
    // Without a word the wait ends at its bound: it looks at its sources again after its last
    // poll has timed out.
    const auto state = waitWhile({[&] { udevOpens(); }, [&] { udevAnnounces(); }, [&] { desktopOpens(); }}, true, {},
                                 {}, {{ending[0], endsAtOnce, calls, Sight::DesktopAdded}, {-1, neverWatched, calls, Sight::DesktopAdded}});
    close(ending[0]);
    close(ending[1]);
    EXPECT_EQ(state.phase, Phase::Unconfirmed);
    EXPECT_EQ(calls[0], 1) << "the watch that ended itself was called again";
    EXPECT_EQ(calls[1], 0) << "a watch of nothing was called";
}

TEST_F(PickUpWait, ATextConsoleIsNotWaitedForAndKeepsItsNumLock) {
    for (bool numLock : {false, true}) {
        const auto state = waitWhile({}, false, {[&] {
                                         if (numLock) consoleLightsNumLock();
                                     }});
        EXPECT_EQ(state.phase, Phase::Unread);
        EXPECT_EQ(input::uinput::readersNumLock(state), numLock);
        EXPECT_TRUE(marker.empty()) << "a console gets no marker";
        EXPECT_LT(waited.count(), 50);
    }
}

} // namespace
