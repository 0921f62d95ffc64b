// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <systemd/sd-bus.h>

// The signals of a well-known name on the session bus (kwin's org.kde.KWin, org.kde.keyboard),
// taken from the owner of that name only.
//
// dbus-daemon checks a match's well-known sender for broadcast signals alone: a signal sent to
// this connection by name (unicast) is delivered whatever the match rules say, and sd-bus does
// not check a well-known sender locally. So any client on the bus can send a signal that looks
// like kwin's. Here a signal counts only when it comes from the unique name that owns the
// well-known name: asked once without waiting (GetNameOwner), then followed (NameOwnerChanged,
// taken only from the bus itself). A signal that comes before the owner is known is held until
// it is, then counted or refused. What is refused is said once on standard error.
namespace input::bus_owner {

struct Owner;

// Starts following the owner of `name` on `bus`, without waiting. Null when it cannot be asked.
Owner* follow(sd_bus* bus, const char* name);

// Matches the signal `member` of `interface` at `path` sent by the followed name: `handler` is
// called with each one that comes from its owner, in the order they came. False when the match
// cannot be added.
bool matchSignal(Owner* owner, const char* path, const char* interface, const char* member,
                 sd_bus_message_handler_t handler, void* data);

// Ends the following and its matches; the signals still held are dropped. Takes null too.
void end(Owner* owner);

} // namespace input::bus_owner
