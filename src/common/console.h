// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>

// The program's standard descriptors, as the link and the driver use them.
namespace console {

// Gives each closed standard descriptor (0, 1 and 2) /dev/null, before anything else can open a
// file or a connection under its number: otherwise the program's own lines would be written into
// that connection (an X display, say), and whatever read it would be lost. A run with a closed
// descriptor then behaves as one whose output goes to /dev/null. Nothing to do on Windows.
void openClosedStandardDescriptors();

// Writes one line (its text and line end) to standard output in one write, if that can be done
// now, without waiting for a reader; otherwise drops it. True when it was written. A reader that
// stops reading (a pager left alone, a pipe into a program that reads nothing, a terminal paused
// with Ctrl+S) so never holds the program up. Standard output's descriptor is left as it is: it is
// shared with the shell and the terminal. On Windows the line is written and waited for.
bool writeLineIfReady(const char* line, std::size_t length);

} // namespace console
