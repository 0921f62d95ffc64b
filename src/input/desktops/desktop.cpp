// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/desktops/desktop.h"

#include "input/desktops/gnome.h"
#include "input/desktops/kde.h"
#include "input/desktops/wlroots.h"

namespace input::desktops {

Desktop recognise(const Offers& offers) {
    if (gnomeRecognised(offers)) return Desktop::Gnome;
    if (wlrootsRecognised(offers)) return Desktop::Sway;
    return Desktop::Kde;
}

uinput::Announcements watchWords(const char* node) { return watchKwin(node); }

Desktop answeredWatch(uinput::Announcements& words, long waitMs) {
    return kwinRuns(words, waitMs) ? Desktop::Kde : Desktop::Other;
}

NumLockNeeds numLockNeeds(Desktop byGlobals, Desktop byWord) {
    NumLockNeeds needs;
    if (byGlobals == Desktop::Sway) needs.askAtStart = kWlrootsNumLock.askAtStart;
    if (byWord == Desktop::Kde) needs.tellLocksAfterKeymap = kKwinNumLock.tellLocksAfterKeymap;
    return needs;
}

} // namespace input::desktops
