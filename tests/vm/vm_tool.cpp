// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// quorvik-vm-tool: the helpers that the test VM's checks run as root inside the guest.
//
//   quorvik-vm-tool gadget [--udc UDC] [--name NAME] [--pace MS] [--linger MS] [--log FILE] [--ready FILE] SCRIPT
//       Plays the calculator as a real USB device: a configfs gadget with one FunctionFS function
//       on the USB device controller UDC (default dummy_udc.0, from dummy_hcd), vendor 07cf,
//       product 6101, interface 0 whose bulk IN endpoint the host sees as 0x82. It plugs the
//       device in, waits until the host has configured it, touches the ready file, and then
//       carries out the script. At the end it unplugs the device and removes the gadget. Exit
//       status 0 when the script was carried out, 1 when something failed (said on stderr).
//
//       The script, one statement per line; lines starting with '#' are comments:
//         packet PIECE...   one packet of the bytes of the pieces, one after the other. A piece
//                           is a C-style string ("sin\0", with \0 \n \r \t \\ \" \xHH), a
//                           repeated string (256*"a") or hex bytes (hex:73696e00), as in the
//                           system tests' scripts (tests/support/packet_text.h).
//         empty [COUNT]     COUNT (default 1) empty packets
//         sleep MS          nothing is sent for MS milliseconds
//         stall             the endpoint stalls (the host's read fails with EPIPE)
//         unplug            the device goes away (unbound from the controller)
//         plug              it comes back (bound again; waits until the host has configured it)
//         wait-open NAME COUNT [MS]
//                           waits until the event node of the input device named NAME has been
//                           opened COUNT times (by anyone), at most MS milliseconds (default
//                           10000); the openings are counted from the tool's start
//         wait-output FILE LINE
//                           waits until FILE (the program's output) has the line LINE, at most 30 s:
//                           the packets before were taken, so the endpoint may be stalled (dummy_hcd
//                           halts an endpoint only when nothing is queued on it)
//         wait-file PATH [MS]
//                           waits until PATH exists, at most MS milliseconds (default 30000)
//         wait-text FILE TEXT
//                           waits until FILE holds TEXT anywhere, at most 30 s; /dev/vcs1 holds
//                           the screen of tty1, so this waits for the text to be shown there
//         empty-until PATH  one empty packet every 250 ms, the add-in idling with the program
//                           reading, until PATH exists (at most 60 s)
//         unstall           the endpoint's halt is cleared, as when the add-in is started again
//       With --pace, MS milliseconds pass after each packet statement, as between key presses.
//       With --linger MS, MS milliseconds pass between the end of the script and the removal: a
//       gadget that does not end, for the check that the scenarios' wait for it is bounded.
//       Every packet write waits until the controller took the packet; one that is not taken
//       within 10 s fails the run. The log has one line per step with the milliseconds since
//       the tool started: "T binding, monotonic clock M ms" (the plug: the gadget is bound to
//       the controller, at M on CLOCK_MONOTONIC, the journal's monotonic clock), "T plugged" (the
//       host has configured it), "T packet 7", "T empty", "T stall", ..., "T script ended", and
//       the steps of the removal ("T removing: unplug", ..., "T removed").
//
//   quorvik-vm-tool usb-list
//       The USB devices in the order libusb lists them, one per line: "BUS-PORT VENDOR:PRODUCT".
//
//   quorvik-vm-tool evdev-watch NAME OUT [MS]
//       Waits (at most MS milliseconds, default 20000) for the input device named NAME, opens
//       its event node and records what happens on it until the device goes away. OUT gets:
//         keys declared: CODE...                (the key codes the device declares, ascending)
//         keys down at open: none | KEY_... (the kernel's key state when the node was opened)
//         presses: N   releases: N
//         kernel released held keys: yes | no   (the device went away with keys down, and the
//                                                kernel released them: a SYN_REPORT of value 1)
//         keys down at end: none | CODE...      (from the state at open and the events)
//         pointer moves: none | DX,DY...        (REL_X and REL_Y of each SYN_REPORT frame)
//       Prints "watching eventN" once the node is open.
//
//   quorvik-vm-tool evdev-trace NAME OUT [MS]
//       Opens the event node of the input device named NAME as soon as it appears (looking every
//       2 ms, at most MS milliseconds, default 20000) and writes to OUT, until the device goes
//       away, one line per LED change and key press or release on it, with its time on
//       CLOCK_MONOTONIC: "MS led CODE VALUE" (the LED writes of the device's creator and of its
//       readers), "MS key CODE VALUE". An early reader: for measurements only, since it is one
//       more opening of the node.
//
//   quorvik-vm-tool press-keys NAME MS CODE...
//       Creates a uinput keyboard named NAME, waits MS milliseconds for the desktop to take it,
//       presses the keys CODE... (Linux key codes) in order and releases them in reverse: a
//       shortcut such as Super+Space (125 57).
//
//   quorvik-vm-tool hold-key NAME MS
//       Creates a uinput keyboard named NAME, presses KEY_A after MS milliseconds and ends
//       without releasing it: a device that goes away with a key down.
//
//   quorvik-vm-tool kbmode TTY off|unicode
//       Sets the keyboard mode of a virtual terminal: off mutes its keyboard, as the session
//       manager does for a graphical session; unicode is a text console's mode.
//
//   quorvik-vm-tool vt-numlock TTY on|off|get
//       Sets or prints the NumLock state of a virtual terminal.
//
//   quorvik-vm-tool open PATH
//       Opens PATH for reading and writing, as any program of the user may try /dev/uinput, and
//       prints "opened" or the error ("EACCES: Permission denied"). Exit status 0 when it opened.
//
//   quorvik-vm-tool reach PID
//       Tries what another process of the same user could do to process PID: attach to it with
//       ptrace (and detach again), list /proc/PID/fd, and open each of /proc/PID/fd/0 to 63.
//       Prints one line each ("ptrace: EPERM: Operation not permitted", "fd list: ...", "fd N:
//       opened" for each it could open, "fds: none opened"). Exit status 0 when nothing was reached.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <linux/uinput.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packet_text.h"
#include "usb_device_list.h"

