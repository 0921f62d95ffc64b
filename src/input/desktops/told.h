// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// What a desktop has told of the layout in use, as its channel (gnome.h, kde.h, sway.h) writes it
// and active_layout.h hands it on.
namespace input::desktops {

struct Told {
    int layout = -1;     // the last layout the desktop told
    bool fresh = false;  // told since the last follow
    bool asking = false; // a question is out that settle waits for

    // Takes in a layout the desktop told; -1 tells nothing.
    void tell(int told) {
        if (told < 0 || told == layout) return;
        layout = told;
        fresh = true;
    }
};

// What settle polls while it waits for a desktop's answer: fd -1 for no descriptor (poll then
// only sleeps), at most mostMs at a time.
struct Waiting {
    int fd;
    short events;
    long mostMs;
};

} // namespace input::desktops
