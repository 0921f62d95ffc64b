// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <sys/types.h>

// The kind of session the program types into, which decides the way to type (choice.cpp): a
// Wayland session is typed into through uinput, whatever X display Xwayland offers beside it.
namespace input {

enum class SessionType { Wayland, X11, Other };

// From what the environment says (XDG_SESSION_TYPE, WAYLAND_DISPLAY; null or empty when not set)
// and, when it says neither, from logind's type of the user's session (null when unknown):
//   - XDG_SESSION_TYPE "wayland" or "x11" is that;
//   - WAYLAND_DISPLAY means Wayland otherwise (a user service, whose environment the desktop
//     gives WAYLAND_DISPLAY and DISPLAY but not always XDG_SESSION_TYPE; a compositor started
//     from a text console's login, which keeps XDG_SESSION_TYPE=tty);
//   - with neither variable, logind's "wayland" or "x11" is that.
// Anything else (a text console, or nothing known) is Other.
SessionType sessionTypeOf(const char* xdgSessionType, const char* waylandDisplay, const char* logindType);

// The session this process types into: from its environment, else from logind (the session of
// this process, else the user's graphical session, else the active session of seat0 if it is the
// user's).
SessionType currentSessionType();

// The calls to logind that currentSessionType makes, as sd-login names them (sd_pid_get_session,
// sd_uid_get_display, sd_seat_get_active, sd_session_get_type); the tests answer in its place.
struct Logind {
    int (*pidGetSession)(pid_t pid, char** session);
    int (*uidGetDisplay)(uid_t uid, char** session);
    int (*seatGetActive)(const char* seat, char** session, uid_t* uid);
    int (*sessionGetType)(const char* session, char** type);
};

// What currentSessionType decides for this environment (null or empty when not set) and user,
// asking `logind` when the environment says neither.
SessionType sessionTypeFor(const char* xdgSessionType, const char* waylandDisplay, uid_t user, const Logind& logind);

} // namespace input