namespace {

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void sleepMs(long ms) {
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {
    }
}

// The rest of a script line after its file name (the word after the command), such as the text
// of "wait-text /dev/vcs1 pi1".
std::string textAfterFile(const std::string& line, const std::string& command, const std::string& file) {
    const std::size_t fileAt = line.find(file, line.find(command) + command.size());
    return line.substr(line.find_first_not_of(" \t", fileAt + file.size()));
}

// Reads the file again every `everyMs` until `has` finds what it looks for in it, for at most 30 s.
bool waitForFile(const std::string& path, int everyMs, const std::function<bool(std::ifstream&)>& has) {
    const long long deadline = nowMs() + 30000;
    while (nowMs() < deadline) {
        std::ifstream file(path, std::ios::binary);
        if (has(file)) return true;
        sleepMs(everyMs);
    }
    return false;
}

[[noreturn]] void fail(const char* format, ...) {
    std::fprintf(stderr, "quorvik-vm-tool: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

bool writeFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The event node ("event5") of the input device named name, or "".
std::string eventNodeOf(const std::string& name) {
    std::string found;
    DIR* entries = opendir("/sys/class/input");
    if (!entries) return found;
    while (const dirent* entry = readdir(entries)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
        if (readFile(std::string("/sys/class/input/") + entry->d_name + "/device/name") == name) found = entry->d_name;
    }
    closedir(entries);
    return found;
}

// ---- gadget ----------------------------------------------------------------------------------

// How a packet shows in the log: printable, and cut after 40 characters.
std::string shownPacket(const std::string& bytes) {
    const std::string shown = printableBytes(bytes);
    return shown.size() > 40 ? shown.substr(0, 40) + "...(" + std::to_string(bytes.size()) + " bytes)" : shown;
}

// The FunctionFS descriptors: interface 0, vendor class, four bulk IN endpoints. dummy_hcd hands
// out its bulk IN endpoints in the order ep1in, ep6in, ep11in, ep2in, so the fourth is the one
// the host sees as 0x82; the first three are never used.
struct Descriptors {
    usb_functionfs_descs_head_v2 header;
    __le32 fsCount;
    __le32 hsCount;
    struct Set {
        usb_interface_descriptor interface;
        usb_endpoint_descriptor_no_audio endpoints[4];
    } __attribute__((packed)) fs, hs;
} __attribute__((packed));

struct Strings {
    usb_functionfs_strings_head header;
    __le16 language;
    char interfaceName[sizeof "fx-9860"];
} __attribute__((packed));

Descriptors::Set descriptorSet(std::uint16_t maxPacket) {
    Descriptors::Set set{};
    set.interface.bLength = sizeof set.interface;
    set.interface.bDescriptorType = USB_DT_INTERFACE;
    set.interface.bNumEndpoints = 4;
    set.interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    set.interface.iInterface = 1;
    for (int i = 0; i < 4; ++i) {
        usb_endpoint_descriptor_no_audio& e = set.endpoints[i];
        e.bLength = sizeof e;
        e.bDescriptorType = USB_DT_ENDPOINT;
        e.bEndpointAddress = static_cast<std::uint8_t>((i + 1) | USB_DIR_IN);
        e.bmAttributes = USB_ENDPOINT_XFER_BULK;
        e.wMaxPacketSize = maxPacket;
    }
    return set;
}

class Gadget {
public:
    Gadget(std::string name, std::string udc, FILE* log) : name_(std::move(name)), udc_(std::move(udc)), log_(log) {
        start_ = nowMs();
    }

    void create() {
        system("modprobe libcomposite 2>/dev/null; modprobe usb_f_fs 2>/dev/null");
        if (access("/sys/kernel/config/usb_gadget", F_OK) != 0) {
            mount("none", "/sys/kernel/config", "configfs", 0, nullptr);
            if (access("/sys/kernel/config/usb_gadget", F_OK) != 0) fail("no /sys/kernel/config/usb_gadget (libcomposite)");
        }
        dir_ = "/sys/kernel/config/usb_gadget/" + name_;
        if (mkdir(dir_.c_str(), 0755) < 0) fail("mkdir %s: %s", dir_.c_str(), std::strerror(errno));
        created_ = true;
        set("idVendor", "0x07cf");
        set("idProduct", "0x6101");
        set("bcdUSB", "0x0200");
        set("bcdDevice", "0x0100");
        makeDir("strings/0x409");
        set("strings/0x409/manufacturer", "CASIO");
        set("strings/0x409/product", "fx-9860 (emulated)");
        set("strings/0x409/serialnumber", name_);
        makeDir("configs/c.1");
        makeDir("configs/c.1/strings/0x409");
        set("configs/c.1/strings/0x409/configuration", "calculator");
        set("configs/c.1/MaxPower", "100");
        makeDir("functions/ffs." + name_);
        if (symlink((dir_ + "/functions/ffs." + name_).c_str(), (dir_ + "/configs/c.1/ffs." + name_).c_str()) < 0)
            fail("linking the function: %s", std::strerror(errno));
        mountPoint_ = "/dev/ffs-" + name_;
        mkdir(mountPoint_.c_str(), 0755);
        if (mount(name_.c_str(), mountPoint_.c_str(), "functionfs", 0, nullptr) < 0)
            fail("mounting functionfs at %s: %s", mountPoint_.c_str(), std::strerror(errno));
        mounted_ = true;

        ep0_ = open((mountPoint_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
        if (ep0_ < 0) fail("opening ep0: %s", std::strerror(errno));
        Descriptors descriptors{};
        descriptors.header.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
        descriptors.header.length = sizeof descriptors;
        descriptors.header.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC;
        descriptors.fsCount = 5;
        descriptors.hsCount = 5;
        descriptors.fs = descriptorSet(64);
        descriptors.hs = descriptorSet(512);
        if (write(ep0_, &descriptors, sizeof descriptors) != static_cast<ssize_t>(sizeof descriptors))
            fail("writing the descriptors: %s", std::strerror(errno));
        Strings strings{};
        strings.header.magic = FUNCTIONFS_STRINGS_MAGIC;
        strings.header.length = sizeof strings;
        strings.header.str_count = 1;
        strings.header.lang_count = 1;
        strings.language = 0x0409;
        std::memcpy(strings.interfaceName, "fx-9860", sizeof strings.interfaceName);
        if (write(ep0_, &strings, sizeof strings) != static_cast<ssize_t>(sizeof strings))
            fail("writing the strings: %s", std::strerror(errno));
        in_ = open((mountPoint_ + "/ep4").c_str(), O_RDWR | O_CLOEXEC);
        if (in_ < 0) fail("opening ep4: %s", std::strerror(errno));
        std::thread([this] { readEvents(); }).detach();
    }

    void plug() {
        enabled_ = false;
        note("binding, monotonic clock " + std::to_string(nowMs()) + " ms");
        if (!writeFile(dir_ + "/UDC", udc_)) fail("binding to %s: %s", udc_.c_str(), std::strerror(errno));
        bound_ = true;
        const long long deadline = nowMs() + 20000;
        while (!enabled_) {
            if (nowMs() > deadline) fail("the host did not configure the device within 20 s");
            sleepMs(10);
        }
        note("plugged");
    }

    void unplug() {
        if (!bound_) return;
        writeFile(dir_ + "/UDC", "\n");
        bound_ = false;
        note("unplugged");
    }

    bool send(const std::string& bytes, const char* what, bool logged = true) {
        alarm(10);
        const ssize_t n = write(in_, bytes.data(), bytes.size());
        const int error = errno;
        alarm(0);
        if (n != static_cast<ssize_t>(bytes.size())) {
            note(std::string("not taken: ") + what + " (" + (n < 0 ? std::strerror(error) : "short write") + ")");
            return false;
        }
        if (logged) note(what);
        return true;
    }

    void stall() {
        // dummy_hcd halts an endpoint only when nothing is queued on it any more.
        sleepMs(200);
        char byte;
        (void)!read(in_, &byte, 1); // a read on an IN endpoint halts it
        note("stall");
        sleepMs(500); // the host sees the halt before anything else can happen to the device
    }

    void unstall() {
        if (ioctl(in_, FUNCTIONFS_CLEAR_HALT) < 0) note(std::string("unstall failed: ") + std::strerror(errno));
        else note("unstall");
    }

    void remove() {
        note("removing: unplug");
        unplug();
        note("removing: stopping the reader of ep0");
        stopEvents_ = true;
        for (int i = 0; i < 100 && !eventsStopped_; ++i) sleepMs(10);
        note("removing: closing the endpoint files");
        if (in_ >= 0) close(in_);
        if (ep0_ >= 0) close(ep0_);
        note("removing: unmounting functionfs");
        if (mounted_) umount(mountPoint_.c_str());
        rmdir(mountPoint_.c_str());
        if (!created_) return;
        note("removing: the gadget's configfs directories");
        unlink((dir_ + "/configs/c.1/ffs." + name_).c_str());
        for (const char* d : {"/configs/c.1/strings/0x409", "/configs/c.1", "/strings/0x409"}) rmdir((dir_ + d).c_str());
        rmdir((dir_ + "/functions/ffs." + name_).c_str());
        rmdir(dir_.c_str());
        note("removed");
    }

    void note(const std::string& what) {
        if (!log_) return;
        std::fprintf(log_, "%lld %s\n", nowMs() - start_, what.c_str());
        std::fflush(log_);
    }

private:
    void set(const std::string& file, const std::string& value) {
        if (!writeFile(dir_ + "/" + file, value)) fail("writing %s: %s", file.c_str(), std::strerror(errno));
    }
    void makeDir(const std::string& d) {
        if (mkdir((dir_ + "/" + d).c_str(), 0755) < 0 && errno != EEXIST) fail("mkdir %s: %s", d.c_str(), std::strerror(errno));
    }
    // The events on ep0 are read only when poll() says that some are waiting, so that a read
    // never waits for one inside the kernel. In Debian 12's 6.1.176 (linux-image-6.1.0-50-amd64,
    // the kernel of the bookworm suite alone) ffs_ep0_read() waits for an event holding
    // FunctionFS's mutex, and unbinding the gadget (the unplug, a write to the UDC file) takes
    // that mutex in functionfs_unbind() before it posts the UNBIND event that would end the
    // read: the unplug never ended, its writer in D state in functionfs_unbind. 6.1.194 (6.1.0-58)
    // lets the mutex go while it waits (Debian's changelog: "usb: gadget: f_fs: Prevent deadlock
    // during ep0 read loop", 6.1.190). poll() waits without the mutex on both.
    void readEvents() {
        usb_functionfs_event events[4];
        pollfd ep0{ep0_, POLLIN, 0};
        while (!stopEvents_) {
            const int ready = poll(&ep0, 1, 100);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0 || !(ep0.revents & POLLIN)) continue;
            const ssize_t n = read(ep0_, events, sizeof events);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof *events; ++i) {
                if (events[i].type == FUNCTIONFS_ENABLE) enabled_ = true;
                if (events[i].type == FUNCTIONFS_DISABLE || events[i].type == FUNCTIONFS_UNBIND) enabled_ = false;
                if (events[i].type == FUNCTIONFS_SETUP) {
                    // No requests of its own: refuse whatever comes (a wrong-way transfer stalls ep0).
                    char none;
                    if (events[i].u.setup.bRequestType & USB_DIR_IN)
                        (void)!read(ep0_, &none, 0);
                    else
                        (void)!write(ep0_, &none, 0);
                }
            }
        }
        eventsStopped_ = true;
    }

    std::string name_, udc_, dir_, mountPoint_;
    FILE* log_;
    long long start_;
    int ep0_ = -1, in_ = -1;
    bool created_ = false, mounted_ = false, bound_ = false;
    std::atomic<bool> enabled_{false}, stopEvents_{false}, eventsStopped_{false};
};

Gadget* activeGadget = nullptr;

void onTerminate(int) {
    if (activeGadget) activeGadget->remove();
    _exit(1);
}

// Counts the openings of the event nodes in /dev/input from before the device exists, on a thread
// of its own, and writes each opening and each new entry of udev's database into the log: the
// timeline of a new input device.
class OpenCounter {
public:
    explicit OpenCounter(std::function<void(const std::string&)> note) : note_(std::move(note)) {
        fd_ = inotify_init1(IN_CLOEXEC);
        if (fd_ < 0 || inotify_add_watch(fd_, "/dev/input", IN_OPEN) < 0) fail("watching /dev/input: %s", std::strerror(errno));
        udev_ = inotify_add_watch(fd_, "/run/udev/data", IN_MOVED_TO);
        std::thread([this] { follow(); }).detach();
    }
    bool waitFor(const std::string& name, int count, long timeoutMs) {
        const long long deadline = nowMs() + timeoutMs;
        for (;;) {
            const std::string node = eventNodeOf(name);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!node.empty() && opens_[node] >= count) return true;
            }
            if (nowMs() >= deadline) return false;
            sleepMs(5);
        }
    }

private:
    void follow() {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (const char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + e->len;
                if (e->len == 0) continue;
                if (e->wd == udev_) {
                    if (std::strncmp(e->name, "c13:", 4) == 0) note_(std::string("udev entry ") + e->name);
                    continue;
                }
                if (!(e->mask & IN_OPEN) || std::strncmp(e->name, "event", 5) != 0) continue;
                int count;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    count = ++opens_[e->name];
                }
                note_(std::string("open ") + e->name + " #" + std::to_string(count));
            }
        }
    }
    std::function<void(const std::string&)> note_;
    int fd_ = -1, udev_ = -1;
    std::mutex mutex_;
    std::map<std::string, int> opens_;
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string w; in >> w;) result.push_back(w);
    return result;
}

