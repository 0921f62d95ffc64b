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

// How long the process's end waits after the last batch written for a desktop (see the end of this
// file).
constexpr long kLingerMs = 1000;

// How long start waits for the desktop's answer about its NumLock, where it is asked.
constexpr long kAskMs = 1000;

// How long flush waits for the reader's LED write after a NumLock tap.
constexpr long kTapConfirmMs = 1000;
// How long a reader's LED writes must have stopped before the last one is taken as its state.
constexpr long kQuietMs = 40;

// Constant-initialised: the injector uses the backend during static start-up.
// The most events one batch holds: a token sends at most 24 key events or one pointer event, each
// with its SYN_REPORT. A fuller batch is written out before it takes more.
constexpr std::size_t kBatchCapacity = 64;

struct Device {
    int fd;
    bool numLockLed;    // the reader's NumLock: the start-up wait's, then each change of the LED
    bool scrollLockLed; // the device's ScrollLock LED, the start-up wait's marker
    bool desktop;       // a desktop reads the device (its LED writes carry the marker out)
    bool answers;       // someone reads the device and writes its LEDs to it: a tap is confirmed
    bool numLockTapped; // the batch holds a NumLock press
    desktops::NumLockNeeds needs; // what the desktop's NumLock needs (desktops/desktop.h)
    unsigned keymaps;   // the compositor's keymaps taken in
    bool locksUnsaid;   // the desktop sent a new keymap and not the locked modifiers after it
    bool askDesktop;    // the desktop is to be asked which layout is active, once the compositor says what it is
    bool desktopAsked;  // the start's time for the desktop's answer is over
    bool layoutUnknownSaid; // that the desktop does not tell it was said
    long long lastWriteMs; // when the last batch was written (0: none yet)
    input_event batch[kBatchCapacity];
    std::size_t batched;
    bool batchOpen;  // events were given since the last flush
    KeyCodes keys;   // the Linux key code each virtual key is pressed with
    KeyCodes places; // the US places
};
Device device = {-1, false, false, false, false, false, {}, 0, false, false, false, false, 0, {}, 0, false, {}, {}};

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

void writeBatch() {
    if (device.batched == 0) return;
    writeEvents(device.fd, device.batch, device.batched);
    device.batched = 0;
    device.lastWriteMs = nowMs();
}

// Adds one event and its SYN_REPORT (or, with frame false, an event that a later one's
// SYN_REPORT closes) to the batch.
void add(std::uint16_t type, std::uint16_t code, std::int32_t value, bool frame = true) {
    if (device.batched + 2 > kBatchCapacity) writeBatch();
    device.batch[device.batched++] = inputEvent(type, code, value);
    if (frame) device.batch[device.batched++] = inputEvent(EV_SYN, SYN_REPORT, 0);
}


