// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include "input/desktops/desktop.h"
#include "input/desktops/told.h"
#include "input/pick_up/pick_up.h"

// KDE Plasma: kwin_wayland.
//   - Recognised by its answer on the session bus (watchKwin, kwinRuns): the owner of
//     org.kde.KWin answers the question about its input devices. Its globals do not tell it: it
//     offers the wlroots layer shell too, and none that only it offers is relied on.
//   - Says it has added the device on D-Bus: the signal deviceAdded of
//     /org/kde/KWin/InputDevice (org.kde.KWin.InputDeviceManager) with the device's event node,
//     and devicesSysNames for the devices added before the program asked; taken from the owner of
//     org.kde.KWin only (bus_owner.h). kwin writes its LEDs only when one of them is on, so no LED
//     write says it.
//   - NumLock: a client resets its locked modifiers with each new keymap, and kwin sends them
//     again only when they change; so after kwin's new keymap, and at the start (a keymap may have
//     come before it), the focused window takes NumLock for off while kwin's LED and the device's
//     stay on, and its next keypad digit would be an arrow or Home. A Ctrl tap before that key
//     makes kwin send it the modifiers, NumLock locked among them: kwin sends them after every key
//     that changes them and has no shortcut on Ctrl alone (Shift may switch an input method and
//     Alt may open a menu bar).
//   - The layout in use: its D-Bus service org.kde.keyboard, /Layouts, org.kde.KeyboardLayouts:
//     getLayout and the signal layoutChanged, asked again at layoutListChanged (taken from the
//     owner of that name only). All keyboards share kwin's one state, so the user's switch
//     applies to the program's device too.
//   - Cannot tell: with a single layout the service is not there (the layout is then the first).
namespace input::desktops {

// The NumLock that kwin needs (see above), once it has answered the watch.
constexpr NumLockNeeds kKwinNumLock = {false, true};

// kwin's word on the session bus, for the event node `node` of the device just created; fd -1
// when there is no session bus. Where kwin does not run, its first answer ends the watch.
uinput::Announcements watchKwin(const char* node);
// True when kwin answered the watch of watchKwin; waits at most waitMs for its answer.
bool kwinRuns(uinput::Announcements& kwin, long waitMs);

// Starts asking kwin's service which layout is in use, without waiting; its answers are told to
// `told` by kdeRead, settle waiting on kdeWaiting.
void kdeBegin(Told& told);
void kdeRead();
// The bus, while it is open.
bool kdeWaiting(Waiting& waiting);
void kdeEnd();

} // namespace input::desktops
