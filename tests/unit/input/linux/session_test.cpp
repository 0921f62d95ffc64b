// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The kind of session the program types into, from the environment and, when it says nothing,
// from logind: a table of what a terminal, a user service and a login give. And the backend
// chosen for it, by which backends start and with what they say.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "input/linux/backend_choice.h"
#include "input/linux/session.h"

namespace input {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to be in the
// namespace of their enums. Elsewhere, a failed comparison would not show these names.
void PrintTo(SessionType type, std::ostream* out) {
    *out << (type == SessionType::Wayland ? "Wayland" : type == SessionType::X11 ? "X11" : "other");
}
void PrintTo(Backend backend, std::ostream* out) {
    // Indexed by the enumerator's value, so the names keep the order of Backend's enumerators, and
    // a new enumerator needs its name here or the lookup runs past the array.
    const char* const names[] = {"unchosen", "XTest", "uinput", "nothing"};
    *out << names[static_cast<int>(backend)];
}
} // namespace input

namespace {

using input::Backend;
using input::SessionType;

// The three inputs are passed in, so neither the real environment nor logind plays a part. The
// rows fix the precedence: "x11" or "wayland" in XDG_SESSION_TYPE settles it, then a non-empty
// WAYLAND_DISPLAY does, even over "tty". logind's type counts only when both are unset or empty:
// "tty" with logind's "wayland" is still Other.
TEST(SessionType, FromTheEnvironmentElseFromLogind) {
    const struct {
        // Null stands for a variable that is not set.
        const char* xdgSessionType;
        const char* waylandDisplay;
        // Null when logind gives no type.
        const char* logindType;
        SessionType expected;
        const char* what;
    } cases[] = {
        {"wayland", "wayland-0", nullptr, SessionType::Wayland, "a terminal in a Wayland session"},
        {"wayland", nullptr, nullptr, SessionType::Wayland, "XDG_SESSION_TYPE alone"},
        {"x11", nullptr, nullptr, SessionType::X11, "a terminal in an X11 session"},
        {"x11", "wayland-0", "wayland", SessionType::X11, "XDG_SESSION_TYPE says X11: the rest does not count"},
        {nullptr, "wayland-0", nullptr, SessionType::Wayland, "a user service with WAYLAND_DISPLAY and DISPLAY (GNOME, KDE)"},
        {"", "wayland-0", "x11", SessionType::Wayland, "an empty XDG_SESSION_TYPE counts as unset"},
        {"tty", "wayland-1", "tty", SessionType::Wayland, "a compositor started from a text console's login"},
        {"tty", nullptr, "wayland", SessionType::Other, "a text console: logind is not asked"},
        {nullptr, nullptr, "wayland", SessionType::Wayland, "a user service with neither variable, logind says wayland"},
        {nullptr, nullptr, "x11", SessionType::X11, "a user service with neither variable, logind says x11"},
        {nullptr, "", "tty", SessionType::Other, "logind says tty"},
        {nullptr, nullptr, nullptr, SessionType::Other, "nothing known"},
        {"mir", nullptr, "wayland", SessionType::Other, "another session type"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input::sessionTypeOf(c.xdgSessionType, c.waylandDisplay, c.logindType), c.expected) << c.what;
}

// What the test's logind answers: the session this process is in, the user's graphical session,
// and seat0's active session and its owner (null: logind has no answer); the type of each session.
struct LogindAnswers {
    // The three session names are keys of kTypes, or null.
    const char* own;
    const char* display;
    const char* seat0;
    uid_t seat0Owner;
};
constexpr uid_t kUser = 1000;
// Differs from kUser so that a row can put someone else's session on seat0: "w1" is Wayland there
// when kUser owns it, and Other when kOtherUser does.
constexpr uid_t kOtherUser = 1001;
// The functions in kLogind capture nothing and read this when they are called, so one constant
// kLogind serves every row.
LogindAnswers answers;
const std::map<std::string, std::string> kTypes = {{"tty1", "tty"}, {"x1", "x11"}, {"w1", "wayland"}};

// Answers in the manner of sd-login: 0 with a newly allocated string that the caller frees, or a
// negative errno with the output left as it was.
int give(const char* value, char** out) {
    if (!value) return -ENODATA;
    *out = strdup(value);
    return 0;
}
// In order: the session of a process, where pid 0 means the calling one, the graphical session of
// a user, the active session of a seat with its owner, and the type of a session. A question about
// another process, user or seat gets an error, so asking for the wrong one shows up as a wrong
// type.
const input::Logind kLogind = {
    [](pid_t pid, char** session) { return pid == 0 ? give(answers.own, session) : -EINVAL; },
    [](uid_t uid, char** session) { return uid == kUser ? give(answers.display, session) : -ENODATA; },
    [](const char* seat, char** session, uid_t* owner) {
        if (std::strcmp(seat, "seat0") != 0 || !answers.seat0) return -ENXIO;
        *owner = answers.seat0Owner;
        return give(answers.seat0, session);
    },
    [](const char* session, char** type) {
        // A session that is not in kTypes becomes a null, which give turns into -ENODATA.
        const auto found = kTypes.find(session);
        return give(found != kTypes.end() ? found->second.c_str() : nullptr, type);
    },
};

// Each row gives the sources different answers where their order matters. With own "tty1" and
// display "w1", the process's own session decides and the result is Other; with own null, display
// "w1" and seat0 "x1", the display session decides and the result is Wayland.
TEST(SessionType, OfThisProcessFromItsEnvironmentElseFromTheUsersSession) {
    const struct {
        const char* xdgSessionType;
        const char* waylandDisplay;
        LogindAnswers logind;
        SessionType expected;
        const char* what;
    } cases[] = {
        {nullptr, "wayland-0", {"x1", "x1", "x1", kUser}, SessionType::Wayland, "WAYLAND_DISPLAY alone"},
        {"tty", nullptr, {"w1", "w1", "w1", kUser}, SessionType::Other, "a text console: logind is not asked"},
        {nullptr, nullptr, {"tty1", "w1", "w1", kUser}, SessionType::Other, "in a text console's login session"},
        {nullptr, nullptr, {"x1", "w1", "w1", kUser}, SessionType::X11, "started in an X11 login session"},
        {nullptr, nullptr, {nullptr, "w1", "x1", kUser}, SessionType::Wayland, "a user service: the graphical session"},
        {nullptr, nullptr, {nullptr, nullptr, "w1", kUser}, SessionType::Wayland, "the user's session active on seat0"},
        {nullptr, nullptr, {nullptr, nullptr, "w1", kOtherUser}, SessionType::Other, "another user's session on seat0"},
        {nullptr, nullptr, {nullptr, nullptr, nullptr, kUser}, SessionType::Other, "no session at all"},
    };
    for (const auto& c : cases) {
        // Has to come before the call, which reads the answers through kLogind.
        answers = c.logind;
        EXPECT_EQ(input::sessionTypeFor(c.xdgSessionType, c.waylandDisplay, kUser, kLogind), c.expected) << c.what;
    }
}

// How the test's backends start, and what each was asked.
bool x11Starts, uinputStarts;
// Each start appends its word and a space, so one comparison shows which backends were tried, in
// which order and how often.
std::string started;
// Both write their reason even when they start, so the rows that expect no output also check that
// the reason of a backend that started is not printed.
const input::BackendStarts kStarts = {
    [](char* why, std::size_t size) {
        started += "x11 ";
        std::snprintf(why, size, "cannot open the X display \":9\"");
        return x11Starts;
    },
    [](bool desktop, char* why, std::size_t size) {
        // The flag is recorded as one of two words, so the table also checks which kind of session
        // uinput was started for.
        started += desktop ? "uinput-for-the-desktop " : "uinput-for-the-console ";
        std::snprintf(why, size, "/dev/uinput does not exist (load the uinput module: sudo modprobe uinput)");
        return uinputStarts;
    },
};

// Wayland tries uinput first and the other sessions try X first. Falling back from uinput to X in
// a Wayland session prints a line, because only X11 windows are reached; falling back from X to
// uinput prints nothing.
TEST(BackendChoice, BySessionAndWhatStartsWithOneLineWhereItFallsShort) {
    const struct {
        SessionType session;
        bool x11, uinput;
        Backend expected;
        // Compared exactly, with the space after the last word.
        const char* started;
        // The whole of stderr with its final newline; empty means that nothing may be printed.
        const char* said;
    } cases[] = {
        {SessionType::Wayland, true, true, Backend::Uinput, "uinput-for-the-desktop ", ""},
        {SessionType::Wayland, true, false, Backend::XTest, "uinput-for-the-desktop x11 ",
         "quorvik: in this Wayland session only X11 windows receive the input, because /dev/uinput does not exist "
         "(load the uinput module: sudo modprobe uinput).\n"},
        {SessionType::Wayland, false, false, Backend::Nothing, "uinput-for-the-desktop x11 ",
         "quorvik: no keyboard or pointer input can be sent: this is a Wayland session and /dev/uinput does not exist "
         "(load the uinput module: sudo modprobe uinput); and cannot open the X display \":9\".\n"},
        {SessionType::X11, true, true, Backend::XTest, "x11 ", ""},
        {SessionType::Other, false, true, Backend::Uinput, "x11 uinput-for-the-console ", ""},
        {SessionType::X11, false, false, Backend::Nothing, "x11 uinput-for-the-console ",
         "quorvik: no keyboard or pointer input can be sent: cannot open the X display \":9\", and /dev/uinput does "
         "not exist (load the uinput module: sudo modprobe uinput).\n"},
    };
    for (const auto& c : cases) {
        x11Starts = c.x11;
        uinputStarts = c.uinput;
        // The record outlives a row, so without this the words of earlier rows would be counted
        // again.
        started.clear();
        // Capturing starts just before the call and ends before the checks, so that said holds
        // only what chooseBackend prints. GoogleTest allows one capture of stderr at a time.
        testing::internal::CaptureStderr();
        const Backend chosen = input::chooseBackend(c.session, kStarts);
        const std::string said = testing::internal::GetCapturedStderr();
        // Names the row by its inputs through the PrintTo above, for example "Wayland session, X
        // starts".
        const std::string what = testing::PrintToString(c.session) + " session" + (c.x11 ? ", X starts" : "") +
                                 (c.uinput ? ", uinput starts" : "");
        EXPECT_EQ(chosen, c.expected) << what;
        EXPECT_EQ(started, c.started) << what;
        EXPECT_EQ(said, c.said) << what;
    }
}

} // namespace
