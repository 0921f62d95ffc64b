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

// True when the program's console window closes the moment the program ends: the console has a
// window, and no process attached but this one (attached: the count that GetConsoleProcessList
// gives, 0 for a process without a console). Windows made it for the program alone, as for one
// started by a double-click in Explorer. A console shared with the Command Prompt, PowerShell,
// script or terminal that started the program outlives it; a console made without a window
// (CREATE_NO_WINDOW, as a program started hidden has) shows nothing to read.
bool windowClosesWithProgram(unsigned long attachedProcesses, bool consoleHasWindow);

// Keeps a window that closes with the program open until the user has read the closing message:
// drops the keys typed into the console before, prints "Press Enter to close this window." and
// waits for a line end on standard input, or for its end or failure (a redirected or closed
// standard input ends the wait at once). Does nothing where the window stays open anyway, nor on
// Linux. Comes after the closing message.
void holdWindowUntilEnter();

} // namespace console
