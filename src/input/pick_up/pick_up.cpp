// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The start-up wait of the uinput backend: see pick_up.h for what is awaited and why.
#include "input/pick_up/pick_up.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>


namespace input::uinput {

// ---- The decision --------------------------------------------------------------------------

WaitState startWait(bool desktop, bool udev) {
    WaitState state;
    state.desktop = desktop;
    state.udev = udev;
    // The console's keyboard handler reads the device from its creation: nothing to wait for.
    state.phase = desktop ? Phase::Unmarked : Phase::Unread;
    return state;
}

bool ended(const WaitState& state) {
    return state.phase == Phase::Added || state.phase == Phase::Unconfirmed || state.phase == Phase::Unread;
}

namespace {

// Where a wait that is past its marker stands, by what it has seen.
Phase waitingPhase(const WaitState& state) {
    if (state.phase == Phase::Opened) return Phase::Opened; // once held, the desktop's for good
    if (state.udev && !state.announced) return Phase::Unannounced;
    // udev's worker opens and closes the node before it announces the device: what is held once
    // the announcement has come was opened after it. Without udev, any opening counts.
    return state.held > 0 ? Phase::Opened : Phase::Unopened;
}

} // namespace

WaitState see(WaitState state, Sight sight) {
    switch (sight) {
    case Sight::NumLockLit:
    case Sight::NumLockOut:
        state.numLock = sight == Sight::NumLockLit;
        if (!state.markerWritten) state.consoleNumLock = state.numLock;
        return state; // an LED says nothing about the phase, except the marker's below
    case Sight::ScrollLockLit:
        if (state.markerWritten) state.marked = true; // the kernel's echo of our own write
        return state;
    case Sight::ScrollLockOut:
        // Someone wrote all their LEDs after the marker: the desktop, having added the device.
        if (state.marked && !ended(state)) state.phase = Phase::Added;
        return state;
    case Sight::MarkerSet:
        state.markerWritten = true;
        break;
    case Sight::Opened:
        ++state.held;
        break;
    case Sight::Closed:
        // A close without an opening seen is of a reader of an earlier device of the same name.
        if (state.held > 0) --state.held;
        break;
    case Sight::Announced:
        state.announced = true;
        break;
    case Sight::DesktopAdded:
        if (state.markerWritten && !ended(state)) state.phase = Phase::Added;
        return state;
    case Sight::TimeUp:
        if (!ended(state)) state.phase = state.phase == Phase::Opened ? Phase::Unconfirmed : Phase::Unread;
        return state;
    }
    if (!ended(state) && state.markerWritten) state.phase = waitingPhase(state);
    return state;
}

long boundMs(const WaitState& state, const PickUp& places) {
    switch (state.phase) {
    case Phase::Unannounced:
        return places.announcedMs;
    case Phase::Unopened:
        return places.unopenedMs;
    case Phase::Opened:
        return places.settleMs;
    default:
        return 0;
    }
}

bool readersNumLock(const WaitState& state) {
    return state.phase == Phase::Unread ? state.consoleNumLock : state.numLock;
}

// ---- The sources ---------------------------------------------------------------------------

namespace {

Announcements none(Sight sight) { return {-1, nullptr, nullptr, sight}; }

bool readUdev(Announcements& self, const char* node) {
    auto* monitor = static_cast<udev_monitor*>(self.source);
    return takeUdevEvents(
        [monitor](const auto& look) {
            udev_device* device = udev_monitor_receive_device(monitor);
            if (!device) return false;
            look(udev_device_get_action(device), udev_device_get_sysname(device));
            udev_device_unref(device);
            return true;
        },
        node);
}

} // namespace

Announcements watchUdev(const PickUp& places) {
    // udev runs while its control socket is there (libudev's udev_queue_get_udev_is_active looks
    // at /run/udev/control in the same way).
    if (access(places.udevControl, F_OK) != 0) return none(Sight::Announced);
    udev* context = udev_new();
    if (!context) return none(Sight::Announced);
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    udev_unref(context); // the monitor keeps what it needs
    if (!monitor) return none(Sight::Announced);
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return none(Sight::Announced);
    }
    return {udev_monitor_get_fd(monitor), readUdev, monitor, Sight::Announced};
}

