// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <sys/stat.h>

// /dev/uinput as the opener (src/opener) hands it over: the installed quorvik is the opener,
// setgid to the device's group, which opens the device for the user at a seat and starts the real
// program with the descriptor's number in QUORVIK_UINPUT, "no-session" when the user is not at a
// seat, or "unopened" when it could not open the device. Anyone may start the program with any environment and any descriptors, so a number is
// taken only for a descriptor that is /dev/uinput itself (the misc device 10:223), open for
// reading and writing; anything else is said once and left alone.
namespace input::handed_uinput {

enum class Word {
    None,       // QUORVIK_UINPUT is not set
    Descriptor, // a descriptor's number (3 and up)
    NoSession,  // the opener found the user at no seat
    Unopened,   // the opener could not open the device
    Unreadable, // anything else
};

struct Handed {
    Word word;
    int fd; // for Descriptor
};

// What QUORVIK_UINPUT says (null: not set).
Handed read(const char* value);

// True for a descriptor that is /dev/uinput, as fstat and F_GETFL describe it.
bool isUinput(const struct stat& status, int statusFlags);

// Takes the environment's word (at the program's start, before the rest of static start-up): a
// descriptor that is /dev/uinput is kept, not inherited by children, and the process is made
// non-dumpable, so that no other process of the user can ptrace it or open its descriptors through
// /proc. QUORVIK_UINPUT is then taken out of the environment, so a later call finds nothing.
void take();

// /dev/uinput for the uinput backend: the handed descriptor, else the device opened here (a build
// tree's program, a user of the device's group); -1 with errno set when neither. Either way the
// process is non-dumpable while it holds the device.
int open();

// What the opener said last: Word::None where no opener started the program (or it handed a
// descriptor), NoSession or Unopened.
Word openersWord();

// Closes a handed descriptor that the uinput backend did not take (the XTest backend types).
void release();

} // namespace input::handed_uinput
