// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Input through the kernel's uinput device.
//
// One virtual device carries everything the program sends: the keys of input/key_table.h, the left
// button, relative motion, and the NumLock LED through which the kernel reports the NumLock
// state. The kernel hands the device's keys to the desktop, which types them with its own layout;
// so the keys are found on that layout, as Windows finds them (input/layout.h): on the Wayland
// compositor's keymap in a Wayland session, followed while the program runs, and on the
// console's keymap elsewhere. Where neither can be read, each key is pressed at its place on a US
// keyboard. Every event comes with its own SYN_REPORT, so the desktop takes each
// one as it comes; the events of one token are written together, in one write() at flush, so a
// process that is interrupted, stopped or killed has sent either all of a token's events or none.
//
// A device that has just been created is not read by a desktop yet: start waits until the desktop
// has added it, on the desktop's own word where it gives one (pick_up.h), and learns the
// desktop's NumLock from the same word. The keymap is read meanwhile. On a text console the
// kernel's own keyboard handler reads the device from its creation, and its NumLock is the
// terminal's.
//
// NumLock is tapped (by the key injector) only when the reader of the device has it off. The
// reader then writes its new NumLock LED to its keyboards, this device included: flush waits a
// bounded time for that write, so that the state is known before the first token. Where the
// write shows that the tap put NumLock out (it was on after all), one more tap puts it back on; a
// reader that took a tap and lit NumLock never gets a second. What a desktop's NumLock needs
// besides (desktops/desktop.h: NumLockNeeds) is asked of the desktop's file, by what the
// compositor showed of itself; this file names no desktop.
#include "input/uinput/device.h"
#include "input/uinput/device_state.h"
#include "input/uinput/handed_uinput.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include "common/virtual_keys.h"
#include "input/desktops/active_layout.h"
#include "input/desktops/console.h"
#include "input/desktops/desktop.h"
#include "input/key_table.h"
#include "input/layout.h"
#include "input/channels/wayland_keymap.h"

