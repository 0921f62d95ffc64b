/* SPDX-FileCopyrightText: 2026 the Quorvik developers
 *
 * SPDX-License-Identifier: MIT
 */

#define _GNU_SOURCE
#include "opener/seat.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A small file read whole, at most MOST bytes, NUL-terminated: only a regular file of OWNER
 * (OWNER (uid_t)-1: anyone's) is read. Returns its length, or -1. */
static long read_small(int dir, const char* name, char* text, long most, uid_t owner) {
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    long length = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (owner != (uid_t)-1 && st.st_uid != owner)) {
        close(fd);
        return -1;
    }
    for (;;) {
        const ssize_t got = read(fd, text + length, (size_t)(most + 1 - length));
        if (got < 0) {
            close(fd);
            return -1;
        }
        if (got == 0) break;
        length += got;
        if (length > most) {
            close(fd);
            return -1; /* longer than any of logind's: not read */
        }
    }
    close(fd);
    text[length] = '\0';
    return length;
}

/* A seat's name as logind gives them: "seat0", or "seat" and letters, digits, '-' and '_'. */
static int seat_name(const char* name) {
    if (strncmp(name, "seat", 4) != 0 || name[4] == '\0' || strlen(name) > 255) return 0;
    for (const char* c = name + 4; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_'))
            return 0;
    return 1;
}

/* A uid in decimal, as logind writes it: digits alone, no sign, no leading zero. */
static int parse_uid(const char* text, size_t length, uid_t* uid) {
    if (length == 0 || length > 10 || (text[0] == '0' && length > 1)) return 0;
    unsigned long long value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (unsigned)(text[i] - '0');
    }
    if (value >= (uid_t)-1) return 0; /* -1 is no uid */
    *uid = (uid_t)value;
    return 1;
}

/* The seat's active user, from the line ACTIVE_UID=N of its state (the last such line counts,
 * as for logind's own reader); 0 when there is none (no session is active there). */
static int active_uid(const char* state, uid_t* uid) {
    int found = 0;
    for (const char* line = state; *line;) {
        const char* end = strchr(line, '\n');
        const size_t length = end ? (size_t)(end - line) : strlen(line);
        static const char key[] = "ACTIVE_UID=";
        const size_t keyLength = sizeof key - 1;
        if (length >= keyLength && memcmp(line, key, keyLength) == 0) {
            const char* value = line + keyLength;
            size_t valueLength = length - keyLength;
            while (valueLength > 0 && (value[valueLength - 1] == ' ' || value[valueLength - 1] == '\t')) valueLength--;
            found = parse_uid(value, valueLength, uid);
        }
        line += length + (end ? 1 : 0);
    }
    return found;
}

/* The user is asked about by its uid, not by the caller's session: the user service that udev
 * starts runs outside every login session, in the user's manager. Only the active session of a
 * seat counts: a user whose session is in the background (another user switched to theirs) is
 * not the one at the seat. logind keeps each seat's state in a file of its own; reading them is
 * what its library does, and costs the start no library of its own (each one read at the start
 * delays the first key after a plug). */
int opener_user_at_seat(uid_t uid, const char* seats_dir, uid_t owner) {
    const int dir = open(seats_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    DIR* listing = fdopendir(dir);
    if (!listing) {
        close(dir);
        return 0;
    }
    int at_seat = 0, seats = 0;
    char* state = malloc(OPENER_MAX_SEAT_STATE + 1);
    for (struct dirent* entry; state && !at_seat && seats < OPENER_MAX_SEATS && (entry = readdir(listing));) {
        if (!seat_name(entry->d_name)) continue;
        seats++;
        uid_t active = (uid_t)-1;
        if (read_small(dirfd(listing), entry->d_name, state, OPENER_MAX_SEAT_STATE, owner) >= 0 &&
            active_uid(state, &active) && active == uid)
            at_seat = 1;
    }
    free(state);
    closedir(listing);
    return at_seat;
}

/* A bus or device number from sysfs: 1 to 999, a newline after it. */
static int parse_number(const char* text, unsigned* number) {
    unsigned value = 0;
    size_t digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; digits++) value = value * 10 + (unsigned)(text[digits] - '0');
    const char* rest = text + digits;
    if (digits == 0 || digits > 3 || value == 0 || !(rest[0] == '\0' || (rest[0] == '\n' && rest[1] == '\0'))) return 0;
    *number = value;
    return 1;
}

int opener_calculator_usable(const char* sysfs_dir, const char* usb_dir) {
    const int dir = open(sysfs_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    char bus_text[16], device_text[16];
    unsigned bus, device;
    const int numbered = read_small(dir, "busnum", bus_text, sizeof bus_text - 1, (uid_t)-1) >= 0 &&
                         read_small(dir, "devnum", device_text, sizeof device_text - 1, (uid_t)-1) >= 0 &&
                         parse_number(bus_text, &bus) && parse_number(device_text, &device);
    close(dir);
    if (!numbered) return 0;
    char node[4096];
    const int length = snprintf(node, sizeof node, "%s/%03u/%03u", usb_dir, bus, device);
    return length > 0 && (size_t)length < sizeof node && access(node, R_OK | W_OK) == 0;
}
