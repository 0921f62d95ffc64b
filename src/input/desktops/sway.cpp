// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// sway's IPC: see sway.h.
#include "input/desktops/sway.h"

#include <json-c/json.h>
#include <poll.h>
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

#include "common/shown_text.h"
#include "input/channels/runtime_socket.h"
#include "input/monotonic.h"

namespace input::desktops {

namespace {

// sway's IPC: "i3-ipc", the payload's length and the message's type (native byte order), then
// the payload.
constexpr char kSwayMagic[] = "i3-ipc";
constexpr std::size_t kSwayHeader = 6 + 4 + 4;
constexpr std::uint32_t kSwaySubscribe = 2;
constexpr std::uint32_t kSwayGetInputs = 100;
constexpr std::uint32_t kSwayInputEvent = 0x80000015;
// sway describes an input device in 0.15 to 0.7 KB of JSON with 15 to 60 of the characters that
// begin a value ('[', '{', ',' and ':', see swayValues): a switch, a keyboard with its layouts'
// names, a touchpad with its libinput settings. A machine has some 10 to 40 devices (each
// interface of a USB keyboard, the power button, the lid switch count), and the program's own is
// there twice, as a keyboard and as a pointer. A message of sway's is read when it is at most
// 256 KB long and has at most 8192 such characters (the answer of some 140 touchpads); a longer or
// fuller one is passed over, and its bytes are dropped as they come. (json-c's tree costs some 750
// bytes an empty object, which is two such characters: 8192 of them take 3 MB and a millisecond or
// two to parse.)
constexpr std::uint32_t kSwayLongest = 256u << 10;
constexpr std::size_t kSwayMostValues = 8192;
// One read, before every token, takes in at most the bytes and the values of two of the longest
// messages, so that a sway that keeps sending cannot hold the typing up; a message is parsed a
// piece at a time, the clock read between pieces where the read has a deadline (settle's).
constexpr std::size_t kSwayReadMost = 2 * kSwayLongest;
constexpr std::size_t kSwayParseMost = 2 * kSwayMostValues;
constexpr std::size_t kSwayPiece = 16384;
// How often settle tries again a connection that sway's socket did not take.
constexpr long kSwayRetryMs = 10;

struct State {
    Told* told = nullptr;
    std::string device;
    int sway = -1;
    std::string swayPath;
    bool swayConnecting = false; // the socket did not take the connection yet
    std::string received;
    std::size_t passingOver = 0; // the bytes still to come of a message that is passed over
    bool passedOverSaid = false;
};
// Built at the first use, after static start-up has begun (begin runs from the injector's start).
State& state() {
    static State* theState = new State; // outlives the other statics' destructors
    return *theState;
}

// $SWAYSOCK, else the only sway socket in XDG_RUNTIME_DIR (a user service may not be given
// SWAYSOCK).
bool swaySocket(std::string& path) {
    const char* named = std::getenv("SWAYSOCK");
    if (named && *named) {
        path = named;
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    char name[256];
    if (!runtime || !*runtime || !onlySocket(runtime, "sway-ipc.", ".sock", name, sizeof name)) return false;
    path = std::string(runtime) + "/" + name;
    return true;
}

bool sendSway(int fd, std::uint32_t type, const char* payload) {
    std::string message(kSwayMagic, 6);
    const auto length = static_cast<std::uint32_t>(std::strlen(payload));
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message += payload;
    return send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

void closeSway() {
    State& c = state();
    if (c.sway >= 0) close(c.sway);
    c.sway = -1;
    c.swayConnecting = false;
    c.received.clear();
    c.passingOver = 0;
    if (c.told) c.told->asking = false;
}

// The socket's server runs as this user, or as root: another user's socket (SWAYSOCK may name one
// anywhere) is not the sway of this session. A program run as root takes any: whoever ran it so
// chose its environment, and root may open any socket anyway.
bool swayIsOurs(int fd, unsigned& owner) {
    ucred server{};
    socklen_t size = sizeof server;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &size) != 0) return false;
    owner = server.uid;
    return server.uid == geteuid() || server.uid == 0 || geteuid() == 0;
}

// Tries the connection once, without waiting (sway's socket takes no more connections while its
// backlog is full: its main loop is held up), and asks once it is taken.
void connectSway() {
    State& c = state();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, c.swayPath.c_str(), c.swayPath.size() + 1);
    if (connect(c.sway, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EAGAIN && errno != EINTR) closeSway(); // no sway there
        return;
    }
    c.swayConnecting = false;
    unsigned owner = 0;
    if (!swayIsOurs(c.sway, owner)) {
        std::fprintf(stderr,
                     "quorvik: sway's IPC socket %s is another user's (user %u); sway is not asked which keyboard layout is "
                     "in use.\n",
                     shown_text::of(c.swayPath.c_str()).c_str(), owner);
        return closeSway();
    }
    if (!sendSway(c.sway, kSwaySubscribe, "[\"input\"]") || !sendSway(c.sway, kSwayGetInputs, "")) closeSway();
}

// Connects without waiting: settle tries again within its time where the socket does not take the
// connection at once.
void beginSway() {
    std::string path;
    if (!swaySocket(path) || path.size() >= sizeof sockaddr_un::sun_path) return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    State& c = state();
    c.sway = fd;
    c.swayPath = path;
    c.swayConnecting = true;
    c.told->asking = true;
    connectSway();
}

// Settle's time is over and sway's socket has not taken the connection.
void giveUpSway() {
    std::fprintf(stderr,
                 "quorvik: sway's IPC socket %s did not take the connection; sway is not asked which keyboard layout is in "
                 "use.\n",
                 shown_text::of(state().swayPath.c_str()).c_str());
    closeSway();
}

void sayPassedOver() {
    State& c = state();
    if (c.passedOverSaid) return;
    c.passedOverSaid = true;
    std::fprintf(stderr,
                 "quorvik: a message from sway was passed over: it is longer than %u bytes or has more than %zu JSON values, far "
                 "more than sway says of a machine's input devices.\n",
                 kSwayLongest, kSwayMostValues);
}

// At least as many as the JSON values of json[0, length), counted without parsing it: every value
// but the first comes after a '[', a ',' or a ':', and an object's keys after a '{' or a ','. The
// characters are counted wherever they are, in strings too, up to most + 1.
std::size_t swayValues(const char* json, std::size_t length, std::size_t most) {
    std::size_t values = 1;
    for (std::size_t i = 0; i < length && values <= most; ++i)
        values += json[i] == '[' || json[i] == '{' || json[i] == ',' || json[i] == ':';
    return values;
}

// False when json[0, length) cannot name the device: its name is not there as it is. sway writes
// names as json-c does, which writes a name that has no quote, backslash, slash or control
// character as it is; a name with one of them is looked for by parsing.
bool mayName(const char* json, std::size_t length, const std::string& deviceName) {
    const bool plain = std::none_of(deviceName.begin(), deviceName.end(), [](char c) {
        return c == '"' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    return !plain || deviceName.empty() || memmem(json, length, deviceName.data(), deviceName.size()) != nullptr;
}

// sway's JSON, parsed a piece at a time; nullptr when it cannot be read, or when the clock passed
// the deadline (0: none) before its end, which sets late.
json_object* parseSway(const char* json, std::size_t length, long long deadline, bool& late) {
    json_tokener* tokener = json_tokener_new();
    if (!tokener) return nullptr;
    json_object* root = nullptr;
    for (std::size_t at = 0; at < length;) {
        const std::size_t piece = std::min(kSwayPiece, length - at);
        root = json_tokener_parse_ex(tokener, json + at, static_cast<int>(piece));
        at += piece;
        if (root || json_tokener_get_error(tokener) != json_tokener_continue) break;
        if (deadline > 0 && at < length && nowMs() >= deadline) {
            late = true;
            break;
        }
    }
    json_tokener_free(tokener);
    return root;
}

// The xkb_active_layout_index of the keyboard named deviceName in sway's JSON (see swayLayout).
int swayLayoutIn(json_object* root, const char* deviceName) {
    const auto text = [](json_object* object, const char* key) -> const char* {
        json_object* value;
        if (!json_object_object_get_ex(object, key, &value) || !json_object_is_type(value, json_type_string)) return nullptr;
        return json_object_get_string(value);
    };
    const auto layoutOf = [&](json_object* device) {
        json_object* index;
        const char* name = text(device, "name");
        const char* type = text(device, "type");
        if (!json_object_is_type(device, json_type_object) || !name || std::strcmp(name, deviceName) != 0 ||
            (type && std::strcmp(type, "keyboard") != 0) ||
            !json_object_object_get_ex(device, "xkb_active_layout_index", &index) || !json_object_is_type(index, json_type_int))
            return -1;
        const int layout = json_object_get_int(index);
        return layout >= 0 && layout < 0x10000 ? layout : -1;
    };
    int layout = -1;
    if (json_object_is_type(root, json_type_array)) {
        for (std::size_t i = 0; i < json_object_array_length(root); ++i)
            layout = std::max(layout, layoutOf(json_object_array_get_idx(root, i)));
    } else if (json_object_is_type(root, json_type_object)) {
        json_object* device;
        const char* change = text(root, "change");
        if (json_object_object_get_ex(root, "input", &device) && !(change && std::strcmp(change, "removed") == 0))
            layout = layoutOf(device);
    }
    return layout;
}

// Where a message that may name the device's layout (a GET_INPUTS answer, an input event) is in
// the received bytes.
struct SwayMessage {
    std::size_t at;
    std::uint32_t length;
};

// Takes in what sway sent, without waiting, a bounded amount at a time (see kSwayReadMost). Of the
// messages that came, the newest that names the device's layout decides: the ones before it are
// not parsed. A read that reaches the deadline (0: none) in the middle of a message takes nothing
// in: the next read, settle's or follow's, reads it all again.
void readSway(long long deadline) {
    State& c = state();
    if (c.swayConnecting) connectSway();
    if (c.sway < 0 || c.swayConnecting) return;
    char chunk[16384];
    ssize_t n = 0;
    for (std::size_t taken = 0; taken < kSwayReadMost && (n = recv(c.sway, chunk, sizeof chunk, 0)) > 0;) {
        c.received.append(chunk, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
    }
    const bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);

    std::vector<SwayMessage> messages; // oldest first
    std::size_t at = 0;
    std::size_t passingOver = c.passingOver;
    bool answer = false;
    bool speaksIpc = true;
    for (;;) {
        const std::size_t dropped = std::min(passingOver, c.received.size() - at);
        at += dropped;
        passingOver -= dropped;
        if (passingOver > 0 || c.received.size() - at < kSwayHeader) break;
        std::uint32_t length;
        std::uint32_t type;
        std::memcpy(&length, c.received.data() + at + 6, 4);
        std::memcpy(&type, c.received.data() + at + 10, 4);
        if (c.received.compare(at, 6, kSwayMagic) != 0) {
            speaksIpc = false;
            break;
        }
        if (length > kSwayLongest) {
            sayPassedOver();
            answer = answer || type == kSwayGetInputs;
            passingOver = length;
            at += kSwayHeader;
            continue;
        }
        if (c.received.size() - at - kSwayHeader < length) break;
        answer = answer || type == kSwayGetInputs;
        if (type == kSwayGetInputs || type == kSwayInputEvent) messages.push_back({at + kSwayHeader, length});
        at += kSwayHeader + length;
    }

    int layout = -1;
    bool late = false;
    std::size_t parsed = 0;
    for (std::size_t i = messages.size(); i-- > 0 && layout < 0 && !late;) {
        const char* json = c.received.data() + messages[i].at;
        const std::size_t length = messages[i].length;
        if (!mayName(json, length, c.device)) continue;
        const std::size_t values = swayValues(json, length, kSwayMostValues);
        if (values > kSwayMostValues) {
            sayPassedOver();
            continue;
        }
        parsed += values;
        if (parsed > kSwayParseMost) break; // the older ones are passed over: the read's work is done
        json_object* root = parseSway(json, length, gone ? 0 : deadline, late);
        layout = swayLayoutIn(root, c.device.c_str());
        json_object_put(root);
    }
    if (late) return;
    c.told->tell(layout);
    c.received.erase(0, at);
    c.passingOver = passingOver;
    if (answer) c.told->asking = false;
    if (!speaksIpc || gone) closeSway(); // not sway, or sway ended: the last layout it told stays
}

} // namespace

void swayBegin(Told& told, const char* deviceName) {
    State& c = state();
    c.told = &told;
    c.device = deviceName;
    beginSway();
}

void swayRead(long long deadline) {
    if (state().sway >= 0) readSway(deadline);
}

bool swayAskAgain() {
    const State& c = state();
    return c.sway >= 0 && sendSway(c.sway, kSwayGetInputs, "");
}

bool swayWaiting(Waiting& waiting) {
    const State& c = state();
    if (c.sway < 0) return false;
    // A connection not taken is tried again after a while.
    waiting = c.swayConnecting ? Waiting{-1, POLLIN, kSwayRetryMs} : Waiting{c.sway, POLLIN, 50};
    return true;
}

void swaySettled() {
    if (state().swayConnecting) giveUpSway();
}

void swayEnd() {
    closeSway();
    state() = State{};
}

int swayLayout(const char* json, std::size_t length, const char* deviceName) {
    if (length > kSwayLongest || swayValues(json, length, kSwayMostValues) > kSwayMostValues) return -1;
    bool late = false;
    json_object* root = parseSway(json, length, 0, late);
    const int layout = swayLayoutIn(root, deviceName);
    json_object_put(root);
    return layout;
}

} // namespace input::desktops
