// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The USB script of a whole program built against the libusb stand-in (fake_libusb.h) instead of
// libusb: the Windows program's test build, which the windows stage runs under wine, where no
// calculator can be attached. libusb_init reads the file that the environment variable
// QUORVIK_FAKE_USB_SCRIPT names; the reads take real time (Script::realTime).
//
// One statement per line; '#' starts a comment (in a packet statement, outside the strings):
//
//     device VENDOR:PRODUCT [open=ERROR] [claim=ERROR]
//                        a USB device with these hex identifiers, in libusb's list in the
//                        script's order; opening or claiming it may fail with a libusb error,
//                        named without LIBUSB_ERROR_ (ACCESS, NOT_SUPPORTED, NO_DEVICE, BUSY, IO)
//     packet PIECE...    a packet of these bytes: C-style strings ("sin\0"), repeated strings
//                        (256*"a") and hex bytes (hex:73696e00), as packet_text.h reads them
//     empty [COUNT]      COUNT (default 1) empty packets
//     stall              the endpoint stalls (LIBUSB_ERROR_PIPE)
//     unplug             the device is gone (LIBUSB_ERROR_NO_DEVICE)
//     silence            no answer: the read times out after its timeout, 2000 ms for the program
//     delay MS           the next answer comes MS milliseconds after its read began; at MS of the
//                        read's timeout or more, the read times out first
//
// The reads after the last answer time out, each after its timeout. A script that cannot be read
// ends the program with exit status 2 and a line "fake-usb: FILE:LINE: what" on standard error.
#pragma once

#include "fake_libusb.h"

namespace fake_usb {

// The script of the file named by QUORVIK_FAKE_USB_SCRIPT.
Script scriptFromEnvironment();

} // namespace fake_usb
