// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Input through an X server with the XTest extension.
//
// A virtual-key code becomes the keycode that findKeys (input/layout.h) chooses on the server's
// keymap, in its active group: letters, main-row digits and the keys of "+", ",", "-" and "." by
// what they type, as Windows finds them, and every other key at its place on a US keyboard
// (keycode = Linux key code + 8 on servers that number their keys the evdev way, as all of
// today's do). On a server that numbers them otherwise, the US place is the lowest keycode that
// shows the key's US symbol unshifted (input/key_table.h), else any key that produces it. Keypad
// keys are found by their NumLock-off symbols (KP_End, KP_Insert, ...), so NumLock decides what
// they type, as it does on Windows. The keys are found again whenever the server says that the
// keymap or the active group changed.
//
// The events of one token leave together: Xlib keeps them in its buffer until flush, which sends
// them in one write and waits for the server's answer to a request made after them (XSync), so
// they have reached the server when flush returns. A process that is interrupted, stopped or
// killed between two flushes has sent either all of a token's events or none, and leaves no key
// held in the server. Changes of the keymap and of the group are taken in at the first event of a
// token.
//
// When the connection to the server breaks, one line on standard error says that typing has
// stopped, and every later operation does nothing: the run goes on as it does without a display.
#include "input/x11/x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/shown_text.h"
#include "common/virtual_keys.h"
#include "input/key_table.h"
#include "input/layout.h"

namespace input::x11 {

using namespace virtual_keys;

namespace {

// Everything here is constant-initialised: the injector uses the backend during static start-up.
struct Server {
    Display* display;
    int xkbEventBase;
    KeyCode keycodes[256];  // by virtual-key code; 0 when the keymap has no key for it
    KeyCode pressedAs[256]; // the keycode each held key went down with
    bool unflushed;         // events were given since the last flush
    bool lost;              // the connection broke: nothing more is sent
    char name[128];         // the display's name, for the message when it is lost
};
Server server;

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Xlib calls both when the connection breaks: first the handler, to tell, then the exit handler,
// which by default ends the process. Ours return, and Xlib leaves the display dead.
int sayConnectionLost(Display*) {
    std::fprintf(stderr,
                 "quorvik: typing has stopped: the connection to the X display \"%s\" was lost (the X server ended "
                 "or closed it); the tokens are still shown, but nothing more is typed.\n",
                 server.name);
    return 0;
}
void keepRunning(Display*, void*) { server.lost = true; }

bool keycodesAreEvdev(Display* display, XkbDescPtr keymap) {
    if (XkbGetNames(display, XkbKeycodesNameMask, keymap) != Success || !keymap->names ||
        keymap->names->keycodes == None)
        return false;
    char* name = XGetAtomName(display, keymap->names->keycodes);
    const bool evdev = name && std::strncmp(name, "evdev", 5) == 0;
    if (name) XFree(name);
    return evdev;
}

// What each key types in the active group, unshifted and with Shift, and the US places: as
// findKeys reads them.
void describe(XkbDescPtr xkb, int group, Keymap& keymap, KeyCodes& places) {
    keymap = {};
    const int first = std::max<int>(xkb->min_key_code, 1);
    const int last = std::min<int>(xkb->max_key_code, kKeyCodes - 1);
    for (int keycode = first; keycode <= last; ++keycode) {
        unsigned int mods;
        KeySym plain = NoSymbol, shifted = NoSymbol;
        XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), XkbBuildCoreState(0, group), &mods, &plain);
        XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), XkbBuildCoreState(ShiftMask, group), &mods, &shifted);
        keymap.keys[keycode] = {static_cast<std::uint32_t>(plain), static_cast<std::uint32_t>(shifted)};
    }

    if (keycodesAreEvdev(server.display, xkb)) {
        markMainBlock(8, keymap.mainBlock);
        usPlaces(8, places);
        for (std::uint16_t& place : places.of)
            if (place < first || place > last) place = 0;
        return;
    }
    // Keycodes of another kind: any key but the keypad may carry a letter, and a key's US place is
    // where its US symbol shows unshifted.
    places = {};
    for (int keycode = first; keycode <= last; ++keycode) {
        const std::uint32_t plain = keymap.keys[keycode].plain;
        keymap.mainBlock[keycode] = !(plain >= 0xff80 && plain <= 0xffbd);
        for (const KeyPlace& key : kKeyTable)
            if (key.keysym == plain && places.of[key.vk] == 0) places.of[key.vk] = static_cast<std::uint16_t>(keycode);
    }
    for (const KeyPlace& key : kKeyTable)
        if (places.of[key.vk] == 0) places.of[key.vk] = XKeysymToKeycode(server.display, key.keysym);
}

