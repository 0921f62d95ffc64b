// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// kwin's two services on a test's private session bus (private_bus.h), as kwin 5.27 and 6.3 offer
// them: its input devices (org.kde.KWin, /org/kde/KWin/InputDevice: the property devicesSysNames
// and the signal deviceAdded) and its keyboard layouts (org.kde.keyboard, /Layouts: getLayout and
// the signals layoutChanged and layoutListChanged, offered while more than one layout is set).
// Each remembers who asked it last: the program's connection, to which a test can send signals.
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.h"

// Who asked a service last: the unique name of the connection its last question came from.
class Askers {
public:
    void asked(sd_bus_message* question) {
        const char* sender = question ? sd_bus_message_get_sender(question) : nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (sender) last_ = sender;
    }
    // Once someone has asked, within `within`; else empty.
    std::string last(std::chrono::milliseconds within = std::chrono::milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!last_.empty() || std::chrono::steady_clock::now() >= deadline) return last_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::mutex mutex_;
    std::string last_;
};

constexpr char kKwinDevicesPath[] = "/org/kde/KWin/InputDevice";
constexpr char kKwinDeviceManager[] = "org.kde.KWin.InputDeviceManager";

// A kwin that knows these devices and announces the ones it is told to add.
class FakeKwin {
public:
    FakeKwin(const std::string& address, std::vector<std::string> devices)
        : devices_(std::move(devices)),
          service_(address, "org.kde.KWin", kKwinDevicesPath, kKwinDeviceManager, kVtable, this) {}
    // kwin adds a device and says so to everyone; returns once the bus has passed it on.
    void add(const std::string& sysName) {
        service_.onBus([&](sd_bus* bus) {
            devices_.push_back(sysName);
            sd_bus_emit_signal(bus, kKwinDevicesPath, kKwinDeviceManager, "deviceAdded", "s", sysName.c_str());
            passedOn(bus);
        });
    }
    // The same word sent to `destination` alone.
    void addFor(const std::string& destination, const std::string& sysName) {
        service_.onBus([&](sd_bus* bus) {
            send(bus, destination.c_str(), sysName.c_str());
            passedOn(bus);
        });
    }
    void releaseName() {
        service_.onBus([](sd_bus* bus) { EXPECT_GE(sd_bus_release_name(bus, "org.kde.KWin"), 0); });
    }
    std::string uniqueName() { return service_.uniqueName(); }
    Askers askers;

private:
    static void send(sd_bus* bus, const char* destination, const char* sysName) {
        sd_bus_message* signal = nullptr;
        EXPECT_GE(sd_bus_message_new_signal(bus, &signal, kKwinDevicesPath, kKwinDeviceManager, "deviceAdded"), 0);
        sd_bus_message_set_destination(signal, destination);
        sd_bus_message_append(signal, "s", sysName);
        EXPECT_GE(sd_bus_send(bus, signal, nullptr), 0);
        sd_bus_message_unref(signal);
    }
    static int names(sd_bus* bus, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeKwin*>(data);
        self->askers.asked(sd_bus_get_current_message(bus));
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

    std::vector<std::string> devices_; // the service's thread's, once it runs
    BusService service_;               // last: it stops first
};

// kwin's keyboard layouts, the one in use first.
class FakeKeyboardLayouts {
public:
    FakeKeyboardLayouts(const std::string& address, std::uint32_t layout)
        : layout_(layout), service_(address, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts", kVtable, this) {}
    // The user switches, once for each layout given, one right after the other: kwin says each;
    // returns once the bus has passed them on.
    void switchTo(std::initializer_list<std::uint32_t> layouts) {
        service_.onBus([&](sd_bus* bus) {
            for (std::uint32_t layout : layouts) {
                layout_ = layout;
                sd_bus_emit_signal(bus, "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", layout);
            }
            passedOn(bus);
        });
    }
    // The user reorders the layouts in the settings: the one in use has another index now, and
    // kwin says only that the list changed.
    void reorder(std::uint32_t layoutInUse) {
        service_.onBus([&](sd_bus* bus) {
            layout_ = layoutInUse;
            sd_bus_emit_signal(bus, "/Layouts", "org.kde.KeyboardLayouts", "layoutListChanged", "");
            passedOn(bus);
        });
    }
    // kwin's word of a switch, sent to `destination` alone.
    void switchFor(const std::string& destination, std::uint32_t layout) {
        service_.onBus([&](sd_bus* bus) {
            sd_bus_message* signal = nullptr;
            EXPECT_GE(sd_bus_message_new_signal(bus, &signal, "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged"), 0);
            sd_bus_message_set_destination(signal, destination.c_str());
            sd_bus_message_append(signal, "u", layout);
            EXPECT_GE(sd_bus_send(bus, signal, nullptr), 0);
            sd_bus_message_unref(signal);
            passedOn(bus);
        });
    }
    void releaseName() {
        service_.onBus([](sd_bus* bus) { EXPECT_GE(sd_bus_release_name(bus, "org.kde.keyboard"), 0); });
    }
    std::string uniqueName() { return service_.uniqueName(); }
    Askers askers;

private:
    static int getLayout(sd_bus_message* call, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeKeyboardLayouts*>(data);
        self->askers.asked(call);
        return sd_bus_reply_method_return(call, "u", self->layout_.load());
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("getLayout", "", "u", getLayout, 0),
        SD_BUS_SIGNAL("layoutChanged", "u", 0),
        SD_BUS_SIGNAL("layoutListChanged", "", 0),
        SD_BUS_VTABLE_END,
    };

    std::atomic<std::uint32_t> layout_;
    BusService service_; // last: it stops first
};

// The program's line for a signal that did not come from the owner of the name it claims.
inline std::string refusedLine(const char* claimed, const std::string& sender, const char* member) {
    return std::string("quorvik: a signal on the session bus claimed to come from ") + claimed + " but came from \"" + sender +
           "\" (" + member + "); it and any like it are ignored.\n";
}
