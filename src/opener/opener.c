/* SPDX-FileCopyrightText: 2026 the Quorvik developers
 *
 * SPDX-License-Identifier: MIT
 */

/* quorvik as the user starts it: opens /dev/uinput for the program, and for nothing else.
 *
 * /dev/uinput belongs to the group quorvik-uinput (70-quorvik-uinput.rules), and this file is
 * setgid to that group: it alone of the user's programs may open the device. It opens it only for
 * the user who has the active session at a seat, drops the group for good, and starts the real
 * program, which is not setgid, handing the descriptor over in QUORVIK_UINPUT: its number;
 * "no-session" when the user is not at a seat; "unopened" when the open failed (the group's rule
 * is not installed, the module not loaded, this file not setgid), and the program then says why. The exec after the drop starts the program as any
 * program of the user: the loader's secure mode of this setgid start (which took LD_PRELOAD and the
 * like out of the environment) ends with it, so the program reads its session's environment
 * (XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS) as before.
 *
 * The user service starts it for a plugged-in calculator with QUORVIK_CALCULATOR_SYSFS, the
 * calculator's sysfs folder: every logged-in user's manager sees the plug, and where the user may
 * not open the calculator (only the user at the seat may), it ends with status 3 without starting
 * the program, and the service is not started again. That variable is read only after the group
 * is given up; nothing else of the environment is read.
 *
 * It links libc alone: under load every library loaded at the start delays the first key. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "opener/seat.h"

#ifndef QUORVIK_PROGRAM
#error "QUORVIK_PROGRAM: the real program's installed path"
#endif

int main(int argc, char** argv) {
    (void)argc;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const gid_t group = getegid();
    char handed[32] = "no-session";

    int fd = -1;
    if (opener_user_at_seat(uid, "/run/systemd/seats", 0)) {
        /* Without O_CLOEXEC: the descriptor goes on to the program. Where this fails the program
         * opens the device itself, and says why it may not. */
        fd = open("/dev/uinput", O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            snprintf(handed, sizeof handed, "%d", fd);
        else
            snprintf(handed, sizeof handed, "unopened");
    }

    /* The group, real, effective and saved, for good: a setegid back to it must fail (but for
     * root, who may take any group). */
    if (setresgid(gid, gid, gid) != 0 || getegid() != gid || getgid() != gid ||
        (uid != 0 && group != gid && setegid(group) == 0)) {
        fputs("quorvik: the group of /dev/uinput could not be given up; the program is not started.\n", stderr);
        return 1;
    }

    /* Started by the service: the calculator must be this user's to open (exit status 3 tells the
     * service not to start again). */
    const char* calculator = getenv("QUORVIK_CALCULATOR_SYSFS");
    if (calculator) {
        if (!opener_calculator_usable(calculator, "/dev/bus/usb")) return 3;
        unsetenv("QUORVIK_CALCULATOR_SYSFS");
    }

    if (setenv("QUORVIK_UINPUT", handed, 1) != 0) {
        fprintf(stderr, "quorvik: the program cannot be started (%s).\n", strerror(errno));
        return 1;
    }
    argv[0] = (char*)QUORVIK_PROGRAM;
    execv(QUORVIK_PROGRAM, argv);
    fprintf(stderr, "quorvik: %s cannot be started (%s).\n", QUORVIK_PROGRAM, strerror(errno));
    return 1;
}