// Finds the keys on the server's keymap, in its active group.
void readKeymap() {
    XkbDescPtr xkb = XkbGetMap(server.display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    XkbStateRec state;
    const int group = XkbGetState(server.display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    static Keymap keymap; // 3 KB: kept off the stack
    KeyCodes places, found;
    describe(xkb, group, keymap, places);
    findKeys(keymap, places, found);
    for (std::size_t vk = 0; vk < 256; ++vk) server.keycodes[vk] = static_cast<KeyCode>(found.of[vk]);
    XkbFreeKeyboard(xkb, 0, True);
}

} // namespace

bool start(char* why, std::size_t size) {
    if (server.display) return true;

    const char* name = XDisplayName(nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        if (!name || !*name)
            std::snprintf(why, size, "DISPLAY is not set, so there is no X display to type into");
        else
            std::snprintf(why, size, "cannot open the X display \"%s\"", shown_text::of(name).c_str());
        return false;
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::snprintf(why, size, "the X display \"%s\" has no XTEST extension", shown_text::of(DisplayString(display)).c_str());
        XCloseDisplay(display);
        return false;
    }
    int opcode, xkbError;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &server.xkbEventBase, &xkbError, &major, &minor)) {
        std::snprintf(why, size, "the X display \"%s\" has no XKEYBOARD extension",
                      shown_text::of(DisplayString(display)).c_str());
        XCloseDisplay(display);
        return false;
    }
    // A failed request must not end the program, nor a broken connection: the default handlers exit.
    XSetErrorHandler(ignoreXError);
    std::snprintf(server.name, sizeof server.name, "%s", DisplayString(display));
    XSetIOErrorHandler(sayConnectionLost);
    XSetIOErrorExitHandler(display, keepRunning, nullptr);
    // Keep typing even while another client grabs the server.
    XTestGrabControl(display, True);
    const unsigned int mapChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, mapChanges, mapChanges);
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    server.display = display;
    readKeymap();
    return true;
}

namespace {

// Reads the notifications that have arrived and finds the keys again if the keymap or its group
// changed.
void followKeymapChanges() {
    bool changed = false;
    while (XPending(server.display) > 0) {
        XEvent event;
        XNextEvent(server.display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            changed = true;
        } else if (event.type == server.xkbEventBase) {
            changed = true;
        }
    }
    if (changed) readKeymap();
}

// True when events may be sent. The first event of a token takes in the keymap changes first.
bool ready() {
    if (server.lost) return false;
    if (!server.unflushed) {
        followKeymapChanges();
        if (server.lost) return false;
        server.unflushed = true;
    }
    return true;
}

void button(unsigned int number, bool press) {
    XTestFakeButtonEvent(server.display, number, press ? True : False, CurrentTime);
}

} // namespace

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    if (!ready()) return;
    if ((flags & KEYEVENTF_KEYUP) != 0) {
        const KeyCode keycode = server.pressedAs[vk];
        if (keycode == 0) return; // not held by us
        server.pressedAs[vk] = 0;
        XTestFakeKeyEvent(server.display, keycode, False, CurrentTime);
    } else {
        const KeyCode keycode = server.keycodes[vk];
        if (keycode == 0 || server.pressedAs[vk] != 0) return;
        server.pressedAs[vk] = keycode;
        XTestFakeKeyEvent(server.display, keycode, True, CurrentTime);
    }
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    if (!ready()) return;
    if (flags & MOUSEEVENTF_MOVE) XTestFakeRelativeMotionEvent(server.display, dx, dy, CurrentTime);
    if (flags & MOUSEEVENTF_LEFTDOWN) button(1, true);
    if (flags & MOUSEEVENTF_RIGHTDOWN) button(3, true);
    if (flags & MOUSEEVENTF_MIDDLEDOWN) button(2, true);
    if (flags & MOUSEEVENTF_LEFTUP) button(1, false);
    if (flags & MOUSEEVENTF_RIGHTUP) button(3, false);
    if (flags & MOUSEEVENTF_MIDDLEUP) button(2, false);
}

void flush() {
    if (!server.unflushed || server.lost) return;
    server.unflushed = false;
    XSync(server.display, False);
}

bool numLockOn() {
    if (server.lost) return false;
    XkbStateRec state;
    if (XkbGetState(server.display, XkbUseCoreKbd, &state) != Success) return false;
    unsigned int mask = XkbKeysymToModifiers(server.display, XK_Num_Lock);
    if (mask == 0) mask = Mod2Mask;
    return (state.locked_mods & mask) != 0;
}

} // namespace input::x11
