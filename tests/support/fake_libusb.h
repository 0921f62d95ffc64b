// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// A stand-in for the six libusb calls the calculator link makes, linked in place of libusb itself
// by the unit tests, the benchmarks and the fuzzer. They describe the devices and script what each
// bulk read returns, then check what the link asked for. A bulk read allocates nothing, so a
// benchmark may count the program's own allocations around it.
//
// Built with QUORVIK_FAKE_USB_FROM_ENVIRONMENT (the whole Windows program's test build, see
// usb_script.h), libusb_init reads the script from the file that the environment names, and the
// reads take real time, as libusb's do.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fake_usb {

struct Device {
    std::uint16_t vendor;
    std::uint16_t product;
    int descriptorResult = 0; // what libusb_get_device_descriptor returns for it
    int openResult = 0;       // what libusb_open returns for it
};

// One bulk read: its result and, when the result is 0, the bytes it delivers. A failed read
// leaves *transferred alone, unless it has bytes: those it leaves in the buffer, with their
// count in *transferred, which a caller must not take for a packet.
struct Read {
    int result;
    std::string bytes;
    unsigned int delayMs = 0; // with Script::realTime: how long the read waits for its answer
};
Read packet(std::string bytes);
Read emptyPacket();
Read failure(int result, std::string leftBehind = {});

struct Script {
    int initResult = 0;
    bool overrideCount = false; // when set, libusb_get_device_list returns `count`
    long count = 0;
    std::vector<Device> devices;
    int claimResult = 0;
    std::vector<Read> reads;    // reads beyond the end time out
    bool repeatReads = false;   // start the reads again from the top when they are used up
    bool stampReads = false;    // note when each read returns (Calls::lastReadReturned)
    // Reads take real time, as libusb's do: a read waits for a delayed answer, and one that gets no
    // answer (a LIBUSB_ERROR_TIMEOUT read, a delay of at least its timeout, or the end of the
    // reads) returns LIBUSB_ERROR_TIMEOUT only when its timeout has passed. Otherwise reads return
    // at once.
    bool realTime = false;
};

struct Calls {
    int init = 0;
    int deviceList = 0;
    int descriptors = 0;
    std::vector<int> opened;     // index of each device libusb_open was called for
    std::vector<int> claimed;    // interface numbers claimed
    int reads = 0;
    // Arguments of the last bulk read.
    unsigned char endpoint = 0;
    int length = 0;
    unsigned int timeout = 0;
    bool handleWasOpened = true; // every bulk read came with the handle libusb_open gave out
    std::chrono::steady_clock::time_point lastReadReturned; // when Script::stampReads is set
};

// Starts over with a new script and no recorded calls.
void reset(Script script);
// Replaces the reads still to come, keeping the devices; the count of reads starts again at 0.
void replaceReads(std::vector<Read> reads);
Script& script();
const Calls& calls();

// The handle libusb_open gives out.
struct libusb_device_handle_stub {};
void* openedHandle();

} // namespace fake_usb
