/* SPDX-FileCopyrightText: 2026 the Quorvik developers
 *
 * SPDX-License-Identifier: MIT
 */

/* Whether a user is the user at a seat: logind's word, through the two calls of sd-login that say
 * it, passed in so that the decision can be tried on any answers. */
#ifndef QUORVIK_OPENER_SEAT_H
#define QUORVIK_OPENER_SEAT_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct opener_logind {
    /* sd_get_seats: the seats' names (a NULL-terminated array, freed by the caller), their number. */
    int (*get_seats)(char*** seats);
    /* sd_uid_is_on_seat: positive when the user has the active session of the seat. */
    int (*uid_is_on_seat)(uid_t uid, int require_active, const char* seat);
};

/* The seats looked at, at most: a machine has one, a computer room's multi-seat PC a few. */
#define OPENER_MAX_SEATS 64

/* 1 when the user has the active session of one of the seats; 0 when it has none, or when logind
 * cannot say (it does not run, or its answer is an error): then the user is not at a seat. */
int opener_user_at_seat(uid_t uid, const struct opener_logind* logind);

#ifdef __cplusplus
}
#endif

#endif
