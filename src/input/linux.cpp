// The input operations on Linux, on top of the XTest backend (x11.cpp).
//
// The backend is started at the first input operation, which the key injector makes during
// static start-up. When it cannot start, one line on standard error says that no keyboard or
// pointer input can be sent and why, and every later operation does nothing.
#include <cstdint>
#include <cstdio>

#include "input/input.h"
#include "input/x11.h"

namespace input {
namespace {

enum class Backend : std::uint8_t { Unchosen, XTest, Nothing };

// Constant-initialised: the injector uses it during static start-up.
Backend chosen = Backend::Unchosen;

Backend choose() {
    char why[512];
    if (x11::start(why, sizeof why)) return Backend::XTest;
    std::fprintf(stderr, "quorvik: no keyboard or pointer input can be sent: %s.\n", why);
    return Backend::Nothing;
}

Backend backend() {
    if (chosen == Backend::Unchosen) chosen = choose();
    return chosen;
}

} // namespace

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    if (backend() == Backend::XTest) x11::keyEvent(vk, flags);
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    if (backend() == Backend::XTest) x11::pointerEvent(flags, dx, dy);
}

bool numLockOn() { return backend() == Backend::XTest && x11::numLockOn(); }

} // namespace input
