// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include "common/status.h"

struct libusb_device_handle;

// The USB connection to the calculator (vendor 0x07CF, product 0x6101): finds and opens it, claims
// interface 0, then reads one token per packet from bulk IN endpoint 0x82.
class CalculatorLink {
public:
    // Bytes asked for per read, and so the least size of a receive buffer.
    static constexpr int kPacketSize = 256;
    // Longest token handed on; a terminating NUL follows it.
    static constexpr int kLongestToken = 255;

    constexpr CalculatorLink() = default;

    // Opens the calculator; when several are attached, the last one in libusb's list.
    // Nothing is released afterwards, on any path: the context, the device list, the open device
    // and the claimed interface stay until the process ends.
    ConnectStatus connect();

    // Blocks until the calculator sends a non-empty packet, reading past empty ones (each read
    // waits at most 2000 ms). On Ok the token and a NUL are in receiveBuffer (at least
    // kPacketSize bytes) and its echo line has been printed; on failure neither.
    LinkStatus receive(char* receiveBuffer);

    libusb_device_handle* deviceHandle = nullptr;
};

// The process-wide link, defined beside the key injector so that it is constructed first.
extern CalculatorLink calculatorLink;