namespace input::uinput {

using namespace virtual_keys;

namespace {

constexpr char kUinputPath[] = "/dev/uinput";

// How long start waits, after the wait, for the answer of the desktop's own word whether it runs
// (it came long before).
constexpr long kWordAnswerMs = 200;

// How long start waits for the desktop's answer about its NumLock, where it is asked.
constexpr long kAskMs = 1000;

} // namespace

Device device = {-1, false, false, false, false, false, {}, 0, false, false, false, false, 0, {}, 0, false, {}, {}};

namespace {

// How long start waits for the compositor's keymap: a few round trips on the same machine.
constexpr long kLayoutWaitMs = 1000;

// How long start waits, after the wait, for the desktop's word on the active layout (asked before
// the wait; the desktop's channel answers within a few round trips).
constexpr long kActiveLayoutWaitMs = 250;

Keymap layout; // the last keymap read (3 KB: kept off the stack)

void useLayout() { findKeys(layout, device.places, device.keys); }

// Where neither the desktop nor the compositor tells which of the keymap's layouts is active, the
// first is taken: said once, when there is more than one, and only after the desktop was asked
// and had the start's time to answer.
void sayWhenActiveLayoutUnknown() {
    const unsigned layouts = wayland_keymap::layouts();
    if (!device.desktopAsked || device.askDesktop || device.layoutUnknownSaid || layouts < 2 ||
        active_layout::answered() || wayland_keymap::groupTold())
        return;
    device.layoutUnknownSaid = true;
    std::fprintf(stderr,
                 "quorvik: this desktop does not tell which of its %u keyboard layouts is in use; the keys are found on "
                 "the first one.\n",
                 layouts);
}

// The desktop, as the compositor's globals show it.
desktops::Desktop byGlobals() { return desktops::recognise(wayland_keymap::offers); }

// Asks the desktop which layout of the compositor's keymap is active, without waiting.
void askDesktop() {
    device.askDesktop = false;
    active_layout::begin(byGlobals(), kDeviceName);
}

// Finds the keys on the layout the desktop uses: the compositor's in a Wayland session, else the
// console's. Where it cannot be read, one line says so and the keys stay at their US places.
// Returns whether it was read.
bool learnLayout(bool desktop) {
    char why[512];
    const bool read = desktop ? wayland_keymap::start(kLayoutWaitMs, why, sizeof why)
                              : console_keymap::read(layout, why, sizeof why);
    if (!read)
        std::fprintf(stderr, "quorvik: the keyboard layout %s cannot be read: %s; the keys are typed at their places on a US keyboard.\n",
                     desktop ? "of the Wayland compositor" : "of the console", why);
    else if (desktop)
        followLayout(); // the keymap that came meanwhile
    else
        useLayout();
    return read;
}

} // namespace

// Takes in a new keymap or layout that the compositor or the desktop sent since the last batch,
// without waiting.
void followLayout() {
    // A compositor too busy to say what it is within the start's bound is asked about once it has.
    if (device.askDesktop && device.desktopAsked && wayland_keymap::globalsKnown()) {
        askDesktop();
        active_layout::settle(kActiveLayoutWaitMs);
    }
    unsigned active;
    if (active_layout::follow(active)) wayland_keymap::useActiveLayout(active);
    if (wayland_keymap::follow(layout)) {
        useLayout();
        sayWhenActiveLayoutUnknown();
    }
    const unsigned keymaps = wayland_keymap::keymapsReceived();
    // A client resets its locked modifiers with each new keymap; where the desktop does not send
    // them again (NumLockNeeds), they are told before the next key that NumLock changes. The same
    // holds for a keymap sent before the start (see picked).
    if (device.needs.tellLocksAfterKeymap && keymaps > device.keymaps && device.keymaps > 0) device.locksUnsaid = true;
    device.keymaps = keymaps;
}


void askActiveLayout() {
    device.askDesktop = true;
    if (wayland_keymap::globalsKnown()) askDesktop();
}

void takeActiveLayout() {
    if (!device.askDesktop) active_layout::settle(kActiveLayoutWaitMs);
    device.desktopAsked = true;
    followLayout();
    sayWhenActiveLayoutUnknown();
}


namespace {

void explainOpenFailure(int error, char* why, std::size_t size) {
    const handed_uinput::Word opener = handed_uinput::openersWord();
    if ((error == EACCES || error == EPERM) && opener == handed_uinput::Word::NoSession)
        std::snprintf(why, size, "%s may not be opened by this user, who has no active session at a seat (only the user at the seat may type)",
                      kUinputPath);
    else if ((error == EACCES || error == EPERM) && opener == handed_uinput::Word::Unopened)
        std::snprintf(why, size, "%s may not be opened by this user (install the udev rule 70-quorvik-uinput.rules and the group quorvik-uinput: see the README)",
                      kUinputPath);
    else if (error == EACCES || error == EPERM)
        std::snprintf(why, size, "%s may not be opened by this user (run the installed quorvik, which opens it for the user at the seat: see the README)",
                      kUinputPath);
    else if (error == ENOENT || error == ENODEV || error == ENXIO)
        std::snprintf(why, size, "%s does not exist (load the uinput module: sudo modprobe uinput)", kUinputPath);
    else
        std::snprintf(why, size, "%s cannot be opened (%s)", kUinputPath, std::strerror(error));
}

bool createDevice(int fd) {
    for (int type : {EV_KEY, EV_REL, EV_LED})
        if (ioctl(fd, UI_SET_EVBIT, type) < 0) return false;
    for (const KeyPlace& key : kKeyTable)
        if (ioctl(fd, UI_SET_KEYBIT, key.evdev) < 0) return false;
    // NumLock, which the reader reports back, and ScrollLock, the start-up wait's marker.
    if (ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) < 0 || ioctl(fd, UI_SET_RELBIT, REL_X) < 0 ||
        ioctl(fd, UI_SET_RELBIT, REL_Y) < 0 || ioctl(fd, UI_SET_LEDBIT, LED_NUML) < 0 ||
        ioctl(fd, UI_SET_LEDBIT, LED_SCROLLL) < 0)
        return false;

    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.version = 1;
    static_assert(sizeof kDeviceName <= sizeof setup.name);
    std::memcpy(setup.name, kDeviceName, sizeof kDeviceName);
    return ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
}

// The name of the created device's event node ("event5"), if the evdev handler made one.
bool findEventNode(int fd, char* node, std::size_t nodeSize) {
    char sysname[64] = {};
    if (ioctl(fd, UI_GET_SYSNAME(sizeof sysname - 1), sysname) < 0) return false;
    char directory[128];
    std::snprintf(directory, sizeof directory, "/sys/class/input/%s", sysname);
    DIR* entries = opendir(directory);
    if (!entries) return false;
    bool found = false;
    while (const dirent* entry = readdir(entries)) {
        if (std::strncmp(entry->d_name, "event", 5) == 0) {
            std::snprintf(node, nodeSize, "%s", entry->d_name);
            found = true;
            break;
        }
    }
    closedir(entries);
    return found;
}
} // namespace

