// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/desktops/active_layout.h"

#include <poll.h>

#include <algorithm>

#include "input/desktops/gnome.h"
#include "input/desktops/kde.h"
#include "input/desktops/sway.h"
#include "input/desktops/told.h"
#include "input/monotonic.h"

namespace input::active_layout {

namespace {

using desktops::Told;
using desktops::Waiting;

// Constant-initialised: begin runs from the injector's start, during static start-up.
struct Asked {
    Desktop desktop; // whose channel was begun (Other: none)
    Told told;
};
Asked asked = {Desktop::Other, {}};

// One read of what the desktop sent, without waiting; sway's parse keeps the deadline (0: none).
void read(long long deadline = 0) {
    switch (asked.desktop) {
    case Desktop::Gnome:
        desktops::gnomeRead();
        break;
    case Desktop::Kde:
        desktops::kdeRead();
        break;
    case Desktop::Sway:
        desktops::swayRead(deadline);
        break;
    case Desktop::Other:
        break;
    }
}

// What settle polls for the desktop's answer; false when there is nothing to wait for.
bool waiting(Waiting& on) {
    if (asked.desktop == Desktop::Kde) return desktops::kdeWaiting(on);
    if (asked.desktop == Desktop::Sway) return desktops::swayWaiting(on);
    return false;
}

} // namespace

void begin(Desktop desktop, const char* deviceName) {
    end();
    asked.desktop = desktop;
    switch (desktop) {
    case Desktop::Gnome:
        desktops::gnomeBegin(asked.told);
        break;
    case Desktop::Kde:
        desktops::kdeBegin(asked.told);
        break;
    case Desktop::Sway:
        desktops::swayBegin(asked.told, deviceName);
        break;
    case Desktop::Other:
        break;
    }
}

void settle(long waitMs) {
    Told& told = asked.told;
    bool askedAgain = false;
    const long long deadline = nowMs() + waitMs;
    for (long long now = nowMs(); told.layout < 0 && now < deadline; now = nowMs()) {
        read(deadline);
        if (told.layout >= 0) break;
        // sway may have answered before it added the program's keyboard (the question goes out
        // while the device is being added): asked once more, now that it has.
        if (!told.asking && asked.desktop == Desktop::Sway && !askedAgain) {
            askedAgain = true;
            told.asking = desktops::swayAskAgain();
        }
        if (!told.asking) break;
        Waiting on{};
        if (!waiting(on)) return; // nothing to wait for
        pollfd ready = {on.fd, on.events, 0};
        poll(&ready, 1, static_cast<int>(std::min<long long>(deadline - now, on.mostMs)));
    }
    if (asked.desktop == Desktop::Sway) desktops::swaySettled();
}

bool follow(unsigned& layout) {
    read();
    Told& told = asked.told;
    if (!told.fresh) return false;
    told.fresh = false;
    layout = static_cast<unsigned>(told.layout);
    return true;
}

bool answered() { return asked.told.layout >= 0; }

void end() {
    desktops::gnomeEnd();
    desktops::kdeEnd();
    desktops::swayEnd();
    asked = {Desktop::Other, {}};
}

} // namespace input::active_layout
