// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// quorvik-fake-calculator: runs a program against emulated USB devices, through the real libusb.
//
//     quorvik-fake-calculator [--log FILE] [--timeout SECONDS] [--close-fd N]... SCRIPT -- PROGRAM [ARGUMENT...]
//
// It builds a umockdev testbed (a private /sys and /dev) holding the devices that SCRIPT describes,
// answers the usbfs requests that libusb makes on them, and runs PROGRAM with the umockdev preload
// library, so the unmodified program enumerates, opens and reads these devices as real ones.
// PROGRAM keeps this tool's standard input, output and error, except those named by --close-fd,
// which it starts with closed. Inside the testbed /dev/uinput and
// /dev/input/uinput do not exist, so the program cannot reach the machine's real input devices.
// The tool's own exit status is the program's (128 + signal if it was killed); 124 when the
// program was still running after
// SECONDS (default 30) and was killed; 2 for a bad script or command line; 3 when the program
// did something the script did not provide for (a read after the last scripted answer, an
// unknown request): the reason is then written to standard error, prefixed "fake-calculator:".
//
// The script, one statement per line, '#' starts a comment:
//
//     device PORT VENDOR:PRODUCT [refuse-open] [gone-before-open] [claim-fails]
//         A USB device at sysfs port PORT ("1-1", "1-2", "2-1": bus-port) with the given hex
//         identifiers, one configuration, interface 0 with bulk endpoints 0x82 (IN) and 0x01.
//         refuse-open: opening it fails with EACCES (the node is mode 000, and the program runs
//         without the capabilities that let root ignore that).
//         gone-before-open: it is listed, but its device node is gone (opening fails, ENOENT).
//         claim-fails: claiming an interface fails with EBUSY.
//     The lines after a device line are the answers to its reads of endpoint 0x82, in order:
//     packet PIECE...    a packet of the bytes of the pieces, one after the other. A piece is a
//                        C-style string ("sin\0", with \0 \n \r \t \\ \" \xHH), a repeated
//                        string (256*"a"), or hex bytes (hex:73696e00). A packet longer than
//                        the read asked for ends that read with EOVERFLOW, as a babbling device.
//     empty [COUNT]      COUNT (default 1) empty packets, each answering one read
//     stall              the endpoint stalls (EPIPE)
//     unplug             the device goes away during this read (ESHUTDOWN); every later request
//                        on it fails with ENODEV
//     silence            no answer at all: the read stays pending until libusb gives up and
//                        discards it
//     delay MS           the next answer comes MS milliseconds after its read was submitted
//     await PATH         the next answer comes once the file PATH exists; when its read is
//                        submitted, the tool creates the file PATH.reached, so a test knows that
//                        the program has done all it does before that read
//
// With --log FILE, one line per event is written to FILE:
//     open PORT                   the program opened, or tried to open, the device's node
//     claim PORT INTERFACE -> ok|EBUSY          (release PORT INTERFACE -> ok likewise)
//     read PORT N endpoint=0x82 length=256 -> packet BYTES|empty|stall|unplug|overflow
//     read PORT N endpoint=0x82 length=256 -> silence, discarded after MS ms
#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "packet_text.h"

namespace {

constexpr int kStatusBadUsage = 2;
constexpr int kStatusUnscripted = 3;
constexpr int kStatusTimedOut = 124;

struct Answer {
    enum class Kind { Packet, Stall, Unplug, Silence };
    Kind kind = Kind::Packet;
    std::string bytes;
    int delayMs = 0;
    std::string awaited; // a file that must exist before the answer comes
};

struct Urb {
    UMockdevIoctlData* urb = nullptr;    // the client's struct usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr; // the client's transfer buffer
    int number = 0;                      // 1 for the device's first read
    Answer answer;
    bool scripted = true;
    gint64 submittedUs = 0;
    bool discarded = false;
};

struct Device {
    std::string port; // "1-2"
    int bus = 0;
    int address = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    bool refuseOpen = false;
    bool goneBeforeOpen = false;
    bool claimFails = false;
    std::deque<Answer> answers;
    int scriptLine = 0;

