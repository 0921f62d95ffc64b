// Input through the kernel's uinput device.
//
// One virtual device carries everything the program sends: the keys of input/key_table.h, at their
// places on a US keyboard (so the active layout decides what they type, as it does for a real
// keyboard), the left button, relative motion, and the NumLock LED through which the kernel
// reports the NumLock state. Every event comes with its own SYN_REPORT, so the desktop takes each
// one as it comes; the events of one token are written together, in one write() at flush, so a
// process that is interrupted, stopped or killed has sent either all of a token's events or none.
//
// A device that has just been created is not read by anyone yet: the desktop hears of it from
// udev and then opens its event node, and what is written before that is lost. So start waits,
// once and at most one second, until someone opens the event node, which inotify reports on
// /dev/input (a directory anyone may watch) from before the node exists. When nothing opens it,
// as on a text console, where the kernel's own keyboard handler reads the device from the start,
// the whole second is waited.
#include "input/uinput.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "common/virtual_keys.h"
#include "input/key_table.h"

namespace input::uinput {

using namespace virtual_keys;

namespace {

constexpr char kUinputPath[] = "/dev/uinput";
constexpr char kLedDirectory[] = "/sys/class/leds";
constexpr char kInputDirectory[] = "/dev/input";
constexpr long kPickUpWaitMs = 1000;

// Constant-initialised: the injector uses the backend during static start-up.
// The most events one batch holds: a token sends at most 24 key events or one pointer event, each
// with its SYN_REPORT. A fuller batch is written out before it takes more.
constexpr std::size_t kBatchCapacity = 64;

struct Device {
    int fd;
    const char* ledDirectory;
    bool numLockLed; // the last NumLock LED state that came back through the device
    input_event batch[kBatchCapacity];
    std::size_t batched;
};
Device device = {-1, nullptr, false, {}, 0};

input_event event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

void writeBatch() {
    if (device.batched == 0) return;
    while (write(device.fd, device.batch, device.batched * sizeof *device.batch) < 0 && errno == EINTR) {
    }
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

// The name of the created device's event node in /dev/input, if the evdev handler made one.
bool findEventNode(int fd, char* name, std::size_t size) {
    char sysname[64] = {};
    if (ioctl(fd, UI_GET_SYSNAME(sizeof sysname - 1), sysname) < 0) return false;
    char directory[128];
    std::snprintf(directory, sizeof directory, "/sys/class/input/%s", sysname);
    DIR* entries = opendir(directory);
    if (!entries) return false;
    bool found = false;
    while (const dirent* entry = readdir(entries)) {
        if (std::strncmp(entry->d_name, "event", 5) == 0) {
            std::snprintf(name, size, "%s", entry->d_name);
            found = true;
            break;
        }
    }
    closedir(entries);
    return found;
}

// An inotify descriptor that reports every opening of a node in /dev/input, or -1.
int watchOpens() {
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher >= 0 && inotify_add_watch(watcher, kInputDirectory, IN_OPEN) < 0) {
        close(watcher);
        return -1;
    }
    return watcher;
}

bool sawOpen(int watcher, const char* node) {
    alignas(inotify_event) char buffer[4096];
    bool opened = false;
    ssize_t n;
    while ((n = read(watcher, buffer, sizeof buffer)) > 0) {
        for (const char* at = buffer; at < buffer + n;) {
            const auto* change = reinterpret_cast<const inotify_event*>(at);
            if ((change->mask & IN_OPEN) && change->len > 0 && std::strcmp(change->name, node) == 0) opened = true;
            at += sizeof(inotify_event) + change->len;
        }
    }
    return opened;
}

// Waits until someone opens the device's event node, at most kPickUpWaitMs. Without a watcher
// the whole time is waited.
void waitUntilPickedUp(int fd, int watcher) {
    char node[300];
    if (!findEventNode(fd, node, sizeof node)) return; // no event node: nothing can open one
    const long long deadline = nowMs() + kPickUpWaitMs;
    for (long long left = kPickUpWaitMs; left > 0; left = deadline - nowMs()) {
        pollfd ready = {watcher, POLLIN, 0};
        if (poll(&ready, watcher >= 0 ? 1 : 0, static_cast<int>(left)) > 0 && sawOpen(watcher, node)) return;
    }
}

// Takes in what the kernel has sent back through the device: the LED changes.
void readReports() {
    input_event reports[16];
    for (;;) {
        const ssize_t n = read(device.fd, reports, sizeof reports);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof *reports; ++i)
            if (reports[i].type == EV_LED && reports[i].code == LED_NUML) device.numLockLed = reports[i].value != 0;
    }
}

// True when the numlock LED of any input device listed in the directory is lit.
bool anyNumLockLedLit(const char* directory) {
    DIR* entries = opendir(directory);
    if (!entries) return false;
    constexpr char kSuffix[] = "::numlock";
    constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
    bool lit = false;
    while (!lit) {
        const dirent* entry = readdir(entries);
        if (!entry) break;
        const std::size_t length = std::strlen(entry->d_name);
        if (length < kSuffixLength || std::strcmp(entry->d_name + length - kSuffixLength, kSuffix) != 0) continue;
        char path[512];
        std::snprintf(path, sizeof path, "%s/%s/brightness", directory, entry->d_name);
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        char text[16] = {};
        if (read(file, text, sizeof text - 1) > 0) lit = std::atoi(text) > 0;
        close(file);
    }
    closedir(entries);
    return lit;
}

} // namespace

bool start(char* why, std::size_t size) {
    const int fd = open(kUinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        explainOpenFailure(errno, why, size);
        return false;
    }
    const int watcher = watchOpens(); // before the node exists, so no opening is missed
    if (!createDevice(fd)) {
        std::snprintf(why, size, "%s refused to create a virtual keyboard (%s)", kUinputPath, std::strerror(errno));
        close(fd);
        if (watcher >= 0) close(watcher);
        return false;
    }
    waitUntilPickedUp(fd, watcher);
    if (watcher >= 0) close(watcher);
    attach(fd, kLedDirectory);
    return true;
}

void attach(int fd, const char* ledDirectory) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    device.fd = fd;
    device.ledDirectory = ledDirectory;
    device.numLockLed = false;
    device.batched = 0;
}

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    const std::uint16_t code = linuxKeyCode(vk);
    if (code == 0) return;
    add(EV_KEY, code, (flags & KEYEVENTF_KEYUP) ? 0 : 1);
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    if ((flags & MOUSEEVENTF_MOVE) && (dx != 0 || dy != 0)) {
        // One frame for both axes.
        if (dx != 0) add(EV_REL, REL_X, dx, /*frame=*/dy == 0);
        if (dy != 0) add(EV_REL, REL_Y, dy);
    }
    // The right and middle buttons are not on the device: the token table never uses them.
    if (flags & MOUSEEVENTF_LEFTDOWN) add(EV_KEY, BTN_LEFT, 1);
    if (flags & MOUSEEVENTF_LEFTUP) add(EV_KEY, BTN_LEFT, 0);
}

void flush() { writeBatch(); }

bool numLockOn() {
    readReports();
    return device.numLockLed || (device.ledDirectory && anyNumLockLedLit(device.ledDirectory));
}

} // namespace input::uinput
