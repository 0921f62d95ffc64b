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
 * It links libc and libsystemd alone, and reads nothing of its environment. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include "opener/seat.h"

#ifndef QUORVIK_PROGRAM
#error "QUORVIK_PROGRAM: the real program's installed path"
#endif

static const struct opener_logind logind = {sd_get_seats, sd_uid_is_on_seat};

int main(int argc, char** argv) {
    (void)argc;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const gid_t group = getegid();
    char handed[32] = "no-session";

    int fd = -1;
    if (opener_user_at_seat(uid, &logind)) {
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

    if (setenv("QUORVIK_UINPUT", handed, 1) != 0) {
        fprintf(stderr, "quorvik: the program cannot be started (%s).\n", strerror(errno));
        return 1;
    }
    argv[0] = (char*)QUORVIK_PROGRAM;
    execv(QUORVIK_PROGRAM, argv);
    fprintf(stderr, "quorvik: %s cannot be started (%s).\n", QUORVIK_PROGRAM, strerror(errno));
    return 1;
}
