// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "fake_libusb.h"

#include <libusb.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#ifdef QUORVIK_FAKE_USB_FROM_ENVIRONMENT
#include "usb_script.h"
#endif

namespace fake_usb {
namespace {

// The whole state of the fake: the script the calls answer from, and the record of what they were
// asked. Tests reach both through script() and calls(), and reset() replaces them together.
Script current;
Calls recorded;
// Index of the read to return next; equal to current.reads.size() once the script is used up.
std::size_t nextRead = 0;
libusb_device_handle_stub theHandle;
// The device list hands out pointers to these slots; each stands for devices[i].
int deviceSlots[64];
libusb_device* deviceList[65];

// Turns a listed pointer back into its position in current.devices by subtracting the start of
// deviceSlots, so it holds only for pointers that libusb_get_device_list gave out. Callers index
// with at(), which throws if the script has no such device.
int indexOf(libusb_device* device) {
    return static_cast<int>(reinterpret_cast<int*>(device) - deviceSlots);
}

} // namespace

Read packet(std::string bytes) { return {0, std::move(bytes)}; }
Read emptyPacket() { return {0, std::string()}; }
Read failure(int result, std::string leftBehind) { return {result, std::move(leftBehind)}; }

void reset(Script script) {
    current = std::move(script);
    recorded = Calls{};
    nextRead = 0;
}
// Of the recorded calls only the read count is cleared: the opens, claims and last read arguments
// from an earlier connect stay visible.
void replaceReads(std::vector<Read> reads) {
    current.reads = std::move(reads);
    nextRead = 0;
    recorded.reads = 0;
}
Script& script() { return current; }
const Calls& calls() { return recorded; }
void* openedHandle() { return &theHandle; }

} // namespace fake_usb

using namespace fake_usb;

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context) {
#ifdef QUORVIK_FAKE_USB_FROM_ENVIRONMENT
    // Must come before the count below, since reset() wipes the recorded calls and would lose this
    // one.
    reset(fake_usb::scriptFromEnvironment());
#endif
    ++recorded.init;
    if (current.initResult == 0) *context = reinterpret_cast<libusb_context*>(&theHandle);
    return current.initResult;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    ++recorded.deviceList;
    // An overridden count of zero or below returns without setting *list. A positive one still
    // fills the list from the script's devices, and only the returned number differs.
    if (current.overrideCount && current.count <= 0) return current.count;
    const std::size_t n = current.devices.size();
    for (std::size_t i = 0; i < n && i < 64; ++i) deviceList[i] = reinterpret_cast<libusb_device*>(&deviceSlots[i]);
    deviceList[n] = nullptr;
    *list = deviceList;
    return current.overrideCount ? current.count : static_cast<ssize_t>(n);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    ++recorded.descriptors;
    const Device& d = current.devices.at(static_cast<std::size_t>(indexOf(device)));
    if (d.descriptorResult != 0) return d.descriptorResult;
    std::memset(descriptor, 0, sizeof *descriptor);
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->idVendor = d.vendor;
    descriptor->idProduct = d.product;
    return 0;
}

int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
    const int index = indexOf(device);
    // Recorded before the result is looked up, so a refused open counts as well.
    recorded.opened.push_back(index);
    const int result = current.devices.at(static_cast<std::size_t>(index)).openResult;
    if (result == 0) *handle = reinterpret_cast<libusb_device_handle*>(&theHandle);
    return result;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int interfaceNumber) {
    recorded.claimed.push_back(interfaceNumber);
    return current.claimResult;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout) {
    ++recorded.reads;
    recorded.endpoint = endpoint;
    recorded.length = length;
    recorded.timeout = timeout;
    if (handle != reinterpret_cast<libusb_device_handle*>(&theHandle)) recorded.handleWasOpened = false;

    const auto wait = [](unsigned int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // Wrapping comes before the check for the end, so a script with no reads at all still times
    // out instead of indexing an empty vector.
    if (nextRead == current.reads.size() && current.repeatReads) nextRead = 0;
    if (nextRead == current.reads.size()) {
        if (current.realTime) wait(timeout);
        return LIBUSB_ERROR_TIMEOUT;
    }
    if (current.realTime) {
        Read& next = current.reads[nextRead];
        // A delay of 250 ms read with a 100 ms timeout times out twice, leaving 150 and then 50,
        // and the third read waits 50 ms and delivers. A timeout of 0 means no limit in libusb, so
        // such a read waits out the whole delay.
        if (timeout != 0 && next.delayMs >= timeout) {
            // No answer within this read's time: the answer is still to come, for a later read.
            wait(timeout);
            next.delayMs -= timeout;
            return LIBUSB_ERROR_TIMEOUT;
        }
        wait(next.delayMs);
        if (next.result == LIBUSB_ERROR_TIMEOUT) wait(timeout);
    }
    // The position moves on only here, so a read that timed out above finds the same entry again
    // next time.
    const Read& read = current.reads[nextRead++];
    if (current.stampReads) recorded.lastReadReturned = std::chrono::steady_clock::now();
    if (read.result != 0 && read.bytes.empty()) return read.result;
    // Bytes beyond the caller's length are dropped, not kept for the next read. An empty
    // successful packet also comes this way, and sets *transferred to 0.
    const std::size_t n = read.bytes.size() < static_cast<std::size_t>(length) ? read.bytes.size()
                                                                              : static_cast<std::size_t>(length);
    std::memcpy(data, read.bytes.data(), n);
    *transferred = static_cast<int>(n);
    return read.result;
}

} // extern "C"
