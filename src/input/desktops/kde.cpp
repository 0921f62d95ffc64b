// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// kwin's words on D-Bus: see kde.h.
#include "input/desktops/kde.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "input/channels/bus_owner.h"
#include "input/monotonic.h"

namespace input::desktops {

using uinput::Announcements;
using uinput::Sight;
using uinput::stopWatching;

namespace {

Announcements none() { return {-1, nullptr, nullptr, Sight::DesktopAdded}; }

// kwin's input devices on D-Bus.
constexpr char kKwinService[] = "org.kde.KWin";
constexpr char kKwinDevices[] = "/org/kde/KWin/InputDevice";
constexpr char kKwinDeviceManager[] = "org.kde.KWin.InputDeviceManager";

struct KwinWatch {
    sd_bus* bus;
    bus_owner::Owner* kwin; // deviceAdded, taken from the owner of org.kde.KWin only
    sd_bus_slot* names;
    char node[64];
    bool added;
    bool answered; // kwin's answer about the devices came
    bool gone;     // kwin does not run, or the bus went away
};

int kwinSaysAdded(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* watch = static_cast<KwinWatch*>(data);
    const char* sysName = nullptr;
    if (sd_bus_message_read(message, "s", &sysName) >= 0 && sysName && std::strcmp(sysName, watch->node) == 0)
        watch->added = true;
    return 0;
}

// The answer about the devices kwin had added when the program asked.
int kwinNamesDevices(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* watch = static_cast<KwinWatch*>(data);
    watch->answered = true;
    if (sd_bus_message_is_method_error(reply, nullptr)) { // no kwin on this bus
        watch->gone = true;
        return 0;
    }
    if (sd_bus_message_enter_container(reply, 'v', "as") < 0 || sd_bus_message_enter_container(reply, 'a', "s") < 0)
        return 0;
    const char* sysName = nullptr;
    while (sd_bus_message_read(reply, "s", &sysName) > 0)
        if (std::strcmp(sysName, watch->node) == 0) watch->added = true;
    return 0;
}

void endKwinWatch(KwinWatch* watch) {
    bus_owner::end(watch->kwin);
    sd_bus_slot_unref(watch->names);
    sd_bus_close_unref(watch->bus); // no flush: that would wait for a connection still being set up
    delete watch;
}

void stopKwin(Announcements& self) { endKwinWatch(static_cast<KwinWatch*>(self.source)); }

bool readKwin(Announcements& self, const char* /*node*/) {
    auto* watch = static_cast<KwinWatch*>(self.source);
    int r;
    while ((r = sd_bus_process(watch->bus, nullptr)) > 0) {
    }
    if (r < 0) watch->gone = true;
    if (watch->added) return true;
    if (watch->gone) stopWatching(self);
    return false;
}

// kwin's keyboard layouts on the session bus.
constexpr char kKdeService[] = "org.kde.keyboard";
constexpr char kKdeLayouts[] = "/Layouts";
constexpr char kKdeInterface[] = "org.kde.KeyboardLayouts";


struct State {
    Told* told = nullptr;
    sd_bus* bus = nullptr;
    bus_owner::Owner* kde = nullptr; // layoutChanged and layoutListChanged, from the owner of org.kde.keyboard only
    sd_bus_slot* asked = nullptr;
};
// Built at the first use, after static start-up has begun (begin runs from the injector's start).
State& state() {
    static State* theState = new State; // outlives the other statics' destructors
    return *theState;
}

int kdeSaysLayout(sd_bus_message* message, void*, sd_bus_error*) {
    std::uint32_t layout;
    if (!sd_bus_message_is_method_error(message, nullptr) && sd_bus_message_read(message, "u", &layout) > 0 &&
        layout < 0x10000)
        state().told->tell(static_cast<int>(layout));
    return 0;
}

// The answer to getLayout; an error too: kwin's service is not there (not KDE, or one layout).
int kdeAnswers(sd_bus_message* reply, void* data, sd_bus_error* error) {
    state().told->asking = false;
    return kdeSaysLayout(reply, data, error);
}

void askKde() {
    State& c = state();
    sd_bus_message* ask = nullptr;
    c.asked = sd_bus_slot_unref(c.asked);
    if (sd_bus_message_new_method_call(c.bus, &ask, kKdeService, kKdeLayouts, kKdeInterface, "getLayout") >= 0 &&
        sd_bus_message_set_auto_start(ask, 0) >= 0)
        c.told->asking = sd_bus_call_async(c.bus, &c.asked, ask, kdeAnswers, nullptr, 0) >= 0;
    sd_bus_message_unref(ask);
}

// With a new list of layouts the active one is asked again.
int kdeListChanged(sd_bus_message*, void*, sd_bus_error*) {
    askKde();
    return 0;
}

} // namespace

Announcements watchKwin(const char* node) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return none();
    auto* watch = new KwinWatch{bus, nullptr, nullptr, {}, false, false, false};
    std::snprintf(watch->node, sizeof watch->node, "%s", node);
    // The signal first, then the devices added so far: between the two nothing is missed. Nothing
    // here waits: the connection is still being set up (authentication, Hello) when this
    // returns, and the wait's reading of the bus takes it on. No request starts kwin where it
    // does not run.
    sd_bus_message* ask = nullptr;
    watch->kwin = bus_owner::follow(bus, kKwinService);
    const bool asked =
        bus_owner::matchSignal(watch->kwin, kKwinDevices, kKwinDeviceManager, "deviceAdded", kwinSaysAdded, watch) &&
        sd_bus_message_new_method_call(bus, &ask, kKwinService, kKwinDevices, "org.freedesktop.DBus.Properties", "Get") >= 0 &&
        sd_bus_message_append(ask, "ss", kKwinDeviceManager, "devicesSysNames") >= 0 &&
        sd_bus_message_set_auto_start(ask, 0) >= 0 && sd_bus_call_async(bus, &watch->names, ask, kwinNamesDevices, watch, 0) >= 0;
    sd_bus_message_unref(ask);
    const int fd = asked ? sd_bus_get_fd(bus) : -1;
    if (fd < 0) {
        endKwinWatch(watch);
        return none();
    }
    Announcements watching = {fd, readKwin, watch, Sight::DesktopAdded};
    watching.stop = stopKwin;
    return watching;
}

