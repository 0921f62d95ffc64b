// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Fuzzes the way of a packet from the USB read to the input events: CalculatorLink::receive taking
// the token out of the packet and echoing it, the token table, KeyInjector::handleNextToken and the
// recording input backend. The fuzzer's input is a script of bulk reads (format below); the
// harness calls handleNextToken until the script is used up, and after every call checks:
//   - the echo lines are exactly "#Receive: <token>\n" for each non-empty packet the call read,
//     with the token cut as the link must cut it and its control bytes and broken UTF-8 shown as
//     \xHH, each line written by the time the call returns;
//   - the call returned what its last read calls for (Ok after a token with a row, Disconnected
//     after a stall, TransmitError after any other failed read) and read no further;
//   - no key and no button is left down, nothing was released that was not down, pointer events
//     come only in pointer mode, for the five pointer tokens, one each, and a handled token's
//     events end with one flush.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer, so any overrun of the packet buffer,
// the receive buffer or the echo line ends the run.
//
// Input format: a sequence of records, each beginning with a kind byte K.
//   K % 8 in 0..4  a packet. The next byte L gives its length: L (0..255) when K & 0x80 is clear,
//                  L + 1 (1..256) when it is set. Its bytes follow (fewer when the input ends).
//   K % 8 == 5     the endpoint stalls (LIBUSB_ERROR_PIPE).
//   K % 8 == 6     the read times out (LIBUSB_ERROR_TIMEOUT).
//   K % 8 == 7     the read fails with the error code in the next byte (as a signed byte; 0 stands
//                  for LIBUSB_ERROR_IO). The byte after gives a count G, and the next G bytes are
//                  left in the read buffer with *transferred = G, which the link must ignore.
// When the script is used up, every further read times out.
#include <libusb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/recording.h"
#include "keys/key_injector.h"
#include "keys/token_table.h"
#include "link/calculator_link.h"
#include "fake_libusb.h"
#include "fuzz_check.h"

namespace {

struct Read {
    int result;               // what libusb_bulk_transfer returns
    const std::uint8_t* bytes; // the packet (result 0), or what a failed read leaves behind
    int length;
};

std::vector<Read> parse(const std::uint8_t* data, std::size_t size) {
    std::vector<Read> reads;
    std::size_t at = 0;
    auto take = [&](std::size_t wanted, const std::uint8_t*& bytes) {
        const std::size_t n = wanted < size - at ? wanted : size - at;
        bytes = data + at;
        at += n;
        return static_cast<int>(n);
    };
    while (at < size) {
        const std::uint8_t kind = data[at++];
        Read read{0, data + at, 0};
        switch (kind % 8) {
        case 5:
            read.result = LIBUSB_ERROR_PIPE;
            break;
        case 6:
            read.result = LIBUSB_ERROR_TIMEOUT;
            break;
        case 7: {
            const auto code = at < size ? static_cast<std::int8_t>(data[at++]) : 0;
            read.result = code == 0 ? LIBUSB_ERROR_IO : code;
            const std::size_t left = at < size ? data[at++] : 0;
            read.length = take(left, read.bytes);
            break;
        }
        default: {
            std::size_t length = at < size ? data[at++] : 0;
            if (kind & 0x80) ++length;
            read.length = take(length, read.bytes);
            break;
        }
        }
        reads.push_back(read);
    }
    return reads;
}

std::vector<Read> script;

// Hands the script to the fake libusb; every read after the last times out.
void play(const std::vector<Read>& reads) {
    std::vector<fake_usb::Read> answers;
    for (const Read& read : reads) {
        std::string bytes(reinterpret_cast<const char*>(read.bytes), static_cast<std::size_t>(read.length));
        answers.push_back(read.result == 0 ? fake_usb::packet(std::move(bytes))
                                           : fake_usb::failure(read.result, std::move(bytes)));
    }
    fake_usb::replaceReads(std::move(answers));
}

// Reads made so far, also those past the end of the script.
std::size_t readsMade() { return static_cast<std::size_t>(fake_usb::calls().reads); }

// Standard output: a file in memory that the echo lines are written to, read after each call and
// emptied now and then.
int output = -1;
off_t outputRead = 0;

std::string newOutput() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = pread(output, chunk, sizeof chunk, outputRead)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
        outputRead += n;
    }
    if (outputRead > (1 << 20)) {
        CHECK(ftruncate(output, 0) == 0 && lseek(output, 0, SEEK_SET) == 0, "cannot empty standard output");
        outputRead = 0;
    }
    return text;
}

