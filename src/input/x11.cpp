// Input through an X server with the XTest extension.
//
// A virtual-key code becomes the keycode of the key that shows that code's unshifted symbol on the
// current keymap (group 1, level 1), the lowest such keycode if several do. Keypad keys are looked
// up by their NumLock-off symbols (KP_End, KP_Insert, ...), so NumLock decides what they type, as
// it does on Windows. Where the keymap has no such key, the key at the same place on a US keyboard
// is used when the server numbers its keys the evdev way, and failing that any key that produces
// the symbol. The keymap is read again whenever the server says it changed.
//
// Every event is flushed to the server at once, and whenever no key and no button is held any
// more the connection is synced, so each primitive has reached the server when it returns.
#include "input/x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstring>

#include "common/virtual_keys.h"
#include "input/linux_keys.h"

namespace input::x11 {
namespace {

struct KeySymbol {
    std::uint8_t vk;
    KeySym keysym; // what the key shows with no modifier
};

constexpr KeySymbol kSymbols[] = {
    {VK_BACK, XK_BackSpace},  {VK_TAB, XK_Tab},           {VK_RETURN, XK_Return},
    {VK_SHIFT, XK_Shift_L},   {VK_CONTROL, XK_Control_L}, {VK_MENU, XK_Alt_L},
    {VK_CAPITAL, XK_Caps_Lock}, {VK_ESCAPE, XK_Escape},   {VK_SPACE, XK_space},
    {VK_PRIOR, XK_Prior},     {VK_NEXT, XK_Next},         {VK_END, XK_End},
    {VK_HOME, XK_Home},       {VK_LEFT, XK_Left},         {VK_UP, XK_Up},
    {VK_RIGHT, XK_Right},     {VK_DOWN, XK_Down},         {VK_SNAPSHOT, XK_Print},
    {VK_INSERT, XK_Insert},   {VK_DELETE, XK_Delete},

    {'0', XK_0}, {'1', XK_1}, {'2', XK_2}, {'3', XK_3}, {'4', XK_4},
    {'5', XK_5}, {'6', XK_6}, {'7', XK_7}, {'8', XK_8}, {'9', XK_9},

    {'A', XK_a}, {'B', XK_b}, {'C', XK_c}, {'D', XK_d}, {'E', XK_e}, {'F', XK_f},
    {'G', XK_g}, {'H', XK_h}, {'I', XK_i}, {'J', XK_j}, {'K', XK_k}, {'L', XK_l},
    {'M', XK_m}, {'N', XK_n}, {'O', XK_o}, {'P', XK_p}, {'Q', XK_q}, {'R', XK_r},
    {'S', XK_s}, {'T', XK_t}, {'U', XK_u}, {'V', XK_v}, {'W', XK_w}, {'X', XK_x},
    {'Y', XK_y}, {'Z', XK_z},

    // The keypad by what it shows with NumLock off.
    {VK_NUMPAD0, XK_KP_Insert}, {VK_NUMPAD1, XK_KP_End},   {VK_NUMPAD2, XK_KP_Down},
    {VK_NUMPAD3, XK_KP_Next},   {VK_NUMPAD4, XK_KP_Left},  {VK_NUMPAD5, XK_KP_Begin},
    {VK_NUMPAD6, XK_KP_Right},  {VK_NUMPAD7, XK_KP_Home},  {VK_NUMPAD8, XK_KP_Up},
    {VK_NUMPAD9, XK_KP_Prior},  {VK_DECIMAL, XK_KP_Delete},
    {VK_MULTIPLY, XK_KP_Multiply}, {VK_ADD, XK_KP_Add}, {VK_SUBTRACT, XK_KP_Subtract},
    {VK_DIVIDE, XK_KP_Divide},

    {VK_F1, XK_F1}, {VK_F2, XK_F2}, {VK_F3, XK_F3},   {VK_F4, XK_F4},   {VK_F5, XK_F5},   {VK_F6, XK_F6},
    {VK_F7, XK_F7}, {VK_F8, XK_F8}, {VK_F9, XK_F9}, {VK_F10, XK_F10}, {VK_F11, XK_F11}, {VK_F12, XK_F12},

    {VK_NUMLOCK, XK_Num_Lock},
    {VK_OEM_1, XK_semicolon}, {VK_OEM_PLUS, XK_equal},       {VK_OEM_COMMA, XK_comma},
    {VK_OEM_MINUS, XK_minus}, {VK_OEM_PERIOD, XK_period},    {VK_OEM_2, XK_slash},
    {VK_OEM_3, XK_grave},     {VK_OEM_4, XK_bracketleft},    {VK_OEM_5, XK_backslash},
    {VK_OEM_6, XK_bracketright}, {VK_OEM_7, XK_apostrophe},
};

// Everything here is constant-initialised: the injector uses the backend during static start-up.
struct Connection {
    Display* display;
    int xkbEventBase;
    KeyCode keycodes[256];   // by virtual-key code; 0 when the keymap has no key for it
    KeyCode pressedAs[256];  // the keycode each held key went down with
    int keysHeld;
    bool buttonHeld[4];      // by X button number 1..3
};
Connection x;

int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool keycodesAreEvdev(Display* display, XkbDescPtr keymap) {
    if (XkbGetNames(display, XkbKeycodesNameMask, keymap) != Success || !keymap->names ||
        keymap->names->keycodes == None)
        return false;
    char* name = XGetAtomName(display, keymap->names->keycodes);
    const bool evdev = name && std::strncmp(name, "evdev", 5) == 0;
    if (name) XFree(name);
    return evdev;
}

void readKeymap() {
    std::memset(x.keycodes, 0, sizeof x.keycodes);
    XkbDescPtr keymap = XkbGetMap(x.display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!keymap) return;

    for (int keycode = keymap->min_key_code; keycode <= keymap->max_key_code; ++keycode) {
        if (XkbKeyNumGroups(keymap, keycode) == 0 || XkbKeyGroupWidth(keymap, keycode, 0) == 0) continue;
        const KeySym shown = XkbKeySymEntry(keymap, keycode, 0, 0);
        if (shown == NoSymbol) continue;
        for (const KeySymbol& symbol : kSymbols)
            if (symbol.keysym == shown && x.keycodes[symbol.vk] == 0)
                x.keycodes[symbol.vk] = static_cast<KeyCode>(keycode);
    }

    const bool evdev = keycodesAreEvdev(x.display, keymap);
    for (const KeySymbol& symbol : kSymbols) {
        if (x.keycodes[symbol.vk] != 0) continue;
        const int place = evdev ? linuxKeyCode(symbol.vk) + 8 : 0;
        if (place > 8 && place >= keymap->min_key_code && place <= keymap->max_key_code)
            x.keycodes[symbol.vk] = static_cast<KeyCode>(place);
        else
            x.keycodes[symbol.vk] = XKeysymToKeycode(x.display, symbol.keysym);
    }
    XkbFreeKeyboard(keymap, 0, True);
}

} // namespace

bool start(char* why, std::size_t size) {
    if (x.display) return true;

    const char* name = XDisplayName(nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        if (!name || !*name)
            std::snprintf(why, size, "DISPLAY is not set, so there is no X display to type into");
        else
            std::snprintf(why, size, "cannot open the X display \"%s\"", name);
        return false;
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::snprintf(why, size, "the X display \"%s\" has no XTEST extension", DisplayString(display));
        XCloseDisplay(display);
        return false;
    }
    int opcode, xkbError;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &x.xkbEventBase, &xkbError, &major, &minor)) {
        std::snprintf(why, size, "the X display \"%s\" has no XKEYBOARD extension", DisplayString(display));
        XCloseDisplay(display);
        return false;
    }
    // A failed request must not end the program: the default handler exits.
    XSetErrorHandler(ignoreXError);
    // Keep typing even while another client grabs the server.
    XTestGrabControl(display, True);
    const unsigned int mapChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, mapChanges, mapChanges);
    x.display = display;
    readKeymap();
    return true;
}

