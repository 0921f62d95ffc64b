// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// quorvik-usb-list: prints the USB devices in the order libusb lists them, one per line, as
// "BUS-PORT[.PORT...] VENDOR:PRODUCT" (such as "1-2 07cf:6101"). The system tests run it against
// the same emulated devices as the program, to know which calculator comes last in that list.
#include "usb_device_list.h"

int main() { return printUsbDeviceList("quorvik-usb-list"); }
