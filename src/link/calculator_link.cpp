// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "link/calculator_link.h"

#include <libusb.h>

#include <cstdint>
#include <cstring>

#include "common/console.h"
#include "common/shown_text.h"

namespace {

constexpr std::uint16_t kCalculatorVendor = 0x07CF;
constexpr std::uint16_t kCalculatorProduct = 0x6101;
constexpr int kInterface = 0;
constexpr unsigned char kEndpointIn = 0x82;
constexpr unsigned int kReadTimeoutMs = 2000;

constexpr char kEchoPrefix[] = "#Receive: ";
constexpr std::size_t kEchoPrefixLength = sizeof kEchoPrefix - 1;
// The longest echo line: every byte of the token shown as \xHH, and the line end.
constexpr std::size_t kLongestEchoLine = kEchoPrefixLength + 4 * CalculatorLink::kLongestToken + 1;

// Prints "#Receive: <token>" as one line in one write, unless standard output cannot take it now.
void echo(const char* token, std::size_t length) {
    char line[kLongestEchoLine];
    std::memcpy(line, kEchoPrefix, kEchoPrefixLength);
    std::size_t lineLength = kEchoPrefixLength + shown_text::show(token, length, line + kEchoPrefixLength);
    line[lineLength++] = '\n';
    console::writeLineIfReady(line, lineLength);
}

} // namespace

ConnectStatus CalculatorLink::connect() {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return ConnectStatus::OtherError;

    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0) return ConnectStatus::OtherError;
    if (count == 0) return ConnectStatus::NotFound;

    // Every device is looked at, so the last calculator in the list is the one taken.
    libusb_device* candidate = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(devices[i], &descriptor) == 0 &&
            descriptor.idVendor == kCalculatorVendor && descriptor.idProduct == kCalculatorProduct)
            candidate = devices[i];
    }
    if (!candidate) return ConnectStatus::NotFound;

    switch (libusb_open(candidate, &deviceHandle)) {
    case 0:
        libusb_claim_interface(deviceHandle, kInterface);
        return ConnectStatus::Connected;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return ConnectStatus::DriverUnsupported;
    case LIBUSB_ERROR_ACCESS:
        return ConnectStatus::AccessDenied;
    default:
        return ConnectStatus::OtherError;
    }
}

LinkStatus CalculatorLink::receive(char* receiveBuffer) {
    unsigned char packet[kPacketSize];
    for (;;) {
        int transferred = 0;
        const int result =
            libusb_bulk_transfer(deviceHandle, kEndpointIn, packet, kPacketSize, &transferred, kReadTimeoutMs);
        if (result == LIBUSB_ERROR_PIPE) return LinkStatus::Disconnected;
        if (result != 0) return LinkStatus::TransmitError;
        if (transferred <= 0) continue; // an empty packet: wait for the next one
        if (transferred > kPacketSize) transferred = kPacketSize;

        // The token ends at the first NUL among the bytes this read delivered, or with them.
        const auto* nul = static_cast<const unsigned char*>(std::memchr(packet, 0, static_cast<std::size_t>(transferred)));
        std::size_t length = nul ? static_cast<std::size_t>(nul - packet) : static_cast<std::size_t>(transferred);
        if (length > kLongestToken) length = kLongestToken;

        std::memcpy(receiveBuffer, packet, length);
        receiveBuffer[length] = '\0';
        echo(receiveBuffer, length);
        return LinkStatus::Ok;
    }
}
