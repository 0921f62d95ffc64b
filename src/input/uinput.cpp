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
// A device that has just been created is not read by the desktop yet: udev looks at it first
// (its worker opens and closes the event node), and announces it when it is set up; only then do
// logind (which looks for power keys) and the desktop's side (logind or seatd, for the
// compositor) open the node and keep it open, and the compositor needs a while more to add the
// device to its keyboard. What is written before that is lost. So in a Wayland session start
// waits, once, until udev has announced the device (libudev's monitor) and the node is held open,
// and then a settle: who opens cannot be told apart, hence the settle. A busy machine's udev may
// announce the device seconds late, so that wait is long; the tokens that come meanwhile wait in
// the calculator and are typed after it, in order. Elsewhere, as on a text console, the kernel's
// own keyboard handler reads the device from the start: start waits only for udev's
// announcement, and briefly. Without udev, any opening counts.
//
// NumLock is read from the LED of this device as the kernel reports it back through the device.
// At creation that LED is the virtual terminal's, not the desktop's: a compositor keeps a NumLock
// state of its own and writes the LED only when its state changes. So the device's LED is put
// out at once, and a compositor whose NumLock is on lights it when it adds the device; when no
// desktop takes the device, the terminal's state counts.
#include "input/uinput.h"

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
#include "input/console_keymap.h"
#include "input/key_table.h"
#include "input/layout.h"
#include "input/wayland_keymap.h"

namespace input::uinput {

using namespace virtual_keys;

namespace {

constexpr char kUinputPath[] = "/dev/uinput";

// The system's places and times for the start-up wait. Measured in a VM under software
// emulation (sway and cage through seatd, weston through logind, GNOME and KDE through logind):
// on a quiet machine udev announces the device 50-300 ms after its creation, logind and the
// desktop's side open it within 30 ms of that, and a compositor whose NumLock is on wrote the LED
// back more than 300 ms after that at times; a compositor whose NumLock is off writes nothing, so
// the settle is waited in full then. With the machine busy, udev announced the device 7.9 s after
// its creation.
constexpr PickUp kSystemPickUp = {"/dev/input", 15000, 1000, 2000, 1000};

// Constant-initialised: the injector uses the backend during static start-up.
// The most events one batch holds: a token sends at most 24 key events or one pointer event, each
// with its SYN_REPORT. A fuller batch is written out before it takes more.
constexpr std::size_t kBatchCapacity = 64;

struct Device {
    int fd;
    bool numLockLed; // the last NumLock LED state that came back through the device
    input_event batch[kBatchCapacity];
    std::size_t batched;
    bool batchOpen;  // events were given since the last flush
    KeyCodes keys;   // the Linux key code each virtual key is pressed with
    KeyCodes places; // the US places
};
Device device = {-1, false, {}, 0, false, {}, {}};

// How long start waits for the compositor's keymap: a few round trips on the same machine.
constexpr long kLayoutWaitMs = 1000;

Keymap layout; // the last keymap read (3 KB: kept off the stack)

void useLayout() { findKeys(layout, device.places, device.keys); }

// Takes in a new keymap or layout that the compositor sent since the last batch, without waiting.
void followLayout() {
    if (wayland_keymap::follow(layout)) useLayout();
}

// Finds the keys on the layout the desktop uses: the compositor's in a Wayland session, else the
// console's. Where it cannot be read, one line says so and the keys stay at their US places.
void learnLayout(bool desktop) {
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
}

input_event event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

void send(const input_event* events, std::size_t count) {
    while (write(device.fd, events, count * sizeof *events) < 0 && errno == EINTR) {
    }
}

void writeBatch() {
    if (device.batched == 0) return;
    send(device.batch, device.batched);
    device.batched = 0;
}

// Adds one event and its SYN_REPORT (or, with frame false, an event that a later one's
// SYN_REPORT closes) to the batch.
void add(std::uint16_t type, std::uint16_t code, std::int32_t value, bool frame = true) {
    if (device.batched + 2 > kBatchCapacity) writeBatch();
    device.batch[device.batched++] = event(type, code, value);
    if (frame) device.batch[device.batched++] = event(EV_SYN, SYN_REPORT, 0);
}

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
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
    if (ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) < 0 || ioctl(fd, UI_SET_RELBIT, REL_X) < 0 ||
        ioctl(fd, UI_SET_RELBIT, REL_Y) < 0 || ioctl(fd, UI_SET_LEDBIT, LED_NUML) < 0)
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

// Takes in what the kernel has sent back through the device: the LED changes. True when a
// NumLock report came.
bool readReports() {
    input_event reports[16];
    bool numLockReport = false;
    for (;;) {
        const ssize_t n = read(device.fd, reports, sizeof reports);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return numLockReport;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof *reports; ++i) {
            if (reports[i].type == EV_LED && reports[i].code == LED_NUML) {
                device.numLockLed = reports[i].value != 0;
                numLockReport = true;
            }
        }
    }
}

// How many more times the node was opened than closed, by what the watcher has seen since the
// last read.
int readOpenings(int watcher, const char* node) {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    int held = 0;
    while ((n = read(watcher, buffer, sizeof buffer)) > 0) {
        for (const char* at = buffer; at < buffer + n;) {
            const auto* change = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + change->len;
            if (change->len == 0 || std::strcmp(change->name, node) != 0) continue;
            if (change->mask & IN_OPEN) ++held;
            if (change->mask & IN_CLOSE) --held;
        }
    }
    return held;
}

