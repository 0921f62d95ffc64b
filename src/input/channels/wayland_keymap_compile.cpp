// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The compositor's keymaps compiled (wayland_keymap.h: newContext, compile): each in a child
// process first, since the text is the compositor's to write.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <initializer_list>
#include <cstdarg>
#include <cstring>

#include "input/channels/wayland_keymap.h"
#include "input/monotonic.h"

namespace input::wayland_keymap {

namespace {

// libxkbcommon would write its own complaints to standard error; the program says what matters
// in its own words.
void quietXkb(xkb_context*, xkb_log_level, const char*, va_list) {}

// How long the trial compile of a keymap may take. libxkbcommon compiles a real one in a few
// milliseconds.
constexpr long kTrialMs = 2000;

// libxkbcommon 1.5 dies of a write through a null pointer on some keymap texts (the 22 bytes
// "xkb_keycodes{key<>{,K}" among them), and a keymap is the compositor's to write. So each one is
// compiled first in a child process that does nothing else and ends: a keymap that kills it, or
// keeps it compiling past kTrialMs, is never compiled in the program. True when the child
// compiled it.
bool compilesInAChild(xkb_context* context, const char* text, std::size_t length) {
    // The kernel would reap a child whose parent ignores SIGCHLD before its end could be read. The
    // program starts no other process.
    struct sigaction childEnds;
    if (sigaction(SIGCHLD, nullptr, &childEnds) == 0 && childEnds.sa_handler == SIG_IGN) signal(SIGCHLD, SIG_DFL);
    // The child holds the only writing end of a pipe: its end, however it comes, ends the pipe.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        // The child's end is no one's business: no handler (a sanitizer's) reports it, and no
        // core is written.
        for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(fault, SIG_DFL);
        prctl(PR_SET_DUMPABLE, 0);
        xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, text, length, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
        _exit(keymap ? 0 : 1);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return false;
    }
    const long long deadline = nowMs() + kTrialMs;
    pollfd ended = {ends[0], POLLIN, 0};
    for (long long now = nowMs(); now < deadline; now = nowMs()) {
        const int n = poll(&ended, 1, static_cast<int>(deadline - now));
        if (n > 0 || (n < 0 && errno != EINTR)) break;
    }
    close(ends[0]);
    if (ended.revents == 0) kill(child, SIGKILL); // still compiling
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return ended.revents != 0 && waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

xkb_context* newContext() {
    xkb_context* context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                                          XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context) xkb_context_set_log_fn(context, quietXkb);
    return context;
}

xkb_keymap* compile(xkb_context* context, const char* bytes, std::size_t size) {
    const std::size_t length = strnlen(bytes, size);
    if (!compilesInAChild(context, bytes, length)) return nullptr;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, bytes, length, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap && xkb_keymap_num_layouts(keymap) == 0) { // no key types anything on it
        xkb_keymap_unref(keymap);
        return nullptr;
    }
    return keymap;
}

} // namespace input::wayland_keymap
