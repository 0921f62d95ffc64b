// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Fuzzes sway's IPC as the program takes it (input/desktops/active_layout.cpp): what comes on sway's
// socket, cut into messages and read by follow, and swayLayout on each message's JSON. The harness
// is sway: it listens on a socket of its own (SWAYSOCK), takes the connection that begin makes,
// writes the input's stream to it in two parts with a follow after each, and checks:
//   - swayLayout of every message, and of the whole stream as JSON, is -1 or 0..0xFFFF;
//   - follow told only layouts that some message of the stream names (a GET_INPUTS answer or an
//     input event whose JSON names the program's keyboard, as sway writes the name, with a layout);
//   - for a stream of at most 16000 bytes, which cannot hold more JSON values than one read parses,
//     the last layout told is that of the last such message, before the first bytes that are not
//     sway's framing or a message that does not end in the stream; none when there is none.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer.
//
// Input format: byte 0 says where the stream is cut into its two parts (at byte 0 / 255 of it);
// byte 1's lowest bit that sway closes the connection after the stream; the rest is the stream:
// messages of "i3-ipc", the payload's length and the message's type (32 bits each, in the
// machine's byte order), then the payload.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/desktops/active_layout.h"
#include "input/desktops/sway.h"
#include "fuzz_check.h"

namespace {

// The harness's own lines; the program's go nowhere (see LLVMFuzzerInitialize).
FILE* report = nullptr;

constexpr char kDevice[] = "Quorvik virtual keyboard";
constexpr std::size_t kHeader = 14;
constexpr std::uint32_t kGetInputs = 100;
constexpr std::uint32_t kInputEvent = 0x80000015;
// No stream this long holds more JSON values than one read parses (two messages of 8192).
constexpr std::size_t kWhollyChecked = 16000;

std::string directory;
std::string path;
int listener = -1;

void removeSocket() {
    unlink(path.c_str());
    rmdir(directory.c_str());
}

// What the stream's messages say, read as sway frames them.
struct Said {
    std::vector<long long> layouts; // of the messages that name the program's keyboard with a layout
};

Said whatIsSaid(const std::uint8_t* stream, std::size_t length) {
    Said said;
    for (std::size_t at = 0; length - at >= kHeader;) {
        if (std::memcmp(stream + at, "i3-ipc", 6) != 0) break;
        std::uint32_t size;
        std::uint32_t type;
        std::memcpy(&size, stream + at + 6, 4);
        std::memcpy(&type, stream + at + 10, 4);
        if (size > length - at - kHeader) break;
        const char* json = reinterpret_cast<const char*>(stream + at + kHeader);
        const int layout = input::desktops::swayLayout(json, size, kDevice);
        CHECK(layout >= -1 && layout < 0x10000, "swayLayout gave %d", layout);
        // sway writes the name as it is (json-c escapes none of its characters).
        const bool named = std::search(json, json + size, kDevice, kDevice + std::strlen(kDevice)) != json + size;
        if ((type == kGetInputs || type == kInputEvent) && layout >= 0 && named) said.layouts.push_back(layout);
        at += kHeader + size;
    }
    return said;
}

// Writes to the program's connection, which it closes once it has read what is not sway's.
void sendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return;
        CHECK(n > 0, "the harness could not write to the program's connection");
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The program says what it refuses on standard error, once a connection; a stream that is
    // refused would fill the fuzzer's log with it. glibc's stderr is a variable the program's lines
    // go through; libFuzzer keeps its own copy, and the sanitizers write to the descriptor.
    report = stderr;
    stderr = std::fopen("/dev/null", "w");
    CHECK(stderr != nullptr, "cannot open /dev/null");

    char name[] = "/tmp/quorvik-fuzz-sway-XXXXXX";
    CHECK(mkdtemp(name) != nullptr, "cannot make a directory for the socket");
    directory = name;
    path = directory + "/sway-ipc.sock";
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    CHECK(listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(listener, 4) == 0,
          "cannot listen on %s", path.c_str());
    std::atexit(removeSocket);
    setenv("SWAYSOCK", path.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t* stream = data + 2;
    const std::size_t length = size - 2;
    const std::size_t cut = length * data[0] / 255;
    const bool closes = (data[1] & 1) != 0;

    const Said said = whatIsSaid(stream, length);
    const int whole = input::desktops::swayLayout(reinterpret_cast<const char*>(stream), length, kDevice);
    CHECK(whole >= -1 && whole < 0x10000, "swayLayout of the stream gave %d", whole);

    input::active_layout::begin(input::active_layout::Desktop::Sway, kDevice);
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    CHECK(peer >= 0, "begin did not connect");
    long long told = -1;
    const auto follow = [&] {
        unsigned layout;
        if (!input::active_layout::follow(layout)) return;
        told = layout;
        CHECK(std::find(said.layouts.begin(), said.layouts.end(), told) != said.layouts.end(),
              "follow told layout %lld, which no message named", told);
    };
    sendAll(peer, stream, cut);
    follow();
    sendAll(peer, stream + cut, length - cut);
    if (closes) shutdown(peer, SHUT_WR);
    follow();
    if (length <= kWhollyChecked) {
        const long long last = said.layouts.empty() ? -1 : said.layouts.back();
        CHECK(told == last, "the last layout told is %lld, the last named %lld", told, last);
        CHECK(input::active_layout::answered() == (last >= 0), "answered() is %d", input::active_layout::answered());
    }
    input::active_layout::end();
    close(peer);
    return 0;
}
