// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/uinput/handed_uinput.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shown_text.h"

namespace input::handed_uinput {

namespace {

constexpr char kVariable[] = "QUORVIK_UINPUT";
// The misc device's major and uinput's minor (linux/miscdevice.h: UINPUT_MINOR).
constexpr unsigned kMiscMajor = 10;
constexpr unsigned kUinputMinor = 223;
// The longest word taken: a descriptor's number or "no-session".
constexpr std::size_t kLongest = 16;

// Constant-initialised: taken during static start-up.
int handedFd = -1;
Word said = Word::None;

void guard() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// Taken before every other static start-up, so that the process is non-dumpable as soon as it
// can be once it holds the device.
__attribute__((constructor)) void takeAtStart() { take(); }

} // namespace

Handed read(const char* value) {
    if (!value) return {Word::None, -1};
    const std::size_t length = strnlen(value, kLongest + 1);
    if (length == 0 || length > kLongest) return {Word::Unreadable, -1};
    if (std::strcmp(value, "no-session") == 0) return {Word::NoSession, -1};
    if (std::strcmp(value, "unopened") == 0) return {Word::Unopened, -1};
    long number = 0;
    for (std::size_t i = 0; i < length; i++) {
        if (value[i] < '0' || value[i] > '9') return {Word::Unreadable, -1};
        number = number * 10 + (value[i] - '0');
        if (number > 1 << 20) return {Word::Unreadable, -1}; // beyond any descriptor limit
    }
    // Not the standard streams, nor a number written with leading zeros.
    if (number < 3 || (value[0] == '0')) return {Word::Unreadable, -1};
    return {Word::Descriptor, static_cast<int>(number)};
}

bool isUinput(const struct stat& status, int statusFlags) {
    return S_ISCHR(status.st_mode) && major(status.st_rdev) == kMiscMajor && minor(status.st_rdev) == kUinputMinor &&
           (statusFlags & O_ACCMODE) == O_RDWR;
}

void take() {
    const char* value = std::getenv(kVariable);
    if (!value) return; // none, or taken already
    const Handed handed = read(value);
    bool refused = handed.word == Word::Unreadable;
    said = handed.word == Word::NoSession || handed.word == Word::Unopened ? handed.word : Word::None;
    if (handed.word == Word::Descriptor) {
        struct stat status;
        const int flags = fcntl(handed.fd, F_GETFL);
        if (flags >= 0 && fstat(handed.fd, &status) == 0 && isUinput(status, flags)) {
            guard();
            fcntl(handed.fd, F_SETFD, FD_CLOEXEC);
            if (handedFd >= 0 && handedFd != handed.fd) close(handedFd);
            handedFd = handed.fd;
        } else {
            refused = true; // not the program's to close: whoever set the variable owns it
        }
    }
    if (refused)
        std::fprintf(stderr, "quorvik: %s=%s is not a descriptor of /dev/uinput handed over by quorvik; it is ignored.\n",
                     kVariable, shown_text::of(value).c_str());
    unsetenv(kVariable);
}

int open() {
    take();
    if (handedFd >= 0) {
        const int fd = handedFd;
        handedFd = -1;
        return fd;
    }
    const int fd = ::open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) guard();
    return fd;
}

Word openersWord() { return said; }

void release() {
    if (handedFd < 0) return;
    close(handedFd);
    handedFd = -1;
}

} // namespace input::handed_uinput