namespace {

// Reads the notifications that have arrived and reads the keymap again if it changed.
void followKeymapChanges() {
    bool changed = false;
    while (XPending(x.display) > 0) {
        XEvent event;
        XNextEvent(x.display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            changed = true;
        } else if (event.type == x.xkbEventBase) {
            changed = true;
        }
    }
    if (changed) readKeymap();
}

bool somethingHeld() { return x.keysHeld != 0 || x.buttonHeld[1] || x.buttonHeld[2] || x.buttonHeld[3]; }

// Hands the request to the server; once nothing is held any more, waits until it has been processed.
void deliver() {
    if (!somethingHeld())
        XSync(x.display, False);
    else
        XFlush(x.display);
}

void button(unsigned int number, bool press) {
    XTestFakeButtonEvent(x.display, number, press ? True : False, CurrentTime);
    x.buttonHeld[number] = press;
}

} // namespace

void keyEvent(std::uint8_t vk, std::uint32_t flags) {
    if ((flags & KEYEVENTF_KEYUP) != 0) {
        const KeyCode keycode = x.pressedAs[vk];
        if (keycode == 0) return; // not held by us
        x.pressedAs[vk] = 0;
        --x.keysHeld;
        XTestFakeKeyEvent(x.display, keycode, False, CurrentTime);
    } else {
        if (!somethingHeld()) followKeymapChanges();
        const KeyCode keycode = x.keycodes[vk];
        if (keycode == 0 || x.pressedAs[vk] != 0) return;
        x.pressedAs[vk] = keycode;
        ++x.keysHeld;
        XTestFakeKeyEvent(x.display, keycode, True, CurrentTime);
    }
    deliver();
}

void pointerEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy) {
    if (flags & MOUSEEVENTF_MOVE) XTestFakeRelativeMotionEvent(x.display, dx, dy, CurrentTime);
    if (flags & MOUSEEVENTF_LEFTDOWN) button(1, true);
    if (flags & MOUSEEVENTF_RIGHTDOWN) button(3, true);
    if (flags & MOUSEEVENTF_MIDDLEDOWN) button(2, true);
    if (flags & MOUSEEVENTF_LEFTUP) button(1, false);
    if (flags & MOUSEEVENTF_RIGHTUP) button(3, false);
    if (flags & MOUSEEVENTF_MIDDLEUP) button(2, false);
    deliver();
}

bool numLockOn() {
    XkbStateRec state;
    if (XkbGetState(x.display, XkbUseCoreKbd, &state) != Success) return false;
    unsigned int mask = XkbKeysymToModifiers(x.display, XK_Num_Lock);
    if (mask == 0) mask = Mod2Mask;
    return (state.locked_mods & mask) != 0;
}

} // namespace input::x11