int gadgetMain(int argc, char** argv) {
    std::string udc = "dummy_udc.0", name = "calc0", logPath, readyPath, scriptPath;
    long paceMs = 0, lingerMs = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--udc" && i + 1 < argc) udc = argv[++i];
        else if (a == "--name" && i + 1 < argc) name = argv[++i];
        else if (a == "--log" && i + 1 < argc) logPath = argv[++i];
        else if (a == "--ready" && i + 1 < argc) readyPath = argv[++i];
        else if (a == "--pace" && i + 1 < argc) paceMs = std::atol(argv[++i]);
        else if (a == "--linger" && i + 1 < argc) lingerMs = std::atol(argv[++i]);
        else scriptPath = a;
    }
    std::ifstream script(scriptPath);
    if (scriptPath.empty() || !script) fail("gadget: no script %s", scriptPath.c_str());
    FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");

    struct sigaction onAlarm {};
    onAlarm.sa_handler = [](int) {};
    sigaction(SIGALRM, &onAlarm, nullptr); // no SA_RESTART: a blocked write ends with EINTR
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);

    Gadget gadget(name, udc, log);
    OpenCounter opens([&gadget](const std::string& what) { gadget.note(what); });
    activeGadget = &gadget;
    gadget.create();
    gadget.plug();
    if (!readyPath.empty()) std::ofstream(readyPath) << "ready\n";

    bool ok = true;
    int lineNumber = 0;
    for (std::string line; ok && std::getline(script, line);) {
        ++lineNumber;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') continue;
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        const std::string& op = w[0];
        if (op == "packet") {
            std::string bytes, error;
            if (!parsePacketText(line.substr(line.find("packet") + 6), bytes, error))
                fail("script line %d: %s", lineNumber, error.c_str());
            ok = gadget.send(bytes, ("packet " + shownPacket(bytes)).c_str());
            sleepMs(paceMs);
        } else if (op == "empty") {
            const int count = w.size() > 1 ? std::atoi(w[1].c_str()) : 1;
            for (int i = 0; ok && i < count; ++i) ok = gadget.send("", "empty");
            sleepMs(paceMs);
        } else if (op == "sleep" && w.size() == 2) {
            sleepMs(std::atol(w[1].c_str()));
        } else if (op == "stall") {
            gadget.stall();
        } else if (op == "unplug") {
            gadget.unplug();
        } else if (op == "plug") {
            gadget.plug();
        } else if (op == "wait-open" && w.size() >= 3) {
            // The name may hold spaces: everything between the keyword and the count.
            std::vector<std::string> rest(w.begin() + 1, w.end());
            long timeout = 10000;
            std::size_t countAt = rest.size() - 1;
            if (rest.size() >= 3 && std::isdigit(static_cast<unsigned char>(rest[rest.size() - 2][0]))) {
                timeout = std::atol(rest.back().c_str());
                countAt = rest.size() - 2;
            }
            std::string device;
            for (std::size_t i = 0; i < countAt; ++i) device += (i ? " " : "") + rest[i];
            const int count = std::atoi(rest[countAt].c_str());
            if (opens.waitFor(device, count, timeout))
                gadget.note("opened " + std::to_string(count) + " times: " + device);
            else
                gadget.note("not opened " + std::to_string(count) + " times: " + device);
        } else if (op == "wait-output" && w.size() >= 3) {
            const std::string wanted = textAfterFile(line, op, w[1]);
            const bool found = waitForFile(w[1], 10, [&](std::ifstream& output) {
                for (std::string l; std::getline(output, l);)
                    if (l == wanted) return true;
                return false;
            });
            gadget.note((found ? "output has: " : "output lacks: ") + wanted);
        } else if (op == "unstall") {
            gadget.unstall();
        } else if (op == "wait-text" && w.size() >= 3) {
            const std::string wanted = textAfterFile(line, op, w[1]);
            const bool found = waitForFile(w[1], 5, [&](std::ifstream& file) {
                const std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                return contents.find(wanted) != std::string::npos;
            });
            gadget.note((found ? "text shown: " : "text not shown: ") + wanted);
        } else if (op == "empty-until" && w.size() == 2) {
            const long long deadline = nowMs() + 60000;
            int sent = 0;
            while (ok && access(w[1].c_str(), F_OK) != 0 && nowMs() < deadline) {
                ok = gadget.send("", "empty", false);
                if (ok) ++sent;
                sleepMs(250);
            }
            gadget.note(std::to_string(sent) + " empty packets" + (ok ? "" : " (one was not taken)") + " until " +
                        (access(w[1].c_str(), F_OK) == 0 ? "" : "no ") + w[1]);
        } else if (op == "wait-file" && w.size() >= 2) {
            const long long deadline = nowMs() + (w.size() > 2 ? std::atol(w[2].c_str()) : 30000);
            while (access(w[1].c_str(), F_OK) != 0 && nowMs() < deadline) sleepMs(10);
            gadget.note((access(w[1].c_str(), F_OK) == 0 ? "found " : "no file ") + w[1]);
        } else {
            fail("script line %d: %s", lineNumber, line.c_str());
        }
    }
    gadget.note(ok ? "script ended" : "script ended: a step failed");
    if (lingerMs > 0) {
        gadget.note("lingering " + std::to_string(lingerMs) + " ms before the removal");
        sleepMs(lingerMs);
    }
    gadget.remove();
    activeGadget = nullptr;
    if (log) std::fclose(log);
    return ok ? 0 : 1;
}

