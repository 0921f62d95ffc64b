// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "link/calculator_link.h"

#include <libusb.h>

#include <cstdint>
#include <cstring>

#include "common/console.h"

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

// The number of bytes, from `at`, of one UTF-8 character that is neither a C1 control nor an
// overlong or a surrogate nor beyond U+10FFFF; 0 when the bytes there are no such character.
std::size_t utf8CharacterAt(const unsigned char* at, const unsigned char* end) {
    const unsigned char lead = at[0];
    std::size_t size;
    unsigned char low = 0x80, high = 0xBF; // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        if (lead == 0xC2) low = 0xA0; // U+0080..U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - at) < size || at[1] < low || at[1] > high) return 0;
    for (std::size_t i = 2; i < size; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    return size;
}

// Writes the token as the echo line shows it and returns the length: printable ASCII and UTF-8
// text as they are; C0 and C1 controls, DEL and every byte that is not part of valid UTF-8 as
// \xHH. So no token can move the cursor, retitle or clear the terminal, or start a line of its own.
std::size_t showToken(const char* token, std::size_t length, char* shown) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* at = reinterpret_cast<const unsigned char*>(token);
    const unsigned char* end = at + length;
    char* out = shown;
    while (at < end) {
        const unsigned char byte = *at;
        std::size_t size = byte >= 0x20 && byte < 0x7F ? 1 : byte >= 0x80 ? utf8CharacterAt(at, end) : 0;
        if (size == 0) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 0xF];
            size = 1;
        } else {
            std::memcpy(out, at, size);
            out += size;
        }
        at += size;
    }
    return static_cast<std::size_t>(out - shown);
}

// Prints "#Receive: <token>" as one line in one write, unless standard output cannot take it now.
void echo(const char* token, std::size_t length) {
    char line[kLongestEchoLine];
    std::memcpy(line, kEchoPrefix, kEchoPrefixLength);
    std::size_t lineLength = kEchoPrefixLength + showToken(token, length, line + kEchoPrefixLength);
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
