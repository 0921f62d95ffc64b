/* SPDX-FileCopyrightText: 2026 the Quorvik developers
 *
 * SPDX-License-Identifier: MIT
 */

/* The program's stand-in for start-chain.sh: prints the time it was reached (CLOCK_REALTIME, in
 * microseconds) and ends, as the real program would start. */
#include <stdio.h>
#include <time.h>
int main(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    printf("%lld\n", (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000);
    return 1;
}