// ---- evdev-watch ----------------------------------------------------------------------------

bool bit(const unsigned char* bits, int n) { return (bits[n / 8] >> (n % 8)) & 1; }

// Opens the event node of the input device named NAME once it appears, looking every everyMs
// (at most timeoutMs); fails naming `command` when it does not. Gives its fd, and its node in `node`.
int openDeviceNamed(const std::string& name, long timeoutMs, long everyMs, const char* command, std::string& node) {
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        node = eventNodeOf(name);
        const int fd = node.empty() ? -1 : open(("/dev/input/" + node).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (nowMs() > deadline) fail("%s: no input device named \"%s\"", command, name.c_str());
        sleepMs(everyMs);
    }
}

// Hands every event of the device to `take` until the device goes away.
template <typename Take>
void readUntilGone(int fd, Take take) {
    input_event events[64];
    for (;;) {
        const ssize_t n = read(fd, events, sizeof events);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // ENODEV: the device is gone
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof *events; ++i) take(events[i]);
    }
}

int evdevWatchMain(const std::string& name, const std::string& outPath, long timeoutMs) {
    std::string node;
    const int fd = openDeviceNamed(name, timeoutMs, 5, "evdev-watch", node);
    std::printf("watching %s\n", node.c_str());
    std::fflush(stdout);
    std::ostringstream out;
    unsigned char declared[KEY_MAX / 8 + 1] = {};
    ioctl(fd, EVIOCGBIT(EV_KEY, sizeof declared), declared);
    out << "keys declared:";
    for (int k = 0; k < KEY_MAX; ++k)
        if (bit(declared, k)) out << " " << k;
    out << "\n";
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    ioctl(fd, EVIOCGKEY(sizeof keys), keys);
    std::set<int> down;
    for (int k = 0; k < KEY_MAX; ++k)
        if (bit(keys, k)) down.insert(k);
    out << "keys down at open:";
    if (down.empty()) out << " none";
    for (int k : down) out << " " << k;
    out << "\n";

    int presses = 0, releases = 0;
    bool kernelReleased = false;
    std::string moves;
    int dx = 0, dy = 0;
    bool moved = false;
    readUntilGone(fd, [&](const input_event& e) {
        if (e.type == EV_REL && (e.code == REL_X || e.code == REL_Y)) {
            (e.code == REL_X ? dx : dy) += e.value;
            moved = true;
        } else if (e.type == EV_SYN && e.code == SYN_REPORT && moved) {
            moves += " " + std::to_string(dx) + "," + std::to_string(dy);
            dx = dy = 0;
            moved = false;
        }
        if (e.type == EV_KEY && e.value == 1) {
            ++presses;
            down.insert(e.code);
        } else if (e.type == EV_KEY && e.value == 0) {
            ++releases;
            down.erase(e.code);
        } else if (e.type == EV_SYN && e.code == SYN_REPORT && e.value == 1) {
            kernelReleased = true;
        }
    });
    out << "presses: " << presses << "\nreleases: " << releases << "\n";
    out << "kernel released held keys: " << (kernelReleased ? "yes" : "no") << "\n";
    out << "keys down at end:";
    if (down.empty()) out << " none";
    for (int k : down) out << " " << k;
    out << "\n";
    out << "pointer moves:" << (moves.empty() ? " none" : moves) << "\n";
    std::ofstream(outPath) << out.str();
    return 0;
}