void stopWatching(Announcements& announcements) {
    if (announcements.announced == readUdev) udev_monitor_unref(static_cast<udev_monitor*>(announcements.source));
    if (announcements.stop) announcements.stop(announcements);
    announcements = none(announcements.sight);
}

bool announces(const char* action, const char* sysname, const char* node) {
    return action && sysname && std::strcmp(action, "add") == 0 && std::strcmp(sysname, node) == 0;
}

int watchOpenings(const PickUp& places) {
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher < 0) return -1;
    if (inotify_add_watch(watcher, places.inputDirectory, IN_OPEN | IN_CLOSE) < 0) {
        close(watcher);
        return -1;
    }
    return watcher;
}

// ---- The wait ------------------------------------------------------------------------------

namespace {

// Takes in the LED changes the kernel has handed back through the device since the last read.
WaitState readLeds(WaitState state, int fd) {
    readLedReports(fd, [&](std::uint16_t code, bool lit) {
        if (code == LED_NUML) state = see(state, lit ? Sight::NumLockLit : Sight::NumLockOut);
        if (code == LED_SCROLLL) state = see(state, lit ? Sight::ScrollLockLit : Sight::ScrollLockOut);
    });
    return state;
}

// Takes in the openings and closings of the node that the watcher has seen since the last read.
WaitState readOpenings(WaitState state, int watcher, const char* node) {
    if (watcher < 0) return state;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(watcher, buffer, sizeof buffer)) > 0) {
        for (const char* at = buffer; at < buffer + n;) {
            const auto* change = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + change->len;
            if (change->len == 0 || std::strcmp(change->name, node) != 0) continue;
            if (change->mask & IN_OPEN) state = see(state, Sight::Opened);
            if (change->mask & IN_CLOSE) state = see(state, Sight::Closed);
        }
    }
    return state;
}

} // namespace

void writeEvents(int fd, const input_event* events, std::size_t count) {
    while (write(fd, events, count * sizeof *events) < 0 && errno == EINTR) {
    }
}

WaitState beginWait(int fd, int watcher, const char* node, bool desktop, bool udev) {
    // The console's handler has set the device's LEDs to the terminal's inside the creation.
    WaitState state = readLeds(startWait(desktop, udev), fd);
    if (!desktop) return state;
    state = readOpenings(state, watcher, node); // someone quicker than the marker
    const input_event marker[] = {inputEvent(EV_LED, LED_NUML, 0), inputEvent(EV_LED, LED_SCROLLL, 1),
                                  inputEvent(EV_SYN, SYN_REPORT, 0)};
    writeEvents(fd, marker, std::size(marker));
    return readLeds(see(state, Sight::MarkerSet), fd); // and its echo
}

WaitState pickUp(WaitState state, int fd, int watcher, Announcements* sources, std::size_t sourceCount, const char* node,
                 const PickUp& places) {
    constexpr std::size_t kMostSources = 4;
    long long phaseStart = nowMs();
    Phase phase = state.phase;
    while (!ended(state)) {
        const long long left = phaseStart + boundMs(state, places) - nowMs();
        if (left <= 0) {
            state = see(state, Sight::TimeUp);
        } else {
            pollfd ready[2 + kMostSources] = {{fd, POLLIN, 0}, {watcher, POLLIN, 0}};
            for (std::size_t i = 0; i < sourceCount && i < kMostSources; ++i) ready[2 + i] = {sources[i].fd, POLLIN, 0};
            if (poll(ready, 2 + std::min(sourceCount, kMostSources), static_cast<int>(left)) < 0 && errno != EINTR) break;
            // The openings first: udev's own has been closed again when it announces the device,
            // so what is still open once the announcement is read was opened after it.
            state = readOpenings(state, watcher, node);
            for (std::size_t i = 0; i < sourceCount; ++i)
                if (sources[i].fd >= 0 && sources[i].announced(sources[i], node)) state = see(state, sources[i].sight);
            state = readLeds(state, fd);
        }
        if (state.phase != phase) {
            phase = state.phase;
            phaseStart = nowMs();
        }
    }
    return readLeds(state, fd); // an LED write that came with the end
}

} // namespace input::uinput
