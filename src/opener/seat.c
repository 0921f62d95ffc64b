/* SPDX-FileCopyrightText: 2026 the Quorvik developers
 *
 * SPDX-License-Identifier: MIT
 */

#include "opener/seat.h"

#include <stdlib.h>

/* The user is asked about by its uid, not by the caller's session: the user service that udev
 * starts runs outside every login session, in the user's manager. Only an active session counts:
 * a user whose session is in the background of a seat (another user switched to theirs) is not
 * the one at the seat. */
int opener_user_at_seat(uid_t uid, const struct opener_logind* logind) {
    char** seats = NULL;
    const int count = logind->get_seats(&seats);
    int at_seat = 0;
    if (count > 0 && seats) {
        for (int i = 0; i < count && i < OPENER_MAX_SEATS && seats[i]; i++)
            if (logind->uid_is_on_seat(uid, 1, seats[i]) > 0) at_seat = 1;
    }
    if (seats) {
        for (char** seat = seats; *seat; seat++) free(*seat);
        free(seats);
    }
    return at_seat;
}
