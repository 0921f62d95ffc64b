// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The USB devices in the order libusb lists them: what the program sees when it looks for the
// calculator (it opens the last one that matches).
#pragma once

// Prints one line per device, "BUS-PORT[.PORT...] VENDOR:PRODUCT" (such as "1-2 07cf:6101"), and
// returns 0; when libusb fails, writes one line naming `program` to stderr and returns 1.
int printUsbDeviceList(const char* program);