bool readUdev(void* source, const char* node) {
    auto* monitor = static_cast<udev_monitor*>(source);
    bool found = false;
    while (udev_device* device = udev_monitor_receive_device(monitor)) {
        found = found || announces(udev_device_get_action(device), udev_device_get_sysname(device), node);
        udev_device_unref(device);
    }
    return found;
}

} // namespace

Announcements watchUdev() {
    const Announcements none = {-1, nullptr, nullptr};
    udev* context = udev_new();
    if (!context) return none;
    udev_queue* queue = udev_queue_new(context);
    const bool running = queue && udev_queue_get_udev_is_active(queue);
    udev_queue_unref(queue);
    udev_monitor* monitor = running ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    udev_unref(context); // the monitor keeps what it needs
    if (!monitor) return none;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return none;
    }
    return {udev_monitor_get_fd(monitor), readUdev, monitor};
}

void stopWatchingUdev(Announcements& announcements) {
    if (announcements.announced == readUdev) udev_monitor_unref(static_cast<udev_monitor*>(announcements.source));
    announcements = {-1, nullptr, nullptr};
}

bool announces(const char* action, const char* sysname, const char* node) {
    return action && sysname && std::strcmp(action, "add") == 0 && std::strcmp(sysname, node) == 0;
}

int watchOpenings(const PickUp& places) {
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher < 0) return -1;
    if (inotify_add_watch(watcher, places.inputDirectory, IN_OPEN | IN_CLOSE) < 0) {
        close(watcher);
        return -1;
    }
    return watcher;
}

bool pickUp(int watcher, const Announcements& announcements, const char* node, const PickUp& places, bool desktop) {
    // The LED reported before udev announces the device is the virtual terminal's (the kernel's
    // keyboard handler pushes it shortly after creation). It is put out then, before the desktop
    // can open the device, so that a compositor whose NumLock is on changes it, and so reports its
    // state, when it adds the device.
    bool terminalNumLock = false, terminalTaken = false;
    auto takeTerminalState = [&] {
        readReports();
        terminalNumLock = device.numLockLed;
        terminalTaken = true;
        if (!terminalNumLock) return;
        const input_event off[] = {event(EV_LED, LED_NUML, 0), event(EV_SYN, SYN_REPORT, 0)};
        send(off, std::size(off));
        device.numLockLed = false;
    };
    const bool udev = announcements.fd >= 0;
    if (!udev) {
        takeTerminalState(); // without udev the desktop may open the device at once
        if (!desktop) return false;
    }

    long long deadline = nowMs() + (!udev ? places.unopenedMs : desktop ? places.announcedMs : places.consoleMs);
    bool announced = false, opened = false;
    int held = 0; // openings of the node not closed again
    for (long long now = nowMs(); now < deadline; now = nowMs()) {
        pollfd ready[3] = {{device.fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (!opened) ready[1].fd = watcher;
        if (udev && !announced) ready[2].fd = announcements.fd;
        if (poll(ready, 3, static_cast<int>(deadline - now)) < 0 && errno != EINTR) break;
        // A compositor whose NumLock is on lights the LED when it has configured the device's
        // keyboard. A report that puts it out is the kernel handing back our own write (it does so
        // for every LED write that changes the LED), not the desktop's word.
        if (readReports() && opened && device.numLockLed) break;
        if (opened) continue;
        // The openings first: udev's own has been closed again when it announces the device, so
        // what is still open once the announcement is read was opened after it.
        if (watcher >= 0) held += readOpenings(watcher, node);
        if (udev && !announced && announcements.announced(announcements.source, node)) {
            announced = true;
            takeTerminalState();
            if (!desktop) break; // the kernel's keyboard handler has read the device all along
            deadline = nowMs() + places.unopenedMs;
        }
        // Once held, the device counts as the desktop's for good: a close seen later may be one of
        // the readers of the device before it, whose node had the same name.
        if (desktop && (announced || !udev) && held > 0) {
            opened = true;
            deadline = nowMs() + places.settleMs;
        }
    }
    readReports();
    if (!terminalTaken) terminalNumLock = device.numLockLed;
    if (!opened) device.numLockLed = terminalNumLock; // nobody but the kernel reads the device
    return opened;
}

bool start(bool desktop, char* why, std::size_t size) {
    const int fd = open(kUinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        explainOpenFailure(errno, why, size);
        return false;
    }
    attach(fd);
    // The layout, before the device exists: its start-up wait reads what the desktop does with it.
    learnLayout(desktop);
    // udev and the openings are watched before the device exists, so that nothing is missed.
    Announcements announcements = watchUdev();
    const int watcher = watchOpenings(kSystemPickUp);
    if (!createDevice(fd)) {
        std::snprintf(why, size, "%s refused to create a virtual keyboard (%s)", kUinputPath, std::strerror(errno));
        close(fd);
        device.fd = -1;
        if (watcher >= 0) close(watcher);
        stopWatchingUdev(announcements);
        return false;
    }
    char node[300];
    if (findEventNode(fd, node, sizeof node)) // else nothing can open it
        pickUp(watcher, announcements, node, kSystemPickUp, desktop);
    if (watcher >= 0) close(watcher);
    stopWatchingUdev(announcements);
    return true;
}

void attach(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    device.fd = fd;
    device.numLockLed = false;
    device.batched = 0;
    device.batchOpen = false;
    usPlaces(0, device.places);
    device.keys = device.places;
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
    add(EV_KEY, code, (flags & KEYEVENTF_KEYUP) ? 0 : 1);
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
}

bool numLockOn() {
    readReports();
    return device.numLockLed;
}

} // namespace input::uinput
