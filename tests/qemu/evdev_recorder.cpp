// Records, from its evdev node, what an input device sends: waits for the device with the given
// name to appear, opens its event node at once, and writes one line per event until the device
// goes away. LED changes (NumLock is the console's global state, echoed to every keyboard) are
// kept apart: only the NumLock LED at open and at the end is written.
//
// Usage: evdev-recorder [--open-after MS] NAME EVENTS-FILE [CAPABILITIES-FILE]
//
// --open-after MS opens the device only MS milliseconds after it appeared, as a desktop does that
// hears of a new device from udev: what is written before then is lost to the recorder.
//
// EVENTS-FILE:
//   numlock at open: on|off
//   KEY_S 1            a key or button event and its value
//   REL_Y -5           a relative motion
//   SYN                the SYN_REPORT that ends a frame (frames of LED changes only are left out)
//   SYN_DROPPED        the kernel dropped events because the reader was too slow
//   numlock at end: on|off
//   keys down at end: none | KEY_... (from the events seen)
// CAPABILITIES-FILE: the event types, keys, buttons, axes and LEDs the device declares.
// On standard output: "first event after open: N ms", how long after the recorder opened the
// device the first key or motion event was written (by the kernel's timestamp).
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

namespace {

struct Name {
    int code;
    const char* name;
};
#define N(code) {code, #code}
const Name kKeyNames[] = {
    N(KEY_ESC), N(KEY_1), N(KEY_2), N(KEY_3), N(KEY_4), N(KEY_5), N(KEY_6), N(KEY_7), N(KEY_8), N(KEY_9),
    N(KEY_0), N(KEY_MINUS), N(KEY_EQUAL), N(KEY_BACKSPACE), N(KEY_TAB), N(KEY_Q), N(KEY_W), N(KEY_E),
    N(KEY_R), N(KEY_T), N(KEY_Y), N(KEY_U), N(KEY_I), N(KEY_O), N(KEY_P), N(KEY_LEFTBRACE),
    N(KEY_RIGHTBRACE), N(KEY_ENTER), N(KEY_LEFTCTRL), N(KEY_A), N(KEY_S), N(KEY_D), N(KEY_F), N(KEY_G),
    N(KEY_H), N(KEY_J), N(KEY_K), N(KEY_L), N(KEY_SEMICOLON), N(KEY_APOSTROPHE), N(KEY_GRAVE),
    N(KEY_LEFTSHIFT), N(KEY_BACKSLASH), N(KEY_Z), N(KEY_X), N(KEY_C), N(KEY_V), N(KEY_B), N(KEY_N),
    N(KEY_M), N(KEY_COMMA), N(KEY_DOT), N(KEY_SLASH), N(KEY_RIGHTSHIFT), N(KEY_KPASTERISK),
    N(KEY_LEFTALT), N(KEY_SPACE), N(KEY_CAPSLOCK), N(KEY_F1), N(KEY_F2), N(KEY_F3), N(KEY_F4), N(KEY_F5),
    N(KEY_F6), N(KEY_F7), N(KEY_F8), N(KEY_F9), N(KEY_F10), N(KEY_NUMLOCK), N(KEY_SCROLLLOCK), N(KEY_KP7),
    N(KEY_KP8), N(KEY_KP9), N(KEY_KPMINUS), N(KEY_KP4), N(KEY_KP5), N(KEY_KP6), N(KEY_KPPLUS), N(KEY_KP1),
    N(KEY_KP2), N(KEY_KP3), N(KEY_KP0), N(KEY_KPDOT), N(KEY_F11), N(KEY_F12), N(KEY_KPENTER),
    N(KEY_RIGHTCTRL), N(KEY_KPSLASH), N(KEY_SYSRQ), N(KEY_RIGHTALT), N(KEY_HOME), N(KEY_UP), N(KEY_PAGEUP),
    N(KEY_LEFT), N(KEY_RIGHT), N(KEY_END), N(KEY_DOWN), N(KEY_PAGEDOWN), N(KEY_INSERT), N(KEY_DELETE),
    N(KEY_PAUSE), N(KEY_LEFTMETA), N(KEY_RIGHTMETA), N(KEY_COMPOSE), N(KEY_PRINT),
    N(BTN_LEFT), N(BTN_RIGHT), N(BTN_MIDDLE),
};
const Name kRelNames[] = {N(REL_X), N(REL_Y), N(REL_WHEEL), N(REL_HWHEEL)};
const Name kLedNames[] = {N(LED_NUML), N(LED_CAPSL), N(LED_SCROLLL)};
const Name kTypeNames[] = {N(EV_SYN), N(EV_KEY), N(EV_REL), N(EV_ABS), N(EV_MSC), N(EV_LED), N(EV_REP)};
#undef N

template <std::size_t n>
std::string nameOf(const Name (&names)[n], int code, const char* prefix) {
    for (const Name& name : names)
        if (name.code == code) return name.name;
    return std::string(prefix) + std::to_string(code);
}

bool bit(const unsigned char* bits, int n) { return (bits[n / 8] >> (n % 8)) & 1; }

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The /dev/input/event* node of the device called `wanted`, or "" when there is none yet.
std::string findDevice(const char* wanted) {
    std::string found;
    DIR* classes = opendir("/sys/class/input");
    if (!classes) return found;
    while (const dirent* entry = readdir(classes)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
        const std::string path = std::string("/sys/class/input/") + entry->d_name + "/device/name";
        char name[256] = {};
        const int file = open(path.c_str(), O_RDONLY);
        if (file < 0) continue;
        const ssize_t n = read(file, name, sizeof name - 1);
        close(file);
        if (n > 0 && name[n - 1] == '\n') name[n - 1] = '\0';
        if (std::strcmp(name, wanted) == 0) {
            found = std::string("/dev/input/") + entry->d_name;
            break;
        }
    }
    closedir(classes);
    return found;
}

void writeCapabilities(int device, FILE* out) {
    unsigned char types[EV_MAX / 8 + 1] = {};
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    unsigned char rels[REL_MAX / 8 + 1] = {};
    unsigned char leds[LED_MAX / 8 + 1] = {};
    ioctl(device, EVIOCGBIT(0, sizeof types), types);
    ioctl(device, EVIOCGBIT(EV_KEY, sizeof keys), keys);
    ioctl(device, EVIOCGBIT(EV_REL, sizeof rels), rels);
    ioctl(device, EVIOCGBIT(EV_LED, sizeof leds), leds);
    std::fprintf(out, "types:");
    for (int t = 0; t <= EV_MAX; ++t)
        if (bit(types, t)) std::fprintf(out, " %s", nameOf(kTypeNames, t, "EV_").c_str());
    std::fprintf(out, "\nkeys:");
    for (int k = 0; k < BTN_MISC; ++k)
        if (bit(keys, k)) std::fprintf(out, " %s", nameOf(kKeyNames, k, "KEY_").c_str());
    std::fprintf(out, "\nbuttons:");
    for (int k = BTN_MISC; k <= KEY_MAX; ++k)
        if (bit(keys, k)) std::fprintf(out, " %s", nameOf(kKeyNames, k, "KEY_").c_str());
    std::fprintf(out, "\nrelative axes:");
    for (int r = 0; r <= REL_MAX; ++r)
        if (bit(rels, r)) std::fprintf(out, " %s", nameOf(kRelNames, r, "REL_").c_str());
    std::fprintf(out, "\nleds:");
    for (int l = 0; l <= LED_MAX; ++l)
        if (bit(leds, l)) std::fprintf(out, " %s", nameOf(kLedNames, l, "LED_").c_str());
    std::fprintf(out, "\n");
}

} // namespace

