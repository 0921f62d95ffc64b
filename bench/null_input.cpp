/*
 * Key and pointer events add to one total that is never reset, so measure by subtracting an
 * earlier reading.
 */
#include "null_input.h"

#include "input/input.h"

namespace {
std::size_t events = 0;
}

std::size_t bench::nullInputEvents() { return events; }

namespace input {
void keyEvent(std::uint8_t, std::uint32_t) { ++events; }
void pointerEvent(std::uint32_t, std::int32_t, std::int32_t) { ++events; }
bool numLockOn() { return true; }
} // namespace input