// How the echo line must show a token, worked out by decoding each character to its code point:
// characters of valid UTF-8 (shortest form, no surrogate, at most U+10FFFF) that are not control
// characters (U+0000..U+001F, U+007F..U+009F) as they are; every other byte as \xHH.
std::string shown(const std::string& token) {
    std::string out;
    std::size_t at = 0;
    while (at < token.size()) {
        const auto byte = static_cast<unsigned char>(token[at]);
        const std::size_t size = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        std::uint32_t code = size == 1 ? byte : size == 2 ? byte & 0x1F : size == 3 ? byte & 0x0F : byte & 0x07;
        bool valid = size != 0 && at + size <= token.size();
        for (std::size_t k = 1; valid && k < size; ++k) {
            const auto next = static_cast<unsigned char>(token[at + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= kSmallest[size] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        if (valid && !control) {
            out.append(token, at, size);
            at += size;
            continue;
        }
        const std::size_t escaped = valid ? size : 1;
        for (std::size_t k = 0; k < escaped; ++k) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(token[at + k]));
            out += hex;
        }
        at += escaped;
    }
    return out;
}

// The token the link must hand on for a packet: its bytes up to the first NUL, at most 255.
std::string tokenOf(const Read& read) {
    std::size_t length = 0;
    while (length < static_cast<std::size_t>(read.length) && read.bytes[length] != 0) ++length;
    if (length > 255) length = 255;
    return std::string(reinterpret_cast<const char*>(read.bytes), length);
}

bool isPointerToken(const std::string& token) {
    return token == "$exe" || token == "$up" || token == "$down" || token == "$left" || token == "$right";
}

// Handles tokens until the script is used up, checking every call.
void run() {
    using input::recording::Event;
    bool pointerMode = false;
    while (readsMade() < script.size()) {
        const std::size_t first = readsMade();
        input::recording::clearEvents();
        const std::size_t flushesBefore = input::recording::flushes();

        const LinkStatus status = keyInjector.handleNextToken();
        const std::size_t nextRead = readsMade();
        const fake_usb::Calls& calls = fake_usb::calls();
        CHECK(calls.endpoint == 0x82 && calls.length == 256 && calls.timeout == 2000 && calls.handleWasOpened,
              "read of endpoint %#x, %d bytes, %u ms", calls.endpoint, calls.length, calls.timeout);

        // What this call must have done, read by read.
        std::string echoes;
        int lines = 0;
        LinkStatus expected = LinkStatus::TransmitError; // the script ran out: a timeout
        std::string matched;
        for (std::size_t i = first; i < nextRead && i < script.size(); ++i) {
            const Read& read = script[i];
            const bool last = i + 1 == nextRead;
            if (read.result != 0) {
                CHECK(last, "read %zu failed, and the call read on", i);
                expected = read.result == LIBUSB_ERROR_PIPE ? LinkStatus::Disconnected : LinkStatus::TransmitError;
                break;
            }
            if (read.length == 0) {
                CHECK(!last, "the call stopped at the empty packet of read %zu", i);
                continue;
            }
            const std::string token = tokenOf(read);
            echoes += "#Receive: " + shown(token) + "\n";
            ++lines;
            const bool hasRow = findTokenRow(token.c_str()) != nullptr;
            CHECK(hasRow == last, "read %zu: token \"%s\" %s a row, yet the call %s there", i, token.c_str(),
                  hasRow ? "has" : "has no", last ? "stopped" : "went on");
            if (last) {
                expected = LinkStatus::Ok;
                matched = token;
            }
        }
        CHECK(status == expected, "handleNextToken returned %d, expected %d", static_cast<int>(status),
              static_cast<int>(expected));
        const std::string echoed = newOutput();
        CHECK(echoed == echoes, "echo lines differ: got %zu bytes, expected %zu", echoed.size(), echoes.size());
        CHECK(lines == static_cast<int>(std::count(echoed.begin(), echoed.end(), '\n')), "%d echo lines expected", lines);

        CHECK(input::recording::keysDown() == 0, "%d keys left down after \"%s\"", input::recording::keysDown(),
              matched.c_str());
        CHECK(!input::recording::buttonsDown(), "a button left down after \"%s\"", matched.c_str());
        CHECK(!input::recording::unbalanced(), "a key or button released that was not down");
        CHECK(!input::recording::overflowed(), "more events than the recording holds");

        const std::size_t count = input::recording::count();
        const Event* events = input::recording::events();
        std::size_t pointerEvents = 0;
        for (std::size_t i = 0; i < count; ++i) pointerEvents += events[i].kind == Event::Kind::Pointer;
        if (status != LinkStatus::Ok) {
            CHECK(count == 0, "%zu events sent on a failed call", count);
        } else if (matched == "$optn") {
            CHECK(count == 0, "\"$optn\" sent %zu events", count);
            pointerMode = !pointerMode;
        } else if (pointerMode && isPointerToken(matched)) {
            CHECK(count == 1 && pointerEvents == 1, "\"%s\" in pointer mode sent %zu events", matched.c_str(), count);
        } else {
            CHECK(count > 0 && pointerEvents == 0, "\"%s\" sent %zu events, %zu of them pointer events",
                  matched.c_str(), count, pointerEvents);
        }
        CHECK(keyInjector.inPointerMode() == pointerMode, "pointer mode is not what \"$optn\" made it");
        CHECK(input::recording::flushes() == flushesBefore + (status == LinkStatus::Ok ? 1 : 0),
              "%zu flushes in one call", input::recording::flushes() - flushesBefore);
        CHECK(input::recording::allFlushed(), "events after the last flush");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    output = memfd_create("standard output", 0);
    CHECK(output >= 0 && dup2(output, STDOUT_FILENO) == STDOUT_FILENO, "cannot put standard output in memory");
    fake_usb::Script calculator;
    calculator.devices = {{0x07CF, 0x6101}};
    fake_usb::reset(calculator);
    CHECK(calculatorLink.connect() == ConnectStatus::Connected, "the fake calculator did not connect");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    script = parse(data, size);
    play(script);
    input::recording::reset(/*numLockOn=*/true);
    if (keyInjector.inPointerMode()) keyInjector.togglePointerMode();
    run();
    return 0;
}
