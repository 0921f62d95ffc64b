#pragma once

#include <cstddef>
#include <cstdint>

// Input through the kernel's uinput device (uinput.cpp): one virtual keyboard with a pointer,
// which the kernel hands to whatever reads input devices, a Wayland compositor, an X server or
// the text console. The functions of input.h are defined in linux.cpp, which decides whether
// this backend is used.
namespace input::uinput {

// The name the virtual device shows to the system.
constexpr char kDeviceName[] = "Quorvik virtual keyboard";

// Creates the virtual device through /dev/uinput, waits a bounded time for the desktop to pick
// it up, and attaches it. When /dev/uinput cannot be used, writes why and what fixes it into
// `why` (a clause without a final full stop), prints nothing and returns false. The other
// functions may be called only after start or attach.
bool start(char* why, std::size_t size);

// Sends every later event to fd, a created device or anything that stands for one (the tests
// use a socket pair), and reads the LEDs the kernel reports back from it. NumLock is also looked
// up in ledDirectory (the kernel's /sys/class/leds) unless it is null.
void attach(int fd, const char* ledDirectory);

// Press (flags 0) or release (KEYEVENTF_KEYUP) the key at the place of vk on a US keyboard.
void keyEvent(std::uint8_t vk, std::uint32_t flags);
// A relative move (MOUSEEVENTF_MOVE), then left-button press and release as flags hold them.
void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy);
// Writes the events given since the last flush to the device, in one write.
void flush();
// True when the kernel reports the NumLock LED lit: the state that came back through the device,
// or the numlock LED of any keyboard.
bool numLockOn();

} // namespace input::uinput