bool start(bool desktop, char* why, std::size_t size) {
    const int fd = handed_uinput::open();
    if (fd < 0) {
        explainOpenFailure(errno, why, size);
        return false;
    }
    attach(fd);
    // In a desktop session udev and the openings are watched before the device exists, so that
    // nothing is missed; a text console's handler needs no wait.
    Announcements udev = {-1, nullptr, nullptr, Sight::Announced};
    int watcher = -1;
    if (desktop) {
        udev = watchUdev(kSystemPickUp);
        watcher = watchOpenings(kSystemPickUp);
    }
    const auto stop = [&] {
        if (watcher >= 0) close(watcher);
        stopWatching(udev);
    };
    if (!createDevice(fd)) {
        std::snprintf(why, size, "%s refused to create a virtual keyboard (%s)", kUinputPath, std::strerror(errno));
        close(fd);
        device.fd = -1;
        stop();
        return false;
    }
    char node[300];
    if (!findEventNode(fd, node, sizeof node)) { // nothing but the kernel can read it
        learnLayout(desktop);
        stop();
        return true;
    }
    startCreated(node, desktop, udev, watcher, kSystemPickUp);
    return true;
}

WaitState startCreated(const char* node, bool desktop, Announcements udev, int watcher, const PickUp& places) {
    Announcements sources[2] = {udev, {-1, nullptr, nullptr, Sight::DesktopAdded}};
    WaitState state = beginWait(device.fd, watcher, node, desktop, udev.fd >= 0);
    if (desktop) sources[1] = desktops::watchWords(node);
    // The layout meanwhile: udev and the desktop take a while, and the bus answers the asking.
    const bool layoutRead = learnLayout(desktop);
    const bool compositorsLayout = desktop && layoutRead;
    if (compositorsLayout) askActiveLayout();
    state = pickUp(state, device.fd, watcher, sources, std::size(sources), node, places);
    picked(state, desktops::numLockNeeds(byGlobals(), desktops::answeredWatch(sources[1], kWordAnswerMs)));
    // The NumLock question's Ctrl tap first: a compositor that sends every client the modifiers
    // tells the layout in use with them.
    if (state.phase == Phase::Added && !device.numLockLed && device.needs.askAtStart) askNumLock(kAskMs);
    if (compositorsLayout) takeActiveLayout();
    if (watcher >= 0) close(watcher);
    for (Announcements& source : sources) stopWatching(source);
    return state;
}

void attach(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    device.fd = fd;
    device.numLockLed = false;
    device.scrollLockLed = false;
    device.desktop = false;
    device.answers = false;
    device.numLockTapped = false;
    device.needs = {};
    device.keymaps = 0;
    device.locksUnsaid = false;
    device.askDesktop = false;
    device.desktopAsked = false;
    device.layoutUnknownSaid = false;
    device.lastWriteMs = 0;
    device.batched = 0;
    device.batchOpen = false;
    usPlaces(0, device.places);
    device.keys = device.places;
}

void picked(const WaitState& state, desktops::NumLockNeeds needs) {
    device.needs = needs;
    // A keymap sent before the start (a layout changed) left the focused window as unsure.
    device.locksUnsaid = needs.tellLocksAfterKeymap;
    device.numLockLed = readersNumLock(state);
    device.scrollLockLed = state.marked && state.phase != Phase::Added;
    device.desktop = state.desktop && state.phase != Phase::Unread;
    device.answers = device.desktop || !state.desktop;
}
void useKeymap(const Keymap& keymap) {
    layout = keymap;
    useLayout();
}
} // namespace input::uinput
