// quorvik-usb-list: prints the USB devices in the order libusb lists them, one per line, as
// "BUS-PORT[.PORT...] VENDOR:PRODUCT" (such as "1-2 07cf:6101"). The system tests run it against
// the same emulated devices as the program, to know which calculator comes last in that list.
#include <libusb.h>

#include <cstdio>

int main() {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        std::fprintf(stderr, "quorvik-usb-list: libusb_init failed\n");
        return 1;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        std::fprintf(stderr, "quorvik-usb-list: libusb_get_device_list failed: %s\n", libusb_error_name(static_cast<int>(count)));
        return 1;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
        uint8_t ports[8];
        const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
        std::printf("%d-", libusb_get_bus_number(list[i]));
        for (int p = 0; p < depth; ++p) std::printf(p ? ".%d" : "%d", ports[p]);
        std::printf(" %04x:%04x\n", descriptor.idVendor, descriptor.idProduct);
    }
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    return 0;
}
