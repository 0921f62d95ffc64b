// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "usb_script.h"

#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "packet_text.h"

namespace fake_usb {
namespace {

[[noreturn]] void bad(const std::string& file, int line, const std::string& what) {
    std::fprintf(stderr, "fake-usb: %s:%d: %s\n", file.c_str(), line, what.c_str());
    std::exit(2);
}

// Leaves result alone when the name is unknown.
bool errorNamed(const std::string& name, int& result) {
    static const struct {
        const char* name;
        int result;
    } errors[] = {{"ACCESS", LIBUSB_ERROR_ACCESS}, {"NOT_SUPPORTED", LIBUSB_ERROR_NOT_SUPPORTED},
                  {"NO_DEVICE", LIBUSB_ERROR_NO_DEVICE}, {"BUSY", LIBUSB_ERROR_BUSY}, {"IO", LIBUSB_ERROR_IO}};
    for (const auto& error : errors)
        if (name == error.name) {
            result = error.result;
            return true;
        }
    return false;
}

} // namespace

Script scriptFromEnvironment() {
    const char* path = std::getenv("QUORVIK_FAKE_USB_SCRIPT");
    if (!path || !*path) bad("(environment)", 0, "QUORVIK_FAKE_USB_SCRIPT names no script file");
    const std::string file = path;
    std::ifstream in(file);
    if (!in) bad(file, 0, "cannot read the script");

    Script script;
    script.realTime = true;
    std::string text;
    int line = 0;
    // -1 means no delay is waiting; 0 is a delay a script may ask for.
    int pendingDelay = -1;
    while (std::getline(in, text)) {
        ++line;
        // Scripts with Windows line ends leave a '\r' here when the stream does not translate
        // them.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::size_t at = text.find_first_not_of(" \t");
        if (at == std::string::npos || text[at] == '#') continue;
        const std::size_t end = text.find_first_of(" \t", at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string rest = end == std::string::npos ? std::string() : text.substr(end);
        // A packet keeps its '#', which may stand inside a quoted string; parsePacketText finds
        // where the comment starts.
        if (word != "packet") rest = rest.substr(0, rest.find('#'));
        std::istringstream words(rest);

        if (word == "device") {
            Device device{};
            std::string ids, option;
            char tail = 0;
            unsigned vendor = 0, product = 0;
            // The extra %c catches trailing characters: "07cf:6101" converts 2 fields,
            // "07cf:6101x" converts 3 and is refused, and "07cf" alone converts 1.
            if (!(words >> ids) || std::sscanf(ids.c_str(), "%4x:%4x%c", &vendor, &product, &tail) != 2)
                bad(file, line, "device VENDOR:PRODUCT [open=ERROR] [claim=ERROR], identifiers in hex");
            device.vendor = static_cast<std::uint16_t>(vendor);
            device.product = static_cast<std::uint16_t>(product);
            while (words >> option) {
                int result = 0;
                if (option.compare(0, 5, "open=") == 0 && errorNamed(option.substr(5), result))
                    device.openResult = result;
                else if (option.compare(0, 6, "claim=") == 0 && errorNamed(option.substr(6), result))
                    script.claimResult = result;
                else
                    bad(file, line, "unknown device option " + option);
            }
            script.devices.push_back(device);
            continue;
        }
        // Every statement other than device needs a device line above it.
        if (script.devices.empty()) bad(file, line, word + " before any device line");

        Read read{0, std::string()};
        int count = 1;
        if (word == "delay") {
            if (pendingDelay >= 0) bad(file, line, "two delays in a row");
            // The delay is held until the next read statement takes it; blank lines and comments
            // may stand between.
            if (!(words >> pendingDelay) || pendingDelay < 0) bad(file, line, "delay MS");
            continue;
        } else if (word == "packet") {
            std::string error;
            if (!parsePacketText(rest, read.bytes, error)) bad(file, line, error);
            if (read.bytes.empty()) bad(file, line, "an empty packet is written: empty");
        } else if (word == "empty") {
            // A failed extraction may have set count to 0, so the default of 1 is put back.
            if (!(words >> count)) count = 1;
            if (count < 1) bad(file, line, "empty COUNT needs a positive count");
        } else if (word == "stall") {
            read.result = LIBUSB_ERROR_PIPE;
        } else if (word == "unplug") {
            read.result = LIBUSB_ERROR_NO_DEVICE;
        } else if (word == "silence") {
            // Scripted as a timeout, which in real time makes the bulk read wait out its whole
            // timeout before it returns.
            read.result = LIBUSB_ERROR_TIMEOUT;
        } else {
            bad(file, line, "unknown statement " + word);
        }
        read.delayMs = pendingDelay < 0 ? 0 : static_cast<unsigned int>(pendingDelay);
        pendingDelay = -1;
        for (int i = 0; i < count; ++i) {
            // "delay 50" and then "empty 3" gives three reads with delays of 50, 0 and 0.
            script.reads.push_back(read);
            read.delayMs = 0; // a delay holds back only the first of several empty packets
        }
    }
    // A delay needs a read after it to hold back.
    if (pendingDelay >= 0) bad(file, line, "delay at the end of the script");
    return script;
}

} // namespace fake_usb
