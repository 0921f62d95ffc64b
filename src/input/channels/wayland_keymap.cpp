// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/channels/wayland_keymap.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/shown_text.h"
#include "input/monotonic.h"
#include "input/channels/runtime_socket.h"
#include "input/xkb_keys.h"

namespace input::wayland_keymap {

namespace {

// Constant-initialised: the uinput backend starts during static start-up.
struct Connection {
    wl_display* display;
    wl_registry* registry;
    wl_seat* seat;
    std::uint32_t seatVersion;
    wl_keyboard* keyboard;
    xkb_context* context;
    xkb_keymap* keymap;        // the last keymap that could be read
    xkb_layout_index_t layout; // the active layout of it, as the compositor says
    bool desktopSays;          // the desktop told the active layout:
    xkb_layout_index_t desktopLayout; // this one, for every keymap
    bool changed;              // keymap or layout changed since the last follow
    bool groupTold;            // the compositor sent this client the keyboard's modifiers and group
    unsigned keymaps;          // keymaps received
    char globals[kMostGlobals][kLongestGlobal]; // the interface names of the globals offered
    std::size_t globalCount;
    bool broken;               // the connection is gone: nothing more is read
    bool badKeymapSaid;
    bool badLayoutSaid;        // a layout outside the keymap was refused, and said
    wl_callback* sync;         // the round trip under way during start
    int syncsDone;             // round trips completed during start
};
Connection connection;

// libwayland would write its own complaints to standard error; the program says what matters
// in its own words.
void quietWayland(const char*, va_list) {}

// The most bytes of a keymap taken from the compositor. mutter, kwin and wlroots send the text
// that libxkbcommon writes: 64 KB for a US layout, 92 KB for four layouts with variants and
// options (it compiles no more than four). A larger size is refused unread, so that a compositor
// cannot make the program read and compile megabytes.
constexpr std::uint32_t kMaxKeymapBytes = 1 << 20;

// Reads the keymap file that the compositor sent: its first `size` bytes, or as many as it holds.
// pread neither moves the file's offset, which the compositor may share with its other clients,
// nor faults where the file is shorter than it was said to be, or shrinks while it is read, as a
// mapping of it would (SIGBUS). Only a regular file (a memfd, or a file in XDG_RUNTIME_DIR) is
// read: a pipe or a device could keep the read waiting or never end.
bool readKeymapFile(int fd, std::uint32_t size, std::string& text) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    text.resize(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0))));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = pread(fd, &text[done], text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break; // the file ends early
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return true;
}

void keymapArrived(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    xkb_keymap* keymap = nullptr;
    std::string text;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymapBytes && connection.context &&
        readKeymapFile(fd, size, text))
        keymap = compile(connection.context, text.data(), text.size());
    close(fd);
    if (!keymap) {
        if (!connection.badKeymapSaid)
            std::fprintf(stderr,
                         "quorvik: the keyboard layout that the Wayland compositor sent cannot be read; the keys stay "
                         "where they were found before (at their places on a US keyboard, if no layout was read yet).\n");
        connection.badKeymapSaid = true;
        return;
    }
    xkb_keymap_unref(connection.keymap);
    connection.keymap = keymap;
    connection.layout = 0;
    connection.changed = true;
    ++connection.keymaps;
}

void modifiersArrived(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t layout) {
    connection.groupTold = true;
    if (layout == connection.layout) return;
    connection.layout = layout;
    connection.changed = true;
}

void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboardListener = {keymapArrived, enter, leave, key, modifiersArrived, repeatInfo};