    // Run-time state, touched only on the testbed's worker thread.
    bool unplugged = false;
    int reads = 0;
    std::deque<Urb> pending;

    std::string node() const {
        char path[64];
        std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus, address);
        return path;
    }
};

std::vector<std::unique_ptr<Device>> devices;
std::mutex reportLock;
FILE* logFile = nullptr;
bool unscripted = false;

void logLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(reportLock);
    if (logFile) {
        std::fprintf(logFile, "%s\n", line.c_str());
        std::fflush(logFile);
    }
}

void complain(const std::string& what) {
    std::lock_guard<std::mutex> lock(reportLock);
    unscripted = true;
    std::fprintf(stderr, "fake-calculator: %s\n", what.c_str());
    if (logFile) {
        std::fprintf(logFile, "error %s\n", what.c_str());
        std::fflush(logFile);
    }
}

// ---- The script ----

[[noreturn]] void badScript(const std::string& file, int line, const std::string& what) {
    std::fprintf(stderr, "fake-calculator: %s:%d: %s\n", file.c_str(), line, what.c_str());
    std::exit(kStatusBadUsage);
}

void parseScript(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "fake-calculator: cannot read the script %s\n", file.c_str());
        std::exit(kStatusBadUsage);
    }
    std::string text;
    int line = 0;
    int pendingDelay = -1;
    std::string pendingAwait;
    int addresses[128] = {};
    while (std::getline(in, text)) {
        ++line;
        std::size_t at = text.find_first_not_of(" \t");
        if (at == std::string::npos || text[at] == '#') continue;
        std::size_t end = text.find_first_of(" \t", at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string rest = end == std::string::npos ? std::string() : text.substr(end);
        // A comment may end any line; in a packet statement only outside the strings.
        if (word != "packet") rest = rest.substr(0, rest.find('#'));
        std::istringstream words(rest);

        if (word == "device") {
            if (pendingDelay >= 0 || !pendingAwait.empty()) badScript(file, line, "delay and await must be followed by an answer");
            auto device = std::make_unique<Device>();
            device->scriptLine = line;
            std::string ids, flag;
            if (!(words >> device->port >> ids)) badScript(file, line, "device PORT VENDOR:PRODUCT [flags]");
            int bus = 0, port = 0;
            char tail = 0;
            if (std::sscanf(device->port.c_str(), "%d-%d%c", &bus, &port, &tail) != 2 || bus < 1 || bus > 127 || port < 1 ||
                port > 15)
                badScript(file, line, "PORT must be BUS-PORT, such as 1-2");
            for (const auto& other : devices)
                if (other->port == device->port) badScript(file, line, "two devices at port " + device->port);
            if (std::sscanf(ids.c_str(), "%4x:%4x%c", &device->vendor, &device->product, &tail) != 2)
                badScript(file, line, "identifiers must be VENDOR:PRODUCT in hex, such as 07cf:6101");
            while (words >> flag) {
                if (flag == "refuse-open") device->refuseOpen = true;
                else if (flag == "gone-before-open") device->goneBeforeOpen = true;
                else if (flag == "claim-fails") device->claimFails = true;
                else badScript(file, line, "unknown device flag " + flag);
            }
            device->bus = bus;
            device->address = 2 + addresses[bus]++;
            devices.push_back(std::move(device));
            continue;
        }

        if (devices.empty()) badScript(file, line, word + " before any device line");
        Device& device = *devices.back();
        Answer answer;
        answer.delayMs = pendingDelay < 0 ? 0 : pendingDelay;
        answer.awaited = pendingAwait;
        int count = 1;
        if (word == "delay") {
            if (pendingDelay >= 0) badScript(file, line, "two delays in a row");
            if (!(words >> pendingDelay) || pendingDelay < 0) badScript(file, line, "delay MS");
            continue;
        } else if (word == "await") {
            if (!pendingAwait.empty()) badScript(file, line, "two awaits in a row");
            if (!(words >> pendingAwait)) badScript(file, line, "await PATH");
            continue;
        } else if (word == "packet") {
            answer.kind = Answer::Kind::Packet;
            std::string error;
            if (!parsePacketText(rest, answer.bytes, error)) badScript(file, line, error);
            if (answer.bytes.empty()) badScript(file, line, "an empty packet is written: empty");
        } else if (word == "empty") {
            answer.kind = Answer::Kind::Packet;
            if (!(words >> count)) count = 1;
            if (count < 1) badScript(file, line, "empty COUNT needs a positive count");
        } else if (word == "stall") {
            answer.kind = Answer::Kind::Stall;
        } else if (word == "unplug") {
            answer.kind = Answer::Kind::Unplug;
        } else if (word == "silence") {
            answer.kind = Answer::Kind::Silence;
        } else {
            badScript(file, line, "unknown statement " + word);
        }
        pendingDelay = -1;
        pendingAwait.clear();
        for (int i = 0; i < count; ++i) {
            device.answers.push_back(answer);
            answer.delayMs = 0; // a delay or an await holds back only the first of several empty packets
            answer.awaited.clear();
        }
    }
    if (pendingDelay >= 0 || !pendingAwait.empty()) badScript(file, line, "delay or await at the end of the script");
}

