# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# What the compositors built on wlroots share in the test VM (sourced by compositors.sh, and used
# by their own files): the environment they start in, on the headless and libinput backends with
# the seat from seatd. (WLR_LIBINPUT_NO_DEVICES=1 would make wlroots 0.15 add no device at all:
# qemu's keyboard and mouse are there anyway.) (cage gives up without an Xwayland to start:
# WLR_XWAYLAND names one that ends at once.)
wlr_env=(WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 LIBSEAT_BACKEND=seatd
         WLR_XWAYLAND=/bin/true)