// ---- evdev-trace ----------------------------------------------------------------------------

int evdevTraceMain(const std::string& name, const std::string& outPath, long timeoutMs) {
    std::string node;
    const int fd = openDeviceNamed(name, timeoutMs, 2, "evdev-trace", node);
    int clock = CLOCK_MONOTONIC;
    ioctl(fd, EVIOCSCLOCKID, &clock);
    std::ostringstream out;
    out << nowMs() << " opened\n";
    readUntilGone(fd, [&](const input_event& e) {
        if (e.type != EV_LED && e.type != EV_KEY) return;
        const long long ms = static_cast<long long>(e.input_event_sec) * 1000 + e.input_event_usec / 1000;
        out << ms << (e.type == EV_LED ? " led " : " key ") << e.code << " " << e.value << "\n";
    });
    std::ofstream(outPath) << out.str();
    return 0;
}

// ---- hold-key -------------------------------------------------------------------------------

int holdKeyMain(const std::string& name, long delayMs) {
    const int fd = open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("hold-key: /dev/uinput: %s", std::strerror(errno));
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    ioctl(fd, UI_SET_KEYBIT, KEY_A);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::snprintf(setup.name, sizeof setup.name, "%s", name.c_str());
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0) fail("hold-key: cannot create the device");
    sleepMs(delayMs);
    input_event press[2] = {};
    press[0].type = EV_KEY;
    press[0].code = KEY_A;
    press[0].value = 1;
    press[1].type = EV_SYN;
    (void)!write(fd, press, sizeof press);
    sleepMs(200);
    close(fd);
    return 0;
}

