// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// quorvik-x-recorder: a window that takes the keyboard focus and writes down what it receives,
// together with what the X server sees from outside (XInput2 raw events on the root window).
//
//     quorvik-x-recorder [--numlock on|off] [--pointer X,Y] [--timeout SECONDS]
//
// On the display named by DISPLAY it maps a window over the whole screen, gives it the focus,
// sets NumLock as asked (without any key event), puts the pointer at X,Y, and then prints
// "ready". From then on every line of its standard input (the output of the program under test)
// and every event is printed on standard output in the order it was seen. Before a line of
// input is printed, the recorder syncs with the server, so every event the server processed
// before that line was written is printed before it. At the end of its input (or after SECONDS,
// default 60: then it prints "timeout" and exits with status 3) it prints "end" and the state of
// the server:
//
//     ready numlock=on|off pointer=X,Y
//     out TEXT                              a line of standard input
//     out-unterminated TEXT                 what followed the last line end, if anything
//     key press|release KEYSYM state=0xS text=HEX
//                                           KeyPress/KeyRelease in the window; KEYSYM and text
//                                           as XLookupString gives them with the event's state
//     button press|release N at X,Y state=0xS
//     motion X,Y
//     raw press|release key KEYSYM KEYCODE  XI2 raw key event; KEYSYM is the key's unshifted symbol
//     raw press|release button N            XI2 raw button event
//     end
//     numlock on|off
//     keys-down none|KEYSYM...              keys the server holds down at the end
//     buttons-down none|N...
//     pointer X,Y
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* display = nullptr;
Window window = 0;
int xiOpcode = 0;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "x-recorder: %s\n", what);
    std::exit(2);
}

std::string keysymName(KeySym keysym) {
    if (keysym == NoSymbol) return "NoSymbol";
    const char* name = XKeysymToString(keysym);
    if (name) return name;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", keysym);
    return hex;
}

std::string hexBytes(const char* bytes, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[i]));
        out += two;
    }
    return out;
}

unsigned numLockMask() {
    const unsigned mask = XkbKeysymToModifiers(display, XK_Num_Lock);
    return mask ? mask : Mod2Mask;
}

bool numLockOn() {
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) fail("XkbGetState failed");
    return (state.locked_mods & numLockMask()) != 0;
}

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printEvent(XEvent& event) {
    char line[512];
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
        char text[32];
        KeySym keysym = NoSymbol;
        const int n = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        std::snprintf(line, sizeof line, "key %s %s state=0x%x text=%s", event.type == KeyPress ? "press" : "release",
                      keysymName(keysym).c_str(), event.xkey.state, hexBytes(text, n).c_str());
        print(line);
        break;
    }
    case ButtonPress:
    case ButtonRelease:
        std::snprintf(line, sizeof line, "button %s %u at %d,%d state=0x%x", event.type == ButtonPress ? "press" : "release",
                      event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root, event.xbutton.state);
        print(line);
        break;
    case MotionNotify:
        std::snprintf(line, sizeof line, "motion %d,%d", event.xmotion.x_root, event.xmotion.y_root);
        print(line);
        break;
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
    case GenericEvent:
        if (event.xcookie.extension == xiOpcode && XGetEventData(display, &event.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            switch (raw->evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease: {
                const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0);
                std::snprintf(line, sizeof line, "raw %s key %s %d", raw->evtype == XI_RawKeyPress ? "press" : "release",
                              keysymName(keysym).c_str(), raw->detail);
                print(line);
                break;
            }
            case XI_RawButtonPress:
            case XI_RawButtonRelease:
                std::snprintf(line, sizeof line, "raw %s button %d", raw->evtype == XI_RawButtonPress ? "press" : "release",
                              raw->detail);
                print(line);
                break;
            default:
                break;
            }
            XFreeEventData(display, &event.xcookie);
        }
        break;
    default:
        break;
    }
}

void printPendingEvents() {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        printEvent(event);
    }
}

// Waits for an event of the given type on the window, up to 10 s.
void waitFor(int type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type) return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) fail("the window was not mapped in time");
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
}

void queryPointer(int& x, int& y, unsigned& mask) {
    Window rootReturn, child;
    int wx, wy;
    XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &x, &y, &wx, &wy, &mask);
}