// ---- The testbed ----

std::string deviceRecord(const Device& d) {
    // Device descriptor (USB 2.0, max packet 64, the identifiers below), then one configuration
    // with interface 0 (vendor class) holding bulk endpoints 0x82 IN and 0x01 OUT.
    char descriptors[256];
    std::snprintf(descriptors, sizeof descriptors,
                  "1201000200000040%02x%02x%02x%02x0001010200010902200001010080320904000002ff0000000705820240000007050102400000",
                  d.vendor & 0xff, d.vendor >> 8, d.product & 0xff, d.product >> 8);
    char record[2048];
    std::snprintf(record, sizeof record,
                  "P: /devices/pci0000:00/0000:00:14.0/usb%d/%s\n"
                  "N: bus/usb/%03d/%03d\n"
                  "E: DEVNAME=/dev/bus/usb/%03d/%03d\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DRIVER=usb\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: BUSNUM=%03d\n"
                  "E: DEVNUM=%03d\n"
                  "E: PRODUCT=%x/%x/100\n"
                  "A: busnum=%d\\n\n"
                  "A: devnum=%d\\n\n"
                  "A: idVendor=%04x\\n\n"
                  "A: idProduct=%04x\\n\n"
                  "A: bConfigurationValue=1\\n\n"
                  "A: bNumConfigurations=1\\n\n"
                  "A: speed=12\\n\n"
                  "H: descriptors=%s\n",
                  d.bus, d.port.c_str(), d.bus, d.address, d.bus, d.address, d.bus, d.address, d.vendor, d.product,
                  d.bus, d.address, d.vendor, d.product, descriptors);
    return record;
}

void completeLater(UMockdevIoctlClient* client, long result, int error, unsigned delayMs);

// The first pending read of the device that has its answer now, or null.
Urb* answerable(Device& device) {
    if (device.pending.empty()) return nullptr;
    Urb& urb = device.pending.front();
    if (urb.discarded) return &urb;
    if (urb.answer.kind == Answer::Kind::Silence) return nullptr;
    if (g_get_monotonic_time() < urb.submittedUs + gint64{urb.answer.delayMs} * 1000) return nullptr;
    if (!urb.answer.awaited.empty() && access(urb.answer.awaited.c_str(), F_OK) != 0) return nullptr;
    return &urb;
}

// Milliseconds until the first pending read has its answer (at least 1), or 1 if it never has.
unsigned waitHint(Device& device) {
    if (device.pending.empty()) return 1;
    const Urb& urb = device.pending.front();
    if (urb.discarded || urb.answer.kind == Answer::Kind::Silence || !urb.answer.awaited.empty()) return 1;
    const gint64 left = urb.submittedUs + gint64{urb.answer.delayMs} * 1000 - g_get_monotonic_time();
    return left <= 1000 ? 1 : static_cast<unsigned>(left / 1000 < 5 ? left / 1000 : 5);
}

