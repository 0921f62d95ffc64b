// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The key table against a real X server's US keymap: the key at each row's Linux place (keycode =
// evdev code + 8, as servers with evdev keycodes number them) shows the row's keysym with no
// modifier. So the two columns of a row name the same key, and a row added with a wrong keysym or
// a wrong place fails here.
#include <gtest/gtest.h>

#include "input/key_table.h"
#include "system_test.h"

// After GoogleTest: Xlib defines macros (None, Bool) that its headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace e2e {
namespace {

class KeyTableOnAUsKeymap : public WithXServer {};

TEST_F(KeyTableOnAUsKeymap, EachRowsPlaceShowsItsKeysym) {
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    XkbDescPtr keymap = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    ASSERT_NE(keymap, nullptr);

    for (const input::KeyPlace& key : input::kKeyTable) {
        const int keycode = key.evdev + 8;
        const char* expected = XKeysymToString(key.keysym);
        ASSERT_NE(expected, nullptr) << "vk 0x" << std::hex << int(key.vk) << ": 0x" << key.keysym << " is no keysym";
        ASSERT_TRUE(keycode >= keymap->min_key_code && keycode <= keymap->max_key_code) << expected;
        const KeySym shown =
            XkbKeyNumGroups(keymap, keycode) > 0 ? XkbKeySymEntry(keymap, keycode, 0, 0) : static_cast<KeySym>(NoSymbol);
        const char* shownName = XKeysymToString(shown);
        EXPECT_EQ(shown, key.keysym) << "vk 0x" << std::hex << int(key.vk) << ": keycode " << std::dec << keycode
                                     << " shows " << (shownName ? shownName : "nothing") << ", the table says "
                                     << expected;
    }
    XkbFreeKeyboard(keymap, 0, True);
    XCloseDisplay(display);
}

} // namespace
} // namespace e2e
