#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "input/layout.h"

// Input through the kernel's uinput device (uinput.cpp): one virtual keyboard with a pointer,
// which the kernel hands to whatever reads input devices, a Wayland compositor, an X server or
// the text console. The functions of input.h are defined in linux.cpp, which decides whether
// this backend is used.
namespace input::uinput {

// The name the virtual device shows to the system.
constexpr char kDeviceName[] = "Quorvik virtual keyboard";

// Creates the virtual device through /dev/uinput, attaches it and waits a bounded time for the
// desktop to pick it up (pickUp): in a Wayland session (desktop true) for the compositor, else
// for udev alone. The keys are found on the compositor's keymap, or on the console's. When
// /dev/uinput cannot be used, writes why and what fixes it into `why` (a clause without a final
// full stop), prints nothing and returns false. The other functions may be called only after
// start or attach.
bool start(bool desktop, char* why, std::size_t size);

// Sends every later event to fd, a created device or anything that stands for one (the tests
// use a socket pair), and reads the LEDs the kernel reports back from it. Keys are pressed at
// their US places until a layout is read.
void attach(int fd);

// Where and how long start waits for the desktop; the tests use directories of their own.
struct PickUp {
    const char* inputDirectory;    // where the event node is opened: /dev/input
    const char* udevDataDirectory; // where udev's database entry appears: /run/udev/data
    long boundMs;                  // the whole wait at most
    long unopenedMs;               // after udev's announcement: nobody opens the node, so no desktop
    long settleMs;                 // after the desktop's opening: it adds the device to its keyboard
};

// Watches both directories of places, before the device is created. Returns the watcher, or -1;
// udevWatch gets the watch of udev's database, or -1 when there is no such directory.
int watchPickUp(const PickUp& places, int* udevWatch);

// udev's name for a character device in its database (/run/udev/data): "c13:69" for 13:69.
// Writes at most size bytes, always ending them with a NUL when size is not 0.
void udevDeviceName(dev_t device, char* name, std::size_t size);

// Waits until the desktop has picked up the attached device, whose event node is called node in
// the input directory and udevName ("c13:69") in udev's database. With a desktop (a Wayland
// session): until the node is opened after udev has announced the device (udev opens it itself
// before that; without udev any opening counts), then settleMs more, or less when the device's
// NumLock LED is reported lit meanwhile (a compositor whose NumLock is on has added the device;
// the kernel's echo of the write that puts the LED out does not count); it ends unopenedMs after
// the announcement when nobody opens the node. Without one: until the announcement. At most
// boundMs in any case. The NumLock LED the device shows before the announcement is the virtual
// terminal's: it is put out then, and it is what numLockOn reports afterwards unless a desktop
// opened the node. Returns whether one did.
bool pickUp(int watcher, int udevWatch, const char* node, const char* udevName, const PickUp& places, bool desktop);

// Types from now on with the keys found on this keymap (Linux key codes), in place of the
// desktop's; the tests use it.
void useKeymap(const Keymap& keymap);

// Press (flags 0) or release (KEYEVENTF_KEYUP) the key of vk on the desktop's layout.
void keyEvent(std::uint8_t vk, std::uint32_t flags);
// A relative move (MOUSEEVENTF_MOVE), then left-button press and release as flags hold them.
void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy);
// Writes the events given since the last flush to the device, in one write.
void flush();
// True when the kernel reports this device's NumLock LED lit (see pickUp).
bool numLockOn();

} // namespace input::uinput