int main(int argc, char** argv) {
    int openAfterMs = 0;
    if (argc > 2 && std::strcmp(argv[1], "--open-after") == 0) {
        openAfterMs = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: evdev-recorder [--open-after MS] NAME EVENTS-FILE [CAPABILITIES-FILE]\n");
        return 2;
    }
    // Read each event as soon as it is written: the device's evdev buffer holds only 128 events,
    // and the program writes a whole token script in one burst.
    sched_param priority = {};
    priority.sched_priority = 10;
    sched_setscheduler(0, SCHED_FIFO, &priority);

    // The device's entry in sysfs comes a moment before its node in /dev: try until it opens.
    const long long giveUp = nowMs() + 30000;
    std::string node;
    int device = -1;
    while (device < 0) {
        if (nowMs() > giveUp) {
            std::fprintf(stderr, "evdev-recorder: no input device called \"%s\" could be opened (%s)\n", argv[1],
                         node.empty() ? "none appeared" : std::strerror(errno));
            return 1;
        }
        node = findDevice(argv[1]);
        if (!node.empty() && openAfterMs > 0) {
            usleep(openAfterMs * 1000);
            openAfterMs = 0;
        }
        if (!node.empty()) device = open(node.c_str(), O_RDONLY);
        if (device < 0) usleep(1000);
    }

    timespec openedAt;
    clock_gettime(CLOCK_REALTIME, &openedAt); // the clock of the events' timestamps
    bool firstSeen = false;

    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    if (argc > 3) {
        FILE* capabilities = std::fopen(argv[3], "w");
        if (!capabilities) return 1;
        writeCapabilities(device, capabilities);
        std::fclose(capabilities);
    }
    unsigned char leds[LED_MAX / 8 + 1] = {};
    ioctl(device, EVIOCGLED(sizeof leds), leds);
    bool numLock = bit(leds, LED_NUML);
    std::fprintf(out, "numlock at open: %s\n", numLock ? "on" : "off");

    std::set<int> down;
    bool frameShown = false; // the current frame has an event that was written out
    int status = 0;
    for (;;) {
        pollfd ready = {device, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) {
            std::fprintf(out, "(the device sent nothing for 60 s and did not go away)\n");
            status = 1;
            break;
        }
        input_event events[64];
        const ssize_t n = read(device, events, sizeof events);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // ENODEV: the device is gone
        for (int i = 0; i < static_cast<int>(n / sizeof *events); ++i) {
            const input_event& e = events[i];
            if (!firstSeen && (e.type == EV_KEY || e.type == EV_REL)) {
                firstSeen = true;
                const long long ms = (e.input_event_sec - openedAt.tv_sec) * 1000LL +
                                     (e.input_event_usec / 1000 - openedAt.tv_nsec / 1000000);
                std::printf("first event after open: %lld ms\n", ms);
                std::fflush(stdout);
            }
            if (e.type == EV_SYN && e.code == SYN_REPORT) {
                if (frameShown) std::fprintf(out, "SYN\n");
                frameShown = false;
            } else if (e.type == EV_SYN && e.code == SYN_DROPPED) {
                std::fprintf(out, "SYN_DROPPED\n");
            } else if (e.type == EV_LED) {
                if (e.code == LED_NUML) numLock = e.value != 0;
            } else if (e.type == EV_KEY) {
                std::fprintf(out, "%s %d\n", nameOf(kKeyNames, e.code, "KEY_").c_str(), e.value);
                if (e.value) down.insert(e.code); else down.erase(e.code);
                frameShown = true;
            } else if (e.type == EV_REL) {
                std::fprintf(out, "%s %d\n", nameOf(kRelNames, e.code, "REL_").c_str(), e.value);
                frameShown = true;
            } else {
                std::fprintf(out, "%s %d %d\n", nameOf(kTypeNames, e.type, "EV_").c_str(), e.code, e.value);
                frameShown = true;
            }
        }
    }
    std::fprintf(out, "numlock at end: %s\n", numLock ? "on" : "off");
    std::fprintf(out, "keys down at end:");
    if (down.empty()) std::fprintf(out, " none");
    for (int code : down) std::fprintf(out, " %s", nameOf(kKeyNames, code, "KEY_").c_str());
    std::fprintf(out, "\n");
    std::fclose(out);
    close(device);
    return status;
}
