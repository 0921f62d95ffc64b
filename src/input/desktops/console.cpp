// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/desktops/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace input::console_keymap {

namespace {

constexpr unsigned kEntryTypes = KT_BRL + 1; // entries of a higher type are Unicode characters

std::uint32_t keysymOfCharacter(std::uint32_t character) {
    if (character < 0x20 || (character >= 0x7f && character < 0xa0)) return 0; // control characters
    return character < 0x100 ? character : 0x01000000 | character;
}

// A file descriptor of a virtual terminal: the active one, which the user at the console owns,
// else the console devices that root may open.
int openConsole(char* why, std::size_t size) {
    char active[32] = {};
    const int activeFile = open("/sys/class/tty/tty0/active", O_RDONLY | O_CLOEXEC);
    if (activeFile >= 0) {
        const ssize_t n = ::read(activeFile, active, sizeof active - 1);
        close(activeFile);
        active[n > 0 ? n : 0] = '\0';
        active[std::strcspn(active, "\n")] = '\0';
    }
    char activePath[48];
    std::snprintf(activePath, sizeof activePath, "/dev/%s", active);
    const char* const candidates[] = {active[0] ? activePath : nullptr, "/dev/tty0", "/dev/console", "/dev/tty"};
    int error = 0;
    for (const char* path : candidates) {
        if (!path) continue;
        const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (error == 0) error = errno;
            continue;
        }
        char type;
        if (ioctl(fd, KDGKBTYPE, &type) == 0) return fd;
        close(fd);
    }
    if (error == EACCES || error == EPERM)
        std::snprintf(why, size, "this user may not open the virtual terminal %s", active[0] ? activePath : "/dev/tty0");
    else
        std::snprintf(why, size, "there is no virtual terminal here");
    return -1;
}

} // namespace

std::uint32_t keysymOf(std::uint16_t entry) {
    const unsigned type = KTYP(entry);
    if (type >= kEntryTypes) return keysymOfCharacter(entry ^ 0xf000u); // a Unicode keymap's character
    const unsigned value = KVAL(entry);
    switch (type) {
    case KT_LATIN:
    case KT_LETTER:
        return keysymOfCharacter(value);
    case KT_PAD:
        return value <= 9 ? 0xffb0 + value : 0xff80; // KP_0..KP_9; the other keypad keys as KP_Space
    default:
        return 0;
    }
}

bool fromEntries(const ReadEntry& readEntry, Keymap& keymap) {
    keymap = {};
    bool any = false;
    for (std::size_t code = 0; code < kKeyCodes && code < NR_KEYS; ++code) {
        std::uint16_t plain, shifted;
        if (!readEntry(K_NORMTAB, static_cast<unsigned char>(code), plain) ||
            !readEntry(K_SHIFTTAB, static_cast<unsigned char>(code), shifted))
            continue;
        keymap.keys[code] = {keysymOf(plain), keysymOf(shifted)};
        any = any || keymap.keys[code].plain != 0;
    }
    markMainBlock(0, keymap.mainBlock);
    return any;
}

bool readFrom(int console, const AskEntry& askEntry, Keymap& keymap, char* why, std::size_t size) {
    const bool any = fromEntries(
        [&](unsigned char table, unsigned char code, std::uint16_t& entry) {
            kbentry asked = {table, code, 0};
            if (askEntry(console, asked) != 0) return false;
            entry = asked.kb_value;
            return true;
        },
        keymap);
    close(console);
    if (!any) {
        std::snprintf(why, size, "the console has no keymap loaded");
        return false;
    }
    return true;
}

bool read(Keymap& keymap, char* why, std::size_t size) {
    const int fd = openConsole(why, size);
    if (fd < 0) return false;
    return readFrom(
        fd, [](int console, kbentry& entry) { return ioctl(console, KDGKBENT, &entry); }, keymap, why, size);
}

} // namespace input::console_keymap
