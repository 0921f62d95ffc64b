// The input operations on Linux: through the X server (XTest, x11.cpp) in an X11 session, and
// through the kernel's uinput device (uinput.cpp) otherwise, that is in a Wayland session, where
// XTest reaches X11 windows only, and on a text console.
//
// The backend is chosen once, at the first input operation, which the key injector makes during
// static start-up: XTest when XDG_SESSION_TYPE is not "wayland" and the X display opens, else
// uinput; in a Wayland session whose uinput cannot be opened, XTest still reaches the X11
// windows. After that every operation is one switch on the chosen backend. When neither backend
// can start, one line on standard error says that no keyboard or pointer input can be sent, why
// and what fixes it, and every later operation does nothing.
//
// The same file, built with one backend only (QUORVIK_INPUT=x11 or uinput), makes a program
// that uses that backend alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/input.h"

#if QUORVIK_INPUT_HAS_X11
#include "input/x11.h"
#endif
#if QUORVIK_INPUT_HAS_UINPUT
#include "input/uinput.h"
#endif

namespace input {
namespace {

enum class Backend : std::uint8_t { Unchosen, XTest, Uinput, Nothing };

// Constant-initialised: the injector uses it during static start-up.
Backend chosen = Backend::Unchosen;

constexpr char kCannotSend[] = "quorvik: no keyboard or pointer input can be sent: ";

#if QUORVIK_INPUT_HAS_X11 && QUORVIK_INPUT_HAS_UINPUT

bool waylandSession() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return session && std::strcmp(session, "wayland") == 0;
}

Backend choose() {
    char xWhy[512];
    char uinputWhy[512];
    if (!waylandSession()) {
        if (x11::start(xWhy, sizeof xWhy)) return Backend::XTest;
        if (uinput::start(uinputWhy, sizeof uinputWhy)) return Backend::Uinput;
        std::fprintf(stderr, "%s%s, and %s.\n", kCannotSend, xWhy, uinputWhy);
        return Backend::Nothing;
    }
    if (uinput::start(uinputWhy, sizeof uinputWhy)) return Backend::Uinput;
    if (x11::start(xWhy, sizeof xWhy)) {
        std::fprintf(stderr, "quorvik: in this Wayland session only X11 windows receive the input, because %s.\n",
                     uinputWhy);
        return Backend::XTest;
    }
    std::fprintf(stderr, "%sthis is a Wayland session and %s; and %s.\n", kCannotSend, uinputWhy, xWhy);
    return Backend::Nothing;
}

#elif QUORVIK_INPUT_HAS_X11

Backend choose() {
    char why[512];
    if (x11::start(why, sizeof why)) return Backend::XTest;
    std::fprintf(stderr, "%s%s.\n", kCannotSend, why);
    return Backend::Nothing;
}

#elif QUORVIK_INPUT_HAS_UINPUT

Backend choose() {
    char why[512];
    if (uinput::start(why, sizeof why)) return Backend::Uinput;
    std::fprintf(stderr, "%s%s.\n", kCannotSend, why);
    return Backend::Nothing;
}

#else
#error "Build linux.cpp with QUORVIK_INPUT_HAS_X11, QUORVIK_INPUT_HAS_UINPUT or both"
#endif

Backend backend() {
    if (chosen == Backend::Unchosen) chosen = choose();
    return chosen;
}

} // namespace

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    switch (backend()) {
#if QUORVIK_INPUT_HAS_X11
    case Backend::XTest:
        x11::keyEvent(vk, flags);
        break;
#endif
#if QUORVIK_INPUT_HAS_UINPUT
    case Backend::Uinput:
        uinput::keyEvent(vk, flags);
        break;
#endif
    default:
        break;
    }
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    switch (backend()) {
#if QUORVIK_INPUT_HAS_X11
    case Backend::XTest:
        x11::pointerEvent(flags, dx, dy);
        break;
#endif
#if QUORVIK_INPUT_HAS_UINPUT
    case Backend::Uinput:
        uinput::pointerEvent(flags, dx, dy);
        break;
#endif
    default:
        break;
    }
}

bool numLockOn() {
    switch (backend()) {
#if QUORVIK_INPUT_HAS_X11
    case Backend::XTest:
        return x11::numLockOn();
#endif
#if QUORVIK_INPUT_HAS_UINPUT
    case Backend::Uinput:
        return uinput::numLockOn();
#endif
    default:
        return false;
    }
}

} // namespace input