// A keyboard of its own that presses the keys in order and releases them in reverse, as a user's
// shortcut (Super+Space), once the desktop has had time to take it.
int pressKeysMain(const std::string& name, long delayMs, const std::vector<int>& keys) {
    const int fd = open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("press-keys: /dev/uinput: %s", std::strerror(errno));
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    for (int key : keys) ioctl(fd, UI_SET_KEYBIT, key);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::snprintf(setup.name, sizeof setup.name, "%s", name.c_str());
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0) fail("press-keys: cannot create the device");
    sleepMs(delayMs);
    auto send = [&](int key, int value) {
        input_event e[2] = {};
        e[0].type = EV_KEY;
        e[0].code = static_cast<std::uint16_t>(key);
        e[0].value = value;
        e[1].type = EV_SYN;
        (void)!write(fd, e, sizeof e);
        sleepMs(50);
    };
    for (int key : keys) send(key, 1);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) send(*key, 0);
    sleepMs(500);
    close(fd);
    return 0;
}

// ---- virtual terminals ----------------------------------------------------------------------

int kbmodeMain(const std::string& tty, const std::string& mode) {
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail("kbmode: %s: %s", tty.c_str(), std::strerror(errno));
    const long value = mode == "off" ? K_OFF : K_UNICODE;
    if (ioctl(fd, KDSKBMODE, value) < 0) fail("kbmode: KDSKBMODE: %s", std::strerror(errno));
    close(fd);
    return 0;
}

