/* SPDX-FileCopyrightText: 2026 the Quorvik developers
 *
 * SPDX-License-Identifier: MIT
 */

/* What the opener decides before it starts the program: whether the user is the user at a seat
 * (logind's word), and, when the service starts it for a calculator, whether that user may open
 * the calculator. Both take the folders they read, so that the decisions can be tried on any
 * files. */
#ifndef QUORVIK_OPENER_SEAT_H
#define QUORVIK_OPENER_SEAT_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The seats looked at, at most: a machine has one, a computer room's multi-seat PC a few. */
#define OPENER_MAX_SEATS 64
/* The longest seat state read: logind's are a few hundred bytes. */
#define OPENER_MAX_SEAT_STATE 16384

/* 1 when the user has the active session of one of the seats whose state logind keeps in
 * SEATS_DIR (/run/systemd/seats: a file per seat, its active user in ACTIVE_UID); 0 when it has
 * none, or when logind cannot say (it does not run, a file is not logind's, owned by OWNER, or
 * cannot be read): then the user is not at a seat. */
int opener_user_at_seat(uid_t uid, const char* seats_dir, uid_t owner);

/* 1 when the caller may read and write the device node of the USB device whose sysfs folder is
 * SYSFS_DIR: its busnum and devnum name the node USB_DIR/BBB/DDD (USB_DIR: /dev/bus/usb). 0 when
 * the device has gone, the numbers are not a device's, or the node is not the caller's to open
 * (the calculator belongs to the user at the seat). */
int opener_calculator_usable(const char* sysfs_dir, const char* usb_dir);

#ifdef __cplusplus
}
#endif

#endif