std::string readLabel(const Device& device, const Urb& urb) {
    const auto* u = reinterpret_cast<const usbdevfs_urb*>(urb.urb->data);
    char label[128];
    std::snprintf(label, sizeof label, "read %s %d endpoint=0x%02x length=%d -> ", device.port.c_str(), urb.number,
                  u->endpoint, u->buffer_length);
    return label;
}

void submit(Device& device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    GError* error = nullptr;
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (!urbData) {
        complain(std::string("cannot read a submitted URB: ") + error->message);
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* u = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    if (u->type != USBDEVFS_URB_TYPE_BULK || u->endpoint != 0x82 || u->buffer_length < 0) {
        char what[160];
        std::snprintf(what, sizeof what, "device %s: unexpected URB type %d endpoint 0x%02x length %d", device.port.c_str(),
                      u->type, u->endpoint, u->buffer_length);
        complain(what);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(u->buffer_length), &error);
    if (!buffer) {
        complain(std::string("cannot read a URB buffer: ") + error->message);
        g_clear_error(&error);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    Urb urb;
    urb.urb = urbData;
    urb.buffer = buffer;
    urb.number = ++device.reads;
    urb.submittedUs = g_get_monotonic_time();
    if (device.answers.empty()) {
        // Nothing scripted: end the program's run with a stall, and report it.
        complain("device " + device.port + ": read " + std::to_string(urb.number) + " comes after the last scripted answer");
        urb.scripted = false;
        urb.answer.kind = Answer::Kind::Stall;
    } else {
        urb.answer = device.answers.front();
        device.answers.pop_front();
    }
    if (!urb.answer.awaited.empty()) {
        const std::string reached = urb.answer.awaited + ".reached";
        if (FILE* marker = std::fopen(reached.c_str(), "w")) std::fclose(marker);
    }
    device.pending.push_back(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void reap(Device& device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Urb* ready = answerable(device);
    if (!ready) {
        // libusb polls and asks again at once; answering "not yet" a little later keeps that
        // loop from spinning while a read waits.
        completeLater(client, -1, EAGAIN, waitHint(device));
        return;
    }
    Urb urb = *ready;
    device.pending.pop_front();
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    std::string outcome;
    u->actual_length = 0;
    if (urb.discarded) {
        u->status = -ENOENT;
        const gint64 waitedMs = (g_get_monotonic_time() - urb.submittedUs) / 1000;
        outcome = "silence, discarded after " + std::to_string(waitedMs) + " ms";
    } else {
        switch (urb.answer.kind) {
        case Answer::Kind::Packet: {
            const std::string& bytes = urb.answer.bytes;
            std::size_t n = bytes.size();
            if (n > static_cast<std::size_t>(u->buffer_length)) {
                n = static_cast<std::size_t>(u->buffer_length);
                u->status = -EOVERFLOW;
                outcome = "overflow";
            } else {
                u->status = 0;
                outcome = n == 0 ? "empty" : "packet " + printableBytes(bytes);
            }
            std::memcpy(urb.buffer->data, bytes.data(), n);
            u->actual_length = static_cast<int>(n);
            break;
        }
        case Answer::Kind::Stall:
            u->status = -EPIPE;
            outcome = "stall";
            break;
        case Answer::Kind::Unplug:
            u->status = -ESHUTDOWN;
            device.unplugged = true;
            outcome = "unplug";
            break;
        case Answer::Kind::Silence:
            break; // never answerable unless discarded
        }
    }
    logLine(readLabel(device, urb) + outcome);

    GError* error = nullptr;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    if (!slot || !umockdev_ioctl_data_set_ptr(slot, 0, urb.urb)) {
        complain(std::string("cannot hand back a URB: ") + (error ? error->message : "set_ptr failed"));
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
    } else {
        umockdev_ioctl_client_complete(client, 0, 0);
    }
    if (slot) g_object_unref(slot);
    g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
}

void discard(Device& device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const gulong address = *reinterpret_cast<const gulong*>(arg->data);
    for (Urb& urb : device.pending) {
        if (urb.urb->client_addr == address && !urb.discarded) {
            urb.discarded = true;
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL); // already completed
}

gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    Device& device = *static_cast<Device*>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;

    if (device.unplugged) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &error);
        if (!caps) break;
        const guint32 value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), &error);
        if (!number) break;
        unsigned int interface = 0;
        std::memcpy(&interface, number->data, sizeof interface);
        g_object_unref(number);
        const bool claim = request == USBDEVFS_CLAIMINTERFACE;
        const bool fails = claim && device.claimFails;
        logLine(std::string(claim ? "claim " : "release ") + device.port + " " + std::to_string(interface) +
                (fails ? " -> EBUSY" : " -> ok"));
        umockdev_ioctl_client_complete(client, fails ? -1 : 0, fails ? EBUSY : 0);
        return TRUE;
    }
    case USBDEVFS_SUBMITURB:
        submit(device, client, arg);
        return TRUE;
    case USBDEVFS_REAPURBNDELAY:
    case USBDEVFS_REAPURB: // libusb does not block in REAPURB; answered the same way
        reap(device, client, arg);
        return TRUE;
    case USBDEVFS_DISCARDURB:
        discard(device, client, arg);
        return TRUE;
    default: {
        char what[96];
        std::snprintf(what, sizeof what, "device %s: unexpected request 0x%lx", device.port.c_str(), request);
        complain(what);
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    }
    complain(std::string("cannot read a request's argument: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
}

void clientConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer data) {
    logLine("open " + static_cast<Device*>(data)->port);
}

struct LateCompletion {
    UMockdevIoctlClient* client;
    long result;
    int error;
};

gboolean completeNow(gpointer data) {
    auto* late = static_cast<LateCompletion*>(data);
    umockdev_ioctl_client_complete(late->client, late->result, late->error);
    g_object_unref(late->client);
    delete late;
    return G_SOURCE_REMOVE;
}

// Completes the request after delayMs on the worker thread's own main context.
void completeLater(UMockdevIoctlClient* client, long result, int error, unsigned delayMs) {
    GMainContext* context = g_main_context_get_thread_default();
    if (!context) {
        umockdev_ioctl_client_complete(client, result, error);
        return;
    }
    auto* late = new LateCompletion{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), result, error};
    GSource* source = g_timeout_source_new(delayMs);
    g_source_set_callback(source, completeNow, late, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
}

// ---- Running the program ----

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "fake-calculator: %s\n"
                 "usage: quorvik-fake-calculator [--log FILE] [--timeout SECONDS] [--close-fd N]... SCRIPT -- PROGRAM "
                 "[ARGUMENT...]\n",
                 why);
    std::exit(kStatusBadUsage);
}

} // namespace