void printFinalState() {
    print("end");
    print(std::string("numlock ") + (numLockOn() ? "on" : "off"));

    char keys[32];
    XQueryKeymap(display, keys);
    std::string down;
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            down += " " + keysymName(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0));
    print("keys-down" + (down.empty() ? std::string(" none") : down));

    int x, y;
    unsigned mask;
    queryPointer(x, y, mask);
    std::string buttons;
    const unsigned masks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
    for (int b = 0; b < 5; ++b)
        if (mask & masks[b]) buttons += " " + std::to_string(b + 1);
    print("buttons-down" + (buttons.empty() ? std::string(" none") : buttons));
    print("pointer " + std::to_string(x) + "," + std::to_string(y));
}

} // namespace

int main(int argc, char** argv) {
    int numlock = -1; // leave as it is
    int pointerX = -1, pointerY = -1;
    double timeoutSeconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--numlock" && i + 1 < argc) {
            const std::string value = argv[++i];
            numlock = value == "on" ? 1 : value == "off" ? 0 : -2;
            if (numlock == -2) fail("--numlock on|off");
        } else if (arg == "--pointer" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%d,%d", &pointerX, &pointerY) != 2) fail("--pointer X,Y");
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeoutSeconds = std::atof(argv[++i]);
        } else {
            fail("usage: quorvik-x-recorder [--numlock on|off] [--pointer X,Y] [--timeout SECONDS]");
        }
    }

    display = XOpenDisplay(nullptr);
    if (!display) fail("cannot open the X display");
    int event, error;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error)) fail("no XInputExtension");
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
        fail("XInput 2.2 is needed");
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion, xkbOpcode, xkbEvent, xkbError;
    if (!XkbQueryExtension(display, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) fail("no XKEYBOARD");

    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            StructureNotifyMask;
    window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                           static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, "quorvik-x-recorder");

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XISetMask(mask, XI_RawButtonPress);
    XISetMask(mask, XI_RawButtonRelease);
    XIEventMask rawEvents{XIAllMasterDevices, sizeof mask, mask};
    XISelectEvents(display, root, &rawEvents, 1);

    XMapRaised(display, window);
    waitFor(MapNotify);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    if (numlock >= 0) XkbLockModifiers(display, XkbUseCoreKbd, numLockMask(), numlock ? numLockMask() : 0);
    if (pointerX >= 0) XWarpPointer(display, None, root, 0, 0, 0, 0, pointerX, pointerY);
    XSync(display, False);

    Window focus;
    int revert;
    XGetInputFocus(display, &focus, &revert);
    if (focus != window) fail("the window did not get the focus");
    if (numlock >= 0 && numLockOn() != (numlock == 1)) fail("NumLock could not be set");
    while (XPending(display) > 0) { // what setting up caused is not part of the record
        XEvent discarded;
        XNextEvent(display, &discarded);
        if (discarded.type == GenericEvent && XGetEventData(display, &discarded.xcookie))
            XFreeEventData(display, &discarded.xcookie);
    }

    int x, y;
    unsigned buttons;
    queryPointer(x, y, buttons);
    print(std::string("ready numlock=") + (numLockOn() ? "on" : "off") + " pointer=" + std::to_string(x) + "," +
          std::to_string(y));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    std::string pending;
    bool inputOpen = true;
    bool timedOut = false;
    while (inputOpen) {
        printPendingEvents();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            print("timeout");
            timedOut = true;
            break;
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) fail("poll failed");
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                inputOpen = false;
            } else {
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos || (!inputOpen && !pending.empty())) {
                const bool terminated = end != std::string::npos;
                const std::string text = pending.substr(0, end);
                pending.erase(0, terminated ? end + 1 : std::string::npos);
                // Every event caused before this line was written has been processed by the
                // server by now; one round trip brings them all in.
                XSync(display, False);
                printPendingEvents();
                print((terminated ? "out " : "out-unterminated ") + text);
            }
        }
    }
    XSync(display, False);
    printPendingEvents();
    printFinalState();
    XCloseDisplay(display);
    return timedOut ? 3 : 0;
}
