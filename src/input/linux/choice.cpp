// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The input operations on Linux: through the X server (XTest, x11/x11.cpp) in an X11 session, and
// through the kernel's uinput device (uinput/device.cpp) otherwise, that is in a Wayland session, where
// XTest reaches X11 windows only, and on a text console.
//
// The backend is chosen once, at the first input operation, which the key injector makes during
// static start-up. In a Wayland session (session.h: XDG_SESSION_TYPE, else WAYLAND_DISPLAY, else
// logind) uinput, since XTest would reach only the X11 windows of Xwayland; if uinput cannot be
// opened there, XTest still reaches those. Elsewhere XTest when the X display opens, else uinput. After that every operation is one switch on the chosen backend. When neither backend
// can start, one line on standard error says that no keyboard or pointer input can be sent, why
// and what fixes it, and every later operation does nothing.
#include <cstdint>
#include <cstdio>

#include "input/linux/backend_choice.h"
#include "input/input.h"
#include "input/linux/session.h"
#include "input/uinput/device.h"
#include "input/uinput/handed_uinput.h"
#include "input/x11/x11.h"

namespace input {
namespace {

// Constant-initialised: the injector uses it during static start-up.
Backend chosen = Backend::Unchosen;

constexpr char kCannotSend[] = "quorvik: no keyboard or pointer input can be sent: ";

Backend backend() {
    if (chosen == Backend::Unchosen) {
        chosen = chooseBackend(currentSessionType(), {x11::start, uinput::start});
        if (chosen != Backend::Uinput) handed_uinput::release(); // the opener's, unused
    }
    return chosen;
}

} // namespace

Backend chooseBackend(SessionType session, const BackendStarts& starts) {
    char xWhy[512];
    char uinputWhy[512];
    if (session != SessionType::Wayland) {
        if (starts.x11(xWhy, sizeof xWhy)) return Backend::XTest;
        if (starts.uinput(false, uinputWhy, sizeof uinputWhy)) return Backend::Uinput;
        std::fprintf(stderr, "%s%s, and %s.\n", kCannotSend, xWhy, uinputWhy);
        return Backend::Nothing;
    }
    if (starts.uinput(true, uinputWhy, sizeof uinputWhy)) return Backend::Uinput;
    if (starts.x11(xWhy, sizeof xWhy)) {
        std::fprintf(stderr, "quorvik: in this Wayland session only X11 windows receive the input, because %s.\n",
                     uinputWhy);
        return Backend::XTest;
    }
    std::fprintf(stderr, "%sthis is a Wayland session and %s; and %s.\n", kCannotSend, uinputWhy, xWhy);
    return Backend::Nothing;
}

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    switch (backend()) {
    case Backend::XTest:
        x11::keyEvent(vk, flags);
        break;
    case Backend::Uinput:
        uinput::keyEvent(vk, flags);
        break;
    default:
        break;
    }
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    switch (backend()) {
    case Backend::XTest:
        x11::pointerEvent(flags, dx, dy);
        break;
    case Backend::Uinput:
        uinput::pointerEvent(flags, dx, dy);
        break;
    default:
        break;
    }
}

void flush() {
    switch (backend()) {
    case Backend::XTest:
        x11::flush();
        break;
    case Backend::Uinput:
        uinput::flush();
        break;
    default:
        break;
    }
}

bool numLockOn() {
    switch (backend()) {
    case Backend::XTest:
        return x11::numLockOn();
    case Backend::Uinput:
        return uinput::numLockOn();
    default:
        return false;
    }
}

} // namespace input
