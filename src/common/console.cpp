// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "common/console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>

namespace console {

#ifdef _WIN32

void openClosedStandardDescriptors() {}

bool writeLineIfReady(const char* line, std::size_t length) {
    return _write(1, line, static_cast<unsigned int>(length)) == static_cast<int>(length);
}

void holdWindowUntilEnter() {
    DWORD attached[2];
    if (!windowClosesWithProgram(GetConsoleProcessList(attached, 2), GetConsoleWindow() != nullptr)) return;
    // What the calculator typed into this window during the run waits in the console's input:
    // it is not the user's answer. (Nothing to drop where standard input is no console.)
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    static const char prompt[] = "Press Enter to close this window.\n";
    writeLineIfReady(prompt, sizeof prompt - 1);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

#else

void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free number, which is fd, since those below it are open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool writeLineIfReady(const char* line, std::size_t length) {
    // Writable means room for the line: a pipe with a free buffer takes up to PIPE_BUF (4096)
    // bytes whole, more than any line; a terminal takes it unless its output is stopped or full.
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    int ready;
    while ((ready = poll(&out, 1, 0)) < 0 && errno == EINTR) {
    }
    if (ready != 1 || (out.revents & POLLOUT) == 0 || (out.revents & (POLLERR | POLLNVAL)) != 0) return false;
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = write(STDOUT_FILENO, line + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void holdWindowUntilEnter() {}

#endif

bool windowClosesWithProgram(unsigned long attachedProcesses, bool consoleHasWindow) {
    return attachedProcesses == 1 && consoleHasWindow;
}

} // namespace console