void capabilities(void*, wl_seat* seat, std::uint32_t what) {
    const bool keyboard = (what & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (keyboard && !connection.keyboard) {
        connection.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(connection.keyboard, &keyboardListener, nullptr);
    } else if (!keyboard && connection.keyboard) {
        if (connection.seatVersion >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(connection.keyboard);
        else
            wl_keyboard_destroy(connection.keyboard);
        connection.keyboard = nullptr;
    }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {capabilities, seatName};

void global(void*, wl_registry* registry, std::uint32_t id, const char* interface, std::uint32_t version) {
    if (connection.globalCount < kMostGlobals && strnlen(interface, kLongestGlobal) < kLongestGlobal && !offers(interface))
        std::memcpy(connection.globals[connection.globalCount++], interface, std::strlen(interface) + 1);
    if (connection.seat || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    connection.seatVersion = std::min<std::uint32_t>(version, 5);
    connection.seat = static_cast<wl_seat*>(wl_registry_bind(registry, id, &wl_seat_interface, connection.seatVersion));
    wl_seat_add_listener(connection.seat, &seatListener, nullptr);
}
void globalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemoved};

void syncDone(void*, wl_callback* callback, std::uint32_t) {
    wl_callback_destroy(callback);
    connection.sync = nullptr;
    ++connection.syncsDone;
}
const wl_callback_listener syncListener = {syncDone};

void sayBroken() {
    if (connection.broken) return;
    connection.broken = true;
    std::fprintf(stderr, "quorvik: the connection to the Wayland compositor was lost; the keys stay where they were found "
                         "on its last keyboard layout.\n");
}

// Reads and handles what has arrived, waiting at most timeoutMs for something to arrive.
void dispatch(int timeoutMs) {
    wl_display* display = connection.display;
    while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) return sayBroken();
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return sayBroken();
    }
    pollfd ready = {wl_display_get_fd(display), POLLIN, 0};
    int n;
    while ((n = poll(&ready, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        if (wl_display_read_events(display) < 0) return sayBroken();
    } else {
        wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) sayBroken();
}

} // namespace

bool socketName(char* name, std::size_t size) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display && *display) {
        std::snprintf(name, size, "%s", display);
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    if (isSocket(runtime, "wayland-0")) {
        std::snprintf(name, size, "wayland-0");
        return true;
    }
    return onlySocket(runtime, "wayland-", "", name, size);
}

bool start(long waitMs, char* why, std::size_t size) {
    if (connection.display) return true;
    char name[256];
    // WAYLAND_SOCKET: a connection that the compositor made itself and handed to a program it
    // started, as libwayland takes it; nothing to connect, so nothing to wait for.
    const char* handed = std::getenv("WAYLAND_SOCKET");
    const bool connected = handed && *handed;
    if (connected) {
        std::snprintf(name, sizeof name, "WAYLAND_SOCKET=%s", handed);
    } else if (!socketName(name, sizeof name)) {
        std::snprintf(why, size, "WAYLAND_DISPLAY is not set and there is no compositor's socket in XDG_RUNTIME_DIR");
        return false;
    }
    wl_log_set_handler_client(quietWayland);
    // The connect takes its part of the start's bound.
    const long long deadline = nowMs() + waitMs;
    sockaddr_un address;
    const int fd = connected ? -1 : socketAddress(name, address) ? connectBy(address, deadline) : -1;
    if (!connected && fd < 0 && errno == ETIMEDOUT) {
        std::snprintf(why, size, "the Wayland compositor \"%s\" did not take the connection within %ld ms",
                      shown_text::of(name).c_str(), waitMs);
        return false;
    }
    wl_display* display = connected ? wl_display_connect(nullptr) : fd >= 0 ? wl_display_connect_to_fd(fd) : nullptr;
    if (!display) {
        const int error = errno;
        std::snprintf(why, size, "cannot connect to the Wayland compositor \"%s\" (%s)", shown_text::of(name).c_str(),
                      std::strerror(error));
        return false;
    }
    connection = {};
    connection.display = display;
    connection.context = newContext();
    connection.registry = wl_display_get_registry(display);
    wl_registry_add_listener(connection.registry, &registryListener, nullptr);

    // Three round trips: the seat is announced, then its keyboard, then the keyboard's keymap.
    for (int trip = 1; trip <= 3 && !connection.broken; ++trip) {
        connection.sync = wl_display_sync(display);
        wl_callback_add_listener(connection.sync, &syncListener, nullptr);
        for (long long now = nowMs(); connection.syncsDone < trip && !connection.broken && now < deadline; now = nowMs())
            dispatch(static_cast<int>(deadline - now));
        if (connection.syncsDone < trip || connection.keymap) break;
    }
    if (connection.broken) {
        std::snprintf(why, size, "the Wayland compositor \"%s\" closed the connection", shown_text::of(name).c_str());
        stop();
        return false;
    }
    return true;
}

bool follow(Keymap& keymap) {
    if (!connection.display || connection.broken) return false;
    dispatch(0);
    if (!connection.changed || !connection.keymap) return false;
    connection.changed = false;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(connection.keymap);
    const xkb_layout_index_t active = connection.desktopSays ? connection.desktopLayout : connection.layout;
    if (active >= layouts) {
        // Not one of this keymap's layouts, and no other one is the user's either. The desktop's
        // word holds for the keymaps to come: one with that many layouts takes it.
        if (!connection.badLayoutSaid)
            std::fprintf(stderr,
                         "quorvik: the %s says that keyboard layout %u is in use (counting from 0), but %s keymap has "
                         "only %u; the keys stay where they were found before (at their places on a US keyboard, if no "
                         "layout was read yet).\n",
                         connection.desktopSays ? "desktop" : "Wayland compositor", active,
                         connection.desktopSays ? "the Wayland compositor's" : "its", layouts);
        connection.badLayoutSaid = true;
        return false;
    }
    return keymapFromXkb(connection.keymap, active, keymap);
}

void useActiveLayout(unsigned layout) {
    if (connection.desktopSays && connection.desktopLayout == layout) return;
    connection.desktopSays = true;
    connection.desktopLayout = layout;
    connection.changed = true;
}

unsigned layouts() { return connection.keymap ? xkb_keymap_num_layouts(connection.keymap) : 0; }

bool offers(const char* interface) {
    for (std::size_t i = 0; i < connection.globalCount; ++i)
        if (std::strcmp(connection.globals[i], interface) == 0) return true;
    return false;
}

bool globalsKnown() { return connection.syncsDone >= 1; }

bool groupTold() { return connection.groupTold; }

unsigned keymapsReceived() { return connection.keymaps; }

void stop() {
    if (connection.sync) wl_callback_destroy(connection.sync);
    if (connection.keyboard) wl_keyboard_destroy(connection.keyboard);
    if (connection.seat) wl_seat_destroy(connection.seat);
    if (connection.registry) wl_registry_destroy(connection.registry);
    if (connection.display) wl_display_disconnect(connection.display);
    xkb_keymap_unref(connection.keymap);
    xkb_context_unref(connection.context);
    connection = {};
}

} // namespace input::wayland_keymap
