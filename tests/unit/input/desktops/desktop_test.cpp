// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Which desktop the compositor is, by the globals it offers, and what its NumLock needs, by that
// and by the desktop that answered the watch of its own word (desktops/desktop.h).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "input/desktops/desktop.h"

namespace {

using input::desktops::Desktop;

// Turns the result into a word for the failure message below. The switch has no default, so a
// compiler that warns about unhandled enumerators can point here when a desktop is added.
const char* nameOf(Desktop desktop) {
    switch (desktop) {
    case Desktop::Gnome:
        return "Gnome";
    case Desktop::Kde:
        return "Kde";
    case Desktop::Sway:
        return "Sway";
    case Desktop::Other:
        return "Other";
    }
    // Reached only by a value outside the enumerators above; it keeps every path returning a
    // string.
    return "?";
}

// Each row lists all the globals on offer. The GTK protocol outranks a wlroots one, the layer
// shell alone does not decide for Sway, and Kde is the fallback, so no row expects Other.
TEST(Desktop, IsRecognisedByTheGlobalsOfItsCompositor) {
    const struct {
        const char* what;
        std::set<std::string> globals;
        Desktop desktop;
    } cases[] = {
        {"a seat alone: kwin's service is asked, as of any compositor not known otherwise", {"wl_seat"}, Desktop::Kde},
        {"mutter's GTK protocol", {"wl_seat", "gtk_shell1"}, Desktop::Gnome},
        {"the wlroots layer shell, which kwin offers too", {"wl_seat", "zwlr_layer_shell_v1"}, Desktop::Kde},
        {"screencopy", {"zwlr_layer_shell_v1", "zwlr_screencopy_manager_v1"}, Desktop::Sway},
        {"dmabuf export", {"zwlr_export_dmabuf_manager_v1"}, Desktop::Sway},
        {"gamma control", {"zwlr_gamma_control_manager_v1"}, Desktop::Sway},
        {"output power", {"zwlr_output_power_manager_v1"}, Desktop::Sway},
        {"the virtual pointer", {"zwlr_virtual_pointer_manager_v1"}, Desktop::Sway},
        {"GTK's protocol beside a wlroots one: mutter's", {"gtk_shell1", "zwlr_screencopy_manager_v1"}, Desktop::Gnome},
        {"kwin's own globals do not make it known: its answer on the bus does", {"org_kde_plasma_shell"}, Desktop::Kde},
    };
    for (const auto& c : cases) {
        // The lookup matches whole names: with the layer shell and screencopy in the set, both are
        // found and Sway is expected; with the layer shell but no screencopy, Kde is.
        const Desktop found = input::desktops::recognise([&](const char* name) { return c.globals.count(name) > 0; });
        EXPECT_EQ(found, c.desktop) << c.what << ": " << nameOf(found);
    }
}

// The two needs are independent. Sway by globals asks at the start; only Kde by word tells the
// locks. The second and fourth rows share Kde by globals and differ in the word alone, so the
// fallback by itself must not turn tellLocksAfterKeymap on.
TEST(Desktop, NumLockNeedsWhatTheDesktopsFileSays) {
    const struct {
        const char* what;
        Desktop byGlobals, byWord;
        bool askAtStart, tellLocksAfterKeymap;
    } cases[] = {
        {"wlroots: its word says NumLock off before it sets NumLock up", Desktop::Sway, Desktop::Other, true, false},
        {"kwin, known by its answer: the locks after each keymap", Desktop::Kde, Desktop::Kde, false, true},
        {"GNOME sends the modifiers after every keymap", Desktop::Gnome, Desktop::Other, false, false},
        {"a compositor not known otherwise (weston), and no kwin answered", Desktop::Kde, Desktop::Other, false, false},
        {"wlroots globals and kwin's answer: both", Desktop::Sway, Desktop::Kde, true, true},
    };
    for (const auto& c : cases) {
        const input::desktops::NumLockNeeds needs = input::desktops::numLockNeeds(c.byGlobals, c.byWord);
        // EXPECT lets the second flag and the remaining rows run after a mismatch.
        EXPECT_EQ(needs.askAtStart, c.askAtStart) << c.what;
        EXPECT_EQ(needs.tellLocksAfterKeymap, c.tellLocksAfterKeymap) << c.what;
    }
}

} // namespace
