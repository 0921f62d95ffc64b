// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/linux/session.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace input {

namespace {

bool set(const char* value) { return value && *value; }
bool is(const char* value, const char* expected) { return value && std::strcmp(value, expected) == 0; }

SessionType named(const char* type) {
    if (is(type, "wayland")) return SessionType::Wayland;
    if (is(type, "x11")) return SessionType::X11;
    return SessionType::Other;
}

// The user's session as logind knows it; null when there is none (no logind, no session).
char* usersSession(uid_t user, const Logind& logind) {
    char* session = nullptr;
    if (logind.pidGetSession(0, &session) >= 0) return session; // started in a login session
    if (logind.uidGetDisplay(user, &session) >= 0) return session; // a user service: the graphical session
    uid_t owner;
    if (logind.seatGetActive("seat0", &session, &owner) >= 0) {
        if (owner == user) return session;
        std::free(session);
    }
    return nullptr;
}

} // namespace

SessionType sessionTypeOf(const char* xdgSessionType, const char* waylandDisplay, const char* logindType) {
    if (is(xdgSessionType, "wayland") || is(xdgSessionType, "x11")) return named(xdgSessionType);
    if (set(waylandDisplay)) return SessionType::Wayland;
    if (set(xdgSessionType)) return SessionType::Other;
    return named(logindType);
}

SessionType sessionTypeFor(const char* xdgSessionType, const char* waylandDisplay, uid_t user, const Logind& logind) {
    if (set(xdgSessionType) || set(waylandDisplay)) return sessionTypeOf(xdgSessionType, waylandDisplay, nullptr);
    char* session = usersSession(user, logind);
    char* type = nullptr;
    if (session) logind.sessionGetType(session, &type);
    const SessionType result = sessionTypeOf(nullptr, nullptr, type);
    std::free(type);
    std::free(session);
    return result;
}

SessionType currentSessionType() {
    const Logind logind = {sd_pid_get_session, sd_uid_get_display, sd_seat_get_active, sd_session_get_type};
    return sessionTypeFor(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"), getuid(), logind);
}

} // namespace input