bool kwinRuns(Announcements& kwin, long waitMs) {
    if (kwin.announced != readKwin) return false;
    auto* watch = static_cast<KwinWatch*>(kwin.source);
    const long long deadline = nowMs() + waitMs;
    for (long long now = nowMs(); !watch->answered && !watch->gone && now < deadline; now = nowMs()) {
        pollfd ready = {kwin.fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) break;
        readKwin(kwin, watch->node);
        if (kwin.announced != readKwin) return false; // gone
    }
    return watch->answered && !watch->gone;
}

void kdeBegin(Told& told) {
    State& c = state();
    c.told = &told;
    if (sd_bus_open_user(&c.bus) < 0) {
        c.bus = nullptr;
        return;
    }
    // Asked without waiting: the bus sets the connection up while the device is being added.
    c.kde = bus_owner::follow(c.bus, kKdeService);
    bus_owner::matchSignal(c.kde, kKdeLayouts, kKdeInterface, "layoutChanged", kdeSaysLayout, nullptr);
    bus_owner::matchSignal(c.kde, kKdeLayouts, kKdeInterface, "layoutListChanged", kdeListChanged, nullptr);
    askKde();
}

void kdeRead() {
    sd_bus* bus = state().bus;
    if (!bus) return;
    while (sd_bus_process(bus, nullptr) > 0) {
    }
}

bool kdeWaiting(Waiting& waiting) {
    sd_bus* bus = state().bus;
    if (!bus) return false;
    waiting = {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 50};
    return true;
}

void kdeEnd() {
    State& c = state();
    bus_owner::end(c.kde);
    sd_bus_slot_unref(c.asked);
    sd_bus_close_unref(c.bus);
    c = State{};
}

} // namespace input::desktops
