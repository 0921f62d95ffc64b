// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The signals of a well-known name, from its owner only: see bus_owner.h.
#include "input/channels/bus_owner.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/shown_text.h"

namespace input::bus_owner {

namespace {

// The bus itself: the only sender of NameOwnerChanged, and the one that names the owners.
constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

// The most signals held while the owner is not known yet. The bus answers GetNameOwner within one
// round trip, so only a flood sent to this connection by name fills it.
constexpr std::size_t kMostHeld = 64;

// One matched signal and whom it is handed to.
struct Match {
    Owner* owner;
    std::string member;
    sd_bus_message_handler_t handler;
    void* data;
    sd_bus_slot* slot;
};

} // namespace

struct Owner {
    Owner(sd_bus* onBus, const char* wellKnown) : bus(onBus), name(wellKnown) {}
    sd_bus* bus;
    std::string name;
    sd_bus_slot* changed = nullptr; // the match of NameOwnerChanged for the name
    sd_bus_slot* asked = nullptr;   // GetNameOwner
    bool known = false;             // the bus has said who owns the name
    std::string unique;             // the owner's unique name; empty while nobody owns it
    std::vector<std::unique_ptr<Match>> matches;
    std::deque<std::pair<Match*, sd_bus_message*>> held; // come before the owner was known, in order
    bool refusalSaid = false;
    bool overflowSaid = false;
};

namespace {

void sayRefused(Owner& owner, const char* claimed, const char* member, sd_bus_message* message) {
    if (owner.refusalSaid) return;
    owner.refusalSaid = true;
    std::fprintf(stderr,
                 "quorvik: a signal on the session bus claimed to come from %s but came from \"%s\" (%s); it and any "
                 "like it are ignored.\n",
                 claimed, shown_text::of(sd_bus_message_get_sender(message)).c_str(), member);
}

// Hands a signal of the owner to its handler.
void deliver(Match& match, sd_bus_message* message) {
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message_rewind(message, 1);
    match.handler(message, match.data, &error);
    sd_bus_error_free(&error);
}

// Counts or refuses a signal that came while `ownerThen` owned the name (empty: nobody did).
void judge(Owner& owner, Match& match, sd_bus_message* message, const std::string& ownerThen) {
    const char* sender = sd_bus_message_get_sender(message);
    if (!ownerThen.empty() && sender && ownerThen == sender)
        deliver(match, message);
    else
        sayRefused(owner, owner.name.c_str(), match.member.c_str(), message);
}

// The owner is known from now on; the signals held came while `ownerThen` owned the name.
void know(Owner& owner, const std::string& ownerThen) {
    owner.known = true;
    while (!owner.held.empty()) {
        const auto [match, message] = owner.held.front();
        owner.held.pop_front();
        judge(owner, *match, message, ownerThen);
        sd_bus_message_unref(message);
    }
}

int signalCame(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& match = *static_cast<Match*>(data);
    Owner& owner = *match.owner;
    if (owner.known) {
        judge(owner, match, message, owner.unique);
    } else if (owner.held.size() < kMostHeld) {
        owner.held.emplace_back(&match, sd_bus_message_ref(message));
    } else if (!owner.overflowSaid) {
        owner.overflowSaid = true;
        std::fprintf(stderr,
                     "quorvik: more than %zu signals came on the session bus before it said who owns %s; the later ones "
                     "are ignored.\n",
                     kMostHeld, owner.name.c_str());
    }
    return 0;
}

// The bus's word that the name has a new owner (or none). Held signals came under the old one.
int ownerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& owner = *static_cast<Owner*>(data);
    const char* sender = sd_bus_message_get_sender(message);
    if (!sender || std::strcmp(sender, kBus) != 0) {
        sayRefused(owner, kBus, "NameOwnerChanged", message);
        return 0;
    }
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) <= 0 || owner.name != name) return 0;
    if (!owner.known) know(owner, before);
    owner.unique = after;
    return 0;
}

// The answer to GetNameOwner; an error when nobody owns the name. Where the bus announced a change
// before it answered, the owner is known already, and the answer says the same.
int ownerAnswered(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto& owner = *static_cast<Owner*>(data);
    if (owner.known) return 0;
    const char* unique = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "s", &unique) <= 0 || !unique)
        unique = "";
    owner.unique = unique;
    know(owner, owner.unique);
    return 0;
}

} // namespace

Owner* follow(sd_bus* bus, const char* name) {
    auto* owner = new Owner(bus, name);
    // The changes first, then the question: between the two nothing is missed.
    const std::string changes = std::string("type='signal',sender='") + kBus + "',path='" + kBusPath + "',interface='" + kBus +
                                "',member='NameOwnerChanged',arg0='" + name + "'";
    if (sd_bus_add_match_async(bus, &owner->changed, changes.c_str(), ownerChanged, nullptr, owner) < 0 ||
        sd_bus_call_method_async(bus, &owner->asked, kBus, kBusPath, kBus, "GetNameOwner", ownerAnswered, owner, "s", name) < 0) {
        end(owner);
        return nullptr;
    }
    return owner;
}

bool matchSignal(Owner* owner, const char* path, const char* interface, const char* member,
                 sd_bus_message_handler_t handler, void* data) {
    if (!owner) return false;
    auto match = std::make_unique<Match>(Match{owner, member, handler, data, nullptr});
    // The bus passes on only the owner's broadcasts; what is sent to this connection by name comes anyway.
    if (sd_bus_match_signal_async(owner->bus, &match->slot, owner->name.c_str(), path, interface, member, signalCame,
                                  nullptr, match.get()) < 0)
        return false;
    owner->matches.push_back(std::move(match));
    return true;
}

void end(Owner* owner) {
    if (!owner) return;
    for (const auto& [match, message] : owner->held) sd_bus_message_unref(message);
    for (const auto& match : owner->matches) sd_bus_slot_unref(match->slot);
    sd_bus_slot_unref(owner->changed);
    sd_bus_slot_unref(owner->asked);
    delete owner;
}

} // namespace input::bus_owner