void explainOpenFailure(int error, char* why, std::size_t size) {
    if (error == EACCES || error == EPERM)
        std::snprintf(why, size, "%s may not be opened by this user (install the udev rule 70-quorvik-uinput.rules: see the README)",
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

// What came back through the device in one read of reports.
struct Reports {
    bool numLockLit;    // a report lit NumLock
    bool scrollLockOut; // a report put ScrollLock out: the reader wrote all its LEDs
};

// Takes in what the kernel has sent back through the device: the LED changes.
Reports readReports() {
    Reports seen = {false, false};
    readLedReports(device.fd, [&](std::uint16_t code, bool lit) {
        if (code == LED_NUML) {
            device.numLockLed = lit;
            seen.numLockLit = seen.numLockLit || lit;
        }
        if (code == LED_SCROLLL) {
            device.scrollLockLed = lit;
            seen.scrollLockOut = seen.scrollLockOut || !lit;
        }
    });
    return seen;
}

// The start-up wait's marker, ScrollLock lit, unless it is: a reader's write of all its LEDs then
// puts it out, and so shows whatever it says.
void addMarker() {
    if (!device.scrollLockLed) add(EV_LED, LED_SCROLLL, 1);
}

// A NumLock tap, with the marker lit before it where a desktop reads the device, so that its LED
// write after the tap shows even when its NumLock is out.
void addNumLockTap() {
    if (device.desktop) addMarker();
    device.numLockTapped = true;
}

// Before a key that NumLock changes, after a new keymap of a desktop that needs its locks told
// (see followLayout) and at the start: a Ctrl tap makes it send the focused window its
// modifiers, NumLock locked among them. A modifier of the token's own does the same.
void tellLocks(std::uint16_t code) {
    const bool modifier = code == KEY_LEFTSHIFT || code == KEY_LEFTCTRL || code == KEY_LEFTALT ||
                          code == KEY_RIGHTSHIFT || code == KEY_RIGHTCTRL || code == KEY_RIGHTALT;
    const bool keypad = (code >= KEY_KP7 && code <= KEY_KPDOT && code != KEY_KPMINUS && code != KEY_KPPLUS);
    if (!modifier && !(keypad && device.numLockLed)) return;
    device.locksUnsaid = false;
    if (modifier) return;
    add(EV_KEY, KEY_LEFTCTRL, 1);
    add(EV_KEY, KEY_LEFTCTRL, 0);
}

// Reads the reports until none has come for kQuietMs, or until the deadline. A reader's writes
// come in bursts, and the last write holds: a compositor may write all its LEDs after a key's
// press and again after its release, and one that groups its keyboards writes the group's state
// and the keyboard's own, one after the other.
void readUntilQuiet(long long deadline) {
    for (;;) {
        const long long now = nowMs();
        const long long end = std::min(deadline, now + kQuietMs);
        if (now >= end) return;
        pollfd ready = {device.fd, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(end - now));
        if (n == 0 || (n < 0 && errno != EINTR)) return;
        readReports();
    }
}

// Waits until the reader has written its LEDs, the marker's put out or NumLock lit, then until its
// writes are over; false when nothing came by the deadline. Called right after a write of ours:
// the first read takes its echo, and may take the reader's answer with it.
bool awaitReadersWrite(long long deadline) {
    for (Reports seen = readReports(); !seen.numLockLit && !seen.scrollLockOut; seen = readReports()) {
        const long long now = nowMs();
        if (now >= deadline) return false;
        pollfd ready = {device.fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) return false;
    }
    readUntilQuiet(deadline);
    return true;
}

// Waits for the reader's LED write after a NumLock tap (see the top of this file).
void confirmNumLockTap() {
    if (!device.answers) {
        readReports(); // the echo of the marker
        return;
    }
    if (!awaitReadersWrite(nowMs() + kTapConfirmMs) || device.numLockLed) return; // taken: never tap again
    // The reader's LEDs, written after the tap, with NumLock out: the tap put it out.
    addMarker();
    add(EV_KEY, KEY_NUMLOCK, 1);
    add(EV_KEY, KEY_NUMLOCK, 0);
    writeBatch();
    awaitReadersWrite(nowMs() + kTapConfirmMs);
}

} // namespace

bool start(bool desktop, char* why, std::size_t size) {
    const int fd = open(kUinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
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

void askNumLock(long waitMs) {
    // The first write that puts the marker out after the Ctrl tap shows the NumLock the desktop
    // set up since its word.
    readReports();
    addMarker();
    add(EV_KEY, KEY_LEFTCTRL, 1);
    add(EV_KEY, KEY_LEFTCTRL, 0);
    writeBatch();
    awaitReadersWrite(nowMs() + waitMs);
}

void useKeymap(const Keymap& keymap) {
    layout = keymap;
    useLayout();
}

namespace {

// A token's keys are found on the layout in use when its first event comes.
void beginEvent() {
    if (device.batchOpen) return;
    device.batchOpen = true;
    followLayout();
}

} // namespace

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    beginEvent();
    const std::uint16_t code = device.keys.of[vk];
    if (code == 0) return;
    const bool press = !(flags & KEYEVENTF_KEYUP);
    if (code == KEY_NUMLOCK && press) addNumLockTap();
    if (device.locksUnsaid) tellLocks(code);
    add(EV_KEY, code, press ? 1 : 0);
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    beginEvent();
    if ((flags & MOUSEEVENTF_MOVE) && (dx != 0 || dy != 0)) {
        // One frame for both axes.
        if (dx != 0) add(EV_REL, REL_X, dx, /*frame=*/dy == 0);
        if (dy != 0) add(EV_REL, REL_Y, dy);
    }
    // The right and middle buttons are not on the device: the token table never uses them.
    if (flags & MOUSEEVENTF_LEFTDOWN) add(EV_KEY, BTN_LEFT, 1);
    if (flags & MOUSEEVENTF_LEFTUP) add(EV_KEY, BTN_LEFT, 0);
}

void flush() {
    writeBatch();
    device.batchOpen = false;
    if (device.numLockTapped) {
        device.numLockTapped = false;
        confirmNumLockTap();
    }
}

bool numLockOn() {
    readReports();
    return device.numLockLed;
}

namespace {

// The device goes away with the process, and the kernel throws away what a reader has not read
// of it by then. A desktop under load reads a while behind (a second was seen in the VM with its
// processors kept busy): the last keys of a run would be lost. So the process's end, after the
// closing message, waits until the last batch is kLingerMs old. A text console's handler reads
// each event as it is written: nothing to wait for there.
struct LingerAtExit {
    ~LingerAtExit() {
        if (device.fd < 0 || !device.desktop || device.lastWriteMs == 0) return;
        const long long left = device.lastWriteMs + kLingerMs - nowMs();
        if (left <= 0) return;
        timespec rest = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        while (nanosleep(&rest, &rest) < 0 && errno == EINTR) {
        }
    }
};
LingerAtExit lingerAtExit;

} // namespace

} // namespace input::uinput
