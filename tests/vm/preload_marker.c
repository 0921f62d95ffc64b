/* SPDX-FileCopyrightText: 2026 the Quorvik developers
 *
 * SPDX-License-Identifier: MIT
 */

/* libquorvik-vm-preload.so: a library for LD_PRELOAD that, once loaded into a process, appends a
 * line "PID COMM" to /tmp/quorvik-preload-marker. The package scenario gives it to the opener,
 * whose setgid start must keep it from reaching the program. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void mark(void) {
    char comm[64] = "?";
    const int in = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        const ssize_t n = read(in, comm, sizeof comm - 1);
        if (n > 0) comm[n - (comm[n - 1] == '\n')] = '\0';
        close(in);
    }
    const int out = open("/tmp/quorvik-preload-marker", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) return;
    char line[96];
    const int length = snprintf(line, sizeof line, "%ld %s\n", (long)getpid(), comm);
    if (length > 0) (void)!write(out, line, (size_t)length);
    close(out);
}