int main(int argc, char** argv) {
    std::string script, logPath;
    double timeoutSeconds = 30;
    std::vector<int> closedFds;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        } else if (arg == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (arg == "--close-fd" && i + 1 < argc) {
            closedFds.push_back(std::atoi(argv[++i]));
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeoutSeconds = std::atof(argv[++i]);
            if (timeoutSeconds <= 0) usage("--timeout needs a positive number of seconds");
        } else if (script.empty() && arg.rfind("--", 0) != 0) {
            script = arg;
        } else {
            usage(("unexpected argument " + arg).c_str());
        }
    }
    if (script.empty()) usage("no script");
    if (i >= argc) usage("no program to run (after --)");
    char** program = argv + i;

    parseScript(script);
    if (!logPath.empty()) {
        logFile = std::fopen(logPath.c_str(), "w");
        if (!logFile) usage(("cannot write the log " + logPath).c_str());
    }

    // Signals are taken with sigtimedwait below; block them before the testbed starts its
    // worker thread, so that thread never takes one.
    sigset_t handled, previous;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, &previous);

    UMockdevTestbed* testbed = umockdev_testbed_new();
    char* root = umockdev_testbed_get_root_dir(testbed);
    std::vector<UMockdevIoctlBase*> handlers;
    bool refuseOpen = false;
    for (const auto& device : devices) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, deviceRecord(*device).c_str(), &error)) {
            std::fprintf(stderr, "fake-calculator: cannot add device %s: %s\n", device->port.c_str(), error->message);
            return kStatusBadUsage;
        }
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handleIoctl), device.get());
        g_signal_connect(handler, "client-connected", G_CALLBACK(clientConnected), device.get());
        if (!umockdev_testbed_attach_ioctl(testbed, device->node().c_str(), handler, &error)) {
            std::fprintf(stderr, "fake-calculator: cannot emulate %s: %s\n", device->node().c_str(), error->message);
            return kStatusBadUsage;
        }
        handlers.push_back(handler);

        const std::string node = std::string(root) + device->node();
        if (device->refuseOpen) {
            chmod(node.c_str(), 0);
            refuseOpen = true;
        }
        if (device->goneBeforeOpen) {
            // A dangling link: a missing node would let the preload fall through to the real /dev.
            unlink(node.c_str());
            if (symlink("/nonexistent/fake-calculator/unplugged", node.c_str()) != 0) {
                std::perror("fake-calculator: symlink");
                return kStatusBadUsage;
            }
        }
    }

    // The program must not type into the machine it runs on: hide the uinput device from it.
    for (const char* hidden : {"/dev/uinput", "/dev/input/uinput"}) {
        const std::string path = std::string(root) + hidden;
        g_mkdir_with_parents(path.substr(0, path.rfind('/')).c_str(), 0755);
        if (symlink("/nonexistent/fake-calculator/no-uinput", path.c_str()) != 0 && errno != EEXIST) {
            std::perror("fake-calculator: symlink");
            return kStatusBadUsage;
        }
    }

    std::string preload = "libumockdev-preload.so.0";
    if (const char* other = std::getenv("LD_PRELOAD"); other && *other) preload += std::string(":") + other;

    const pid_t child = fork();
    if (child < 0) {
        std::perror("fake-calculator: fork");
        return kStatusBadUsage;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("UMOCKDEV_DIR", root, 1);
        // A program built with AddressSanitizer would refuse to run after the preload library.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        if (asan.find("verify_asan_link_order") == std::string::npos)
            setenv("ASAN_OPTIONS", (asan.empty() ? asan : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
        if (refuseOpen && geteuid() == 0) {
            // Root opens a mode-000 node anyway; without these two capabilities it cannot.
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        bool stderrClosed = false;
        for (int fd : closedFds) {
            close(fd);
            stderrClosed = stderrClosed || fd == 2;
        }
        execvp(program[0], program);
        if (!stderrClosed) std::fprintf(stderr, "fake-calculator: cannot run %s: %s\n", program[0], std::strerror(errno));
        _exit(127);
    }

    int status = 0;
    bool timedOut = false;
    int stoppedBy = 0;
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds * 1e6);
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        const gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0 || stoppedBy != 0) {
            if (!stoppedBy) timedOut = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        timespec wait{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        const int signal = sigtimedwait(&handled, nullptr, &wait);
        if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) stoppedBy = signal;
    }

    for (UMockdevIoctlBase* handler : handlers) g_object_unref(handler);
    g_object_unref(testbed); // removes the testbed directory
    g_free(root);
    if (logFile) std::fclose(logFile);

    if (stoppedBy) return 128 + stoppedBy;
    if (timedOut) {
        std::fprintf(stderr, "fake-calculator: %s still ran after %g s and was killed\n", program[0], timeoutSeconds);
        return kStatusTimedOut;
    }
    if (unscripted) return kStatusUnscripted;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
