// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "usb_device_list.h"

#include <libusb.h>

#include <cstdint>
#include <cstdio>

int printUsbDeviceList(const char* program) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        std::fprintf(stderr, "%s: libusb_init failed\n", program);
        return 1;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    // A negative count is a libusb error code and no list was made, so only the context is
    // released.
    if (count < 0) {
        std::fprintf(stderr, "%s: libusb_get_device_list failed: %s\n", program, libusb_error_name(static_cast<int>(count)));
        libusb_exit(context);
        return 1;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
        std::uint8_t ports[8];
        // The number of ports on the way to the device. When it is 0 or a negative error, the loop
        // prints nothing after the dash. Bus 1 with ports 2 and 4 prints "1-2.4".
        const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
        std::printf("%d-", libusb_get_bus_number(list[i]));
        for (int p = 0; p < depth; ++p) std::printf(p ? ".%d" : "%d", ports[p]);
        std::printf(" %04x:%04x\n", descriptor.idVendor, descriptor.idProduct);
    }
    // The 1 also drops the list's reference to each device, which has to happen before the context
    // goes.
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    return 0;
}