int vtNumLockMain(const std::string& tty, const std::string& what) {
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail("vt-numlock: %s: %s", tty.c_str(), std::strerror(errno));
    char flags = 0;
    if (ioctl(fd, KDGKBLED, &flags) < 0) fail("vt-numlock: KDGKBLED: %s", std::strerror(errno));
    if (what == "get") {
        std::printf("%s\n", (flags & LED_NUM) ? "on" : "off");
        return 0;
    }
    flags = static_cast<char>(what == "on" ? (flags | LED_NUM) : (flags & ~LED_NUM));
    if (ioctl(fd, KDSKBLED, flags & 0x07) < 0) fail("vt-numlock: KDSKBLED: %s", std::strerror(errno));
    close(fd);
    return 0;
}

// ---- who may reach what --------------------------------------------------------------------

std::string errorName(int error) {
    const char* name = error == EACCES ? "EACCES" : error == EPERM ? "EPERM" : error == ENOENT ? "ENOENT" : "errno";
    return std::string(name) + ": " + std::strerror(error);
}

int openMain(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::printf("%s\n", errorName(errno).c_str());
        return 1;
    }
    std::printf("opened\n");
    close(fd);
    return 0;
}

int reachMain(long pid) {
    bool reached = false;
    if (ptrace(PTRACE_ATTACH, static_cast<pid_t>(pid), nullptr, nullptr) == 0) {
        waitpid(static_cast<pid_t>(pid), nullptr, __WALL);
        ptrace(PTRACE_DETACH, static_cast<pid_t>(pid), nullptr, nullptr);
        std::printf("ptrace: attached\n");
        reached = true;
    } else {
        std::printf("ptrace: %s\n", errorName(errno).c_str());
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
        int entries = 0;
        while (dirent* entry = readdir(dir)) entries += entry->d_name[0] != '.';
        closedir(dir);
        std::printf("fd list: %d entries\n", entries);
        reached = true;
    } else {
        std::printf("fd list: %s\n", errorName(errno).c_str());
    }
    int opened = 0;
    for (int n = 0; n < 64; ++n) {
        const int fd = open((fds + "/" + std::to_string(n)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        std::printf("fd %d: opened\n", n);
        close(fd);
        ++opened;
    }
    if (opened == 0) std::printf("fds: none opened\n");
    return reached || opened ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "gadget" && argc > 2) return gadgetMain(argc - 2, argv + 2);
    if (command == "usb-list") return printUsbDeviceList("quorvik-vm-tool usb-list");
    if (command == "evdev-watch" && argc >= 4) return evdevWatchMain(argv[2], argv[3], argc > 4 ? std::atol(argv[4]) : 20000);
    if (command == "evdev-trace" && argc >= 4) return evdevTraceMain(argv[2], argv[3], argc > 4 ? std::atol(argv[4]) : 20000);
    if (command == "hold-key" && argc == 4) return holdKeyMain(argv[2], std::atol(argv[3]));
    if (command == "press-keys" && argc >= 5) {
        std::vector<int> keys;
        for (int i = 4; i < argc; ++i) keys.push_back(std::atoi(argv[i]));
        return pressKeysMain(argv[2], std::atol(argv[3]), keys);
    }
    if (command == "kbmode" && argc == 4) return kbmodeMain(argv[2], argv[3]);
    if (command == "vt-numlock" && argc == 4) return vtNumLockMain(argv[2], argv[3]);
    if (command == "open" && argc == 3) return openMain(argv[2]);
    if (command == "reach" && argc == 3) return reachMain(std::atol(argv[2]));
    std::fprintf(stderr, "usage: quorvik-vm-tool gadget|usb-list|evdev-watch|evdev-trace|press-keys|hold-key|kbmode|vt-numlock|open|reach ... (see the source)\n");
    return 2;
}
