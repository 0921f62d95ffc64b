/*
 * Answers the calls for finding, opening and claiming a device with fixed values, so connecting
 * changes no state and can be repeated. Only bulk reads vary: they are forwarded with their
 * arguments unchanged to the function in currentReader, which setReader swaps. That pointer is
 * shared by the whole process.
 */
#include "memory_usb.h"

#include <libusb.h>

#include <cstring>

namespace memory_usb {
namespace {

int timeOut(unsigned char, unsigned char*, int, int*, unsigned int) { return LIBUSB_ERROR_TIMEOUT; }

Reader currentReader = timeOut;
// Stand-ins for the context, the one device and its handle: only their addresses are used.
char context;
char device;
char handle;
// The null entry ends the list, as in libusb's own, and is not part of the count of 1.
libusb_device* deviceList[] = {reinterpret_cast<libusb_device*>(&device), nullptr};

} // namespace

// Null brings back the reader that times out, so currentReader is never null and the bulk transfer
// can call it unchecked.
void setReader(Reader reader) { currentReader = reader ? reader : timeOut; }

} // namespace memory_usb

using namespace memory_usb;

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    *ctx = reinterpret_cast<libusb_context*>(&context);
    return 0;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    *list = deviceList;
    return 1;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* descriptor) {
    std::memset(descriptor, 0, sizeof *descriptor);
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->idVendor = 0x07CF;
    descriptor->idProduct = 0x6101;
    return 0;
}

int LIBUSB_CALL libusb_open(libusb_device*, libusb_device_handle** h) {
    *h = reinterpret_cast<libusb_device_handle*>(&handle);
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int) { return 0; }

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle*, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout) {
    return currentReader(endpoint, data, length, transferred, timeout);
}

} // extern "C"
