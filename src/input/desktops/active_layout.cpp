// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "input/desktops/active_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <json-c/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xkbcommon/xkbregistry.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "common/shown_text.h"
#include "input/channels/bus_owner.h"
#include "input/monotonic.h"
#include "input/channels/runtime_socket.h"

namespace input::active_layout {

namespace {

// GNOME's settings of the input sources.
constexpr char kGnomeSchema[] = "org.gnome.desktop.input-sources";
// The xkb registry lists some 600 layouts and variants (700 with the exotic ones); more is no list of
// layouts.
constexpr std::size_t kMostLayouts = 100000;
// IBus's components (a few KB each, a few dozen), where IBUS_COMPONENT_PATH does not name others.
constexpr char kIbusComponents[] = "/usr/share/ibus/component";
constexpr std::size_t kLongestComponent = 1 << 20;
constexpr std::size_t kMostComponents = 1000;

// kwin's keyboard layouts on the session bus.
constexpr char kKdeService[] = "org.kde.keyboard";
constexpr char kKdeLayouts[] = "/Layouts";
constexpr char kKdeInterface[] = "org.kde.KeyboardLayouts";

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

struct Channel {
    std::string device;
    int layout = -1;    // the last layout the desktop told
    bool fresh = false; // told since the last follow
    bool asking = false; // a question is out that settle waits for
    // GNOME
    GMainContext* context = nullptr;
    GSettings* settings = nullptr;
    bool showAllSettable = false; // the schema has show-all-sources
    GnomeKnows knows; // the layouts of the xkb registry and IBus's engines, as gnome-shell knows them
    bool layoutListSaid = false, componentSaid = false, componentsSaid = false;
    // KDE
    sd_bus* bus = nullptr;
    bus_owner::Owner* kde = nullptr; // layoutChanged and layoutListChanged, from the owner of org.kde.keyboard only
    sd_bus_slot* asked = nullptr;
    // sway
    int sway = -1;
    std::string swayPath;
    bool swayConnecting = false; // the socket did not take the connection yet
    std::string received;
    std::size_t passingOver = 0; // the bytes still to come of a message that is passed over
    bool passedOverSaid = false;
};
// Built at the first use, after static start-up has begun (begin runs from the injector's start).
Channel& channel() {
    static Channel* theChannel = new Channel; // outlives the other statics' destructors
    return *theChannel;
}

void tell(int layout) {
    Channel& c = channel();
    if (layout < 0 || layout == c.layout) return;
    c.layout = layout;
    c.fresh = true;
}

// GNOME ---------------------------------------------------------------------------------------

std::vector<Source> sourcesOf(GSettings* settings, const char* key) {
    std::vector<Source> sources;
    GVariant* value = g_settings_get_value(settings, key);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const char* type;
        const char* id;
        while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) sources.push_back({type, id});
    }
    g_variant_unref(value);
    return sources;
}

// gnome-desktop's list of layouts (GnomeXkbInfo), read as it reads it: the xkb registry's evdev
// rules, with the exotic ones when show-all-sources is on. Held by the channel's GNOME part; null
// when the registry cannot be read, and every layout is then taken as known.
using LayoutList = std::unordered_set<std::string>;

std::shared_ptr<const LayoutList> readLayoutList(bool all) {
    rxkb_context* registry = rxkb_context_new(all ? RXKB_CONTEXT_LOAD_EXOTIC_RULES : RXKB_CONTEXT_NO_FLAGS);
    if (!registry) return nullptr;
    auto list = std::make_shared<LayoutList>();
    bool read = rxkb_context_parse(registry, "evdev");
    for (rxkb_layout* layout = read ? rxkb_layout_first(registry) : nullptr; layout && read;
         layout = rxkb_layout_next(layout)) {
        const char* name = rxkb_layout_get_name(layout);
        const char* variant = rxkb_layout_get_variant(layout);
        if (!name) continue;
        list->insert(variant && *variant ? std::string(name) + "+" + variant : std::string(name));
        read = list->size() <= kMostLayouts;
    }
    rxkb_context_unref(registry);
    if (!read || list->empty()) return nullptr;
    return list;
}

// IBus's engines, read from its components as ibus-daemon reads them: the XML files in the
// folders of IBUS_COMPONENT_PATH (separated by ':'), else in /usr/share/ibus/component. An
// engine's layout is "us" when it names none.
struct ComponentReader {
    bool listedByProgram = false;
    std::vector<std::pair<std::string, std::string>> found;
    std::string name, layout, variant;
    std::string* text = nullptr; // the field of the engine whose text comes now
    int depth = 0;
};

void componentStart(GMarkupParseContext*, const char* element, const char** attributes, const char**, gpointer data,
                    GError**) {
    auto& r = *static_cast<ComponentReader*>(data);
    ++r.depth;
    r.text = nullptr;
    // <component> <engines> <engine> <name>: the depths 1 to 4.
    if (r.depth == 2 && std::strcmp(element, "engines") == 0) {
        for (const char** attribute = attributes; *attribute; ++attribute)
            if (std::strcmp(*attribute, "exec") == 0) r.listedByProgram = true;
    } else if (r.depth == 3 && std::strcmp(element, "engine") == 0) {
        r.name.clear();
        r.layout = "us";
        r.variant.clear();
    } else if (r.depth == 4) {
        if (std::strcmp(element, "name") == 0) r.text = &r.name;
        else if (std::strcmp(element, "layout") == 0) r.text = &r.layout;
        else if (std::strcmp(element, "layout_variant") == 0) r.text = &r.variant;
        if (r.text) r.text->clear();
    }
}

void componentEnd(GMarkupParseContext*, const char* element, gpointer data, GError**) {
    auto& r = *static_cast<ComponentReader*>(data);
    if (r.depth == 3 && std::strcmp(element, "engine") == 0 && !r.name.empty())
        r.found.emplace_back(r.name, r.variant.empty() ? r.layout : r.layout + "+" + r.variant);
    r.text = nullptr;
    --r.depth;
}

void componentText(GMarkupParseContext*, const char* text, gsize length, gpointer data, GError**) {
    auto& r = *static_cast<ComponentReader*>(data);
    // (IBus passes over text of white space alone, and keeps any other as it is.)
    if (r.text && std::any_of(text, text + length, [](char c) { return !g_ascii_isspace(c); })) r.text->append(text, length);
}

// A file of at most `longest` bytes, read only when it is a regular file (a FIFO would hang).
bool readSmallFile(const std::string& path, std::size_t longest, std::string& content, const char*& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat about{};
    why = "it cannot be opened";
    if (fd < 0) return false;
    bool read = false;
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
        why = "it is not a regular file";
    } else if (static_cast<unsigned long long>(about.st_size) > longest) {
        why = "it is larger than 1 MiB";
    } else {
        content.assign(static_cast<std::size_t>(about.st_size), '\0');
        std::size_t at = 0;
        ssize_t n = 1;
        while (at < content.size() && (n = ::read(fd, &content[at], content.size() - at)) > 0) at += static_cast<std::size_t>(n);
        content.resize(at);
        read = n >= 0;
        why = "it cannot be read";
    }
    close(fd);
    return read;
}

void sayOnce(bool& said, const std::string& line) {
    if (said) return;
    said = true;
    std::fprintf(stderr, "quorvik: %s\n", line.c_str());
}

void readEngines(GnomeKnows& knows) {
    Channel& c = channel();
    knows.engines.clear();
    knows.allEngines = true;
    std::vector<std::string> folders;
    const char* path = std::getenv("IBUS_COMPONENT_PATH");
    if (path) {
        for (const char* at = path; *at;) {
            const char* end = std::strchr(at, ':');
            if (!end) end = at + std::strlen(at);
            if (end > at) folders.emplace_back(at, end);
            at = *end ? end + 1 : end;
        }
    } else {
        folders.emplace_back(kIbusComponents);
    }
    std::size_t files = 0;
    for (const std::string& folder : folders) {
        DIR* listing = opendir(folder.c_str());
        if (!listing) continue;
        while (dirent* entry = readdir(listing)) {
            const std::size_t length = std::strlen(entry->d_name);
            if (length < 4 || std::strcmp(entry->d_name + length - 4, ".xml") != 0) continue;
            if (++files > kMostComponents) {
                knows.allEngines = false;
                sayOnce(c.componentsSaid, "IBus has more than " + std::to_string(kMostComponents) + " components in \"" +
                                              shown_text::of(folder.c_str()) + "\"; only the first are read, and " +
                                              "the input methods of the others are taken to name no layout.");
                break;
            }
            const std::string file = folder + "/" + entry->d_name;
            std::string content;
            const char* why = nullptr;
            ComponentReader reader;
            const GMarkupParser parser = {componentStart, componentEnd, componentText, nullptr, nullptr};
            bool read = readSmallFile(file, kLongestComponent, content, why);
            if (read) {
                GMarkupParseContext* parse = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &reader, nullptr);
                read = g_markup_parse_context_parse(parse, content.data(), static_cast<gssize>(content.size()), nullptr) &&
                       g_markup_parse_context_end_parse(parse, nullptr);
                g_markup_parse_context_free(parse);
                why = "it is not well-formed XML";
            }
            if (!read) {
                // Its engines stay unknown; as IBus may read it (one too large for the program),
                // an engine that is in none of the others is not taken as one IBus lacks.
                knows.allEngines = false;
                sayOnce(c.componentSaid, "the IBus component \"" + shown_text::of(file.c_str()) + "\" is not read, as " +
                                             why + "; its input methods are taken to name no layout.");
                continue;
            }
            if (reader.listedByProgram) knows.allEngines = false;
            for (auto& [name, layout] : reader.found) knows.engines.emplace(name, layout); // the first of a name stays
        }
        closedir(listing);
    }
}

void readGnome() {
    Channel& c = channel();
    tell(gnomeLayout(sourcesOf(c.settings, "sources"), sourcesOf(c.settings, "mru-sources"), c.knows));
}

void readLayouts() {
    Channel& c = channel();
    const bool all = c.showAllSettable && g_settings_get_boolean(c.settings, "show-all-sources");
    const std::shared_ptr<const LayoutList> list = readLayoutList(all);
    if (!list)
        sayOnce(c.layoutListSaid, "the xkb registry's list of keyboard layouts cannot be read; every layout among "
                                  "GNOME's input sources is taken as known.");
    c.knows.layout = [list](const std::string& id) { return !list || list->count(id) > 0; };
}

// The engines are read again with each change of the sources, which an input method added comes
// with; a switch of the source in use (mru-sources) reads nothing.
void gnomeChanged(GSettings*, const char* key, gpointer) {
    const bool sources = std::strcmp(key, "sources") == 0, showAll = std::strcmp(key, "show-all-sources") == 0;
    if (showAll) readLayouts();
    if (sources) readEngines(channel().knows);
    if (sources || showAll || std::strcmp(key, "mru-sources") == 0) readGnome();
}

void beginGnome() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(schemas, kGnomeSchema, TRUE) : nullptr;
    if (!schema) return; // not GNOME's settings: nothing to follow
    const bool usable = g_settings_schema_has_key(schema, "sources") && g_settings_schema_has_key(schema, "mru-sources");
    if (usable) {
        // Its changes come through a main context of its own, which follow turns without waiting.
        Channel& c = channel();
        c.context = g_main_context_new();
        g_main_context_push_thread_default(c.context);
        c.settings = g_settings_new_full(schema, nullptr, nullptr);
        g_signal_connect(c.settings, "changed", G_CALLBACK(gnomeChanged), nullptr);
        g_main_context_pop_thread_default(c.context);
        c.showAllSettable = g_settings_schema_has_key(schema, "show-all-sources");
        readLayouts();
        readEngines(c.knows);
        readGnome();
    }
    g_settings_schema_unref(schema);
}

// KDE -----------------------------------------------------------------------------------------

int kdeSaysLayout(sd_bus_message* message, void*, sd_bus_error*) {
    std::uint32_t layout;
    if (!sd_bus_message_is_method_error(message, nullptr) && sd_bus_message_read(message, "u", &layout) > 0 &&
        layout < 0x10000)
        tell(static_cast<int>(layout));
    return 0;
}

// The answer to getLayout; an error too: kwin's service is not there (not KDE, or one layout).
int kdeAnswers(sd_bus_message* reply, void* data, sd_bus_error* error) {
    channel().asking = false;
    return kdeSaysLayout(reply, data, error);
}

void askKde() {
    Channel& c = channel();
    sd_bus_message* ask = nullptr;
    c.asked = sd_bus_slot_unref(c.asked);
    if (sd_bus_message_new_method_call(c.bus, &ask, kKdeService, kKdeLayouts, kKdeInterface, "getLayout") >= 0 &&
        sd_bus_message_set_auto_start(ask, 0) >= 0)
        c.asking = sd_bus_call_async(c.bus, &c.asked, ask, kdeAnswers, nullptr, 0) >= 0;
    sd_bus_message_unref(ask);
}

// With a new list of layouts the active one is asked again.
int kdeListChanged(sd_bus_message*, void*, sd_bus_error*) {
    askKde();
    return 0;
}

void beginKde() {
    Channel& c = channel();
    if (sd_bus_open_user(&c.bus) < 0) {
        c.bus = nullptr;
        return;
    }
    // Asked without waiting: the bus sets the connection up while the device is being added.
    c.kde = bus_owner::follow(c.bus, kKdeService);
    bus_owner::matchSignal(c.kde, kKdeLayouts, kKdeInterface, "layoutChanged", kdeSaysLayout, nullptr);
    bus_owner::matchSignal(c.kde, kKdeLayouts, kKdeInterface, "layoutListChanged", kdeListChanged, nullptr);
    askKde();
}

void readKde() {
    sd_bus* bus = channel().bus;
    while (sd_bus_process(bus, nullptr) > 0) {
    }
}

// sway ----------------------------------------------------------------------------------------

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
    Channel& c = channel();
    if (c.sway >= 0) close(c.sway);
    c.sway = -1;
    c.swayConnecting = false;
    c.received.clear();
    c.passingOver = 0;
    c.asking = false;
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
    Channel& c = channel();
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
    Channel& c = channel();
    c.sway = fd;
    c.swayPath = path;
    c.swayConnecting = true;
    c.asking = true;
    connectSway();
}

// Settle's time is over and sway's socket has not taken the connection.
void giveUpSway() {
    std::fprintf(stderr,
                 "quorvik: sway's IPC socket %s did not take the connection; sway is not asked which keyboard layout is in "
                 "use.\n",
                 shown_text::of(channel().swayPath.c_str()).c_str());
    closeSway();
}

void sayPassedOver() {
    Channel& c = channel();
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
    Channel& c = channel();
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
    tell(layout);
    c.received.erase(0, at);
    c.passingOver = passingOver;
    if (answer) c.asking = false;
    if (!speaksIpc || gone) closeSway(); // not sway, or sway ended: the last layout it told stays
}

// ---------------------------------------------------------------------------------------------

// One read of what the desktop sent, without waiting; sway's parse keeps the deadline (0: none).
void read(long long deadline = 0) {
    Channel& c = channel();
    if (c.context) g_main_context_iteration(c.context, FALSE);
    if (c.bus) readKde();
    if (c.sway >= 0) readSway(deadline);
}

} // namespace

int gnomeLayout(const std::vector<Source>& sources, const std::vector<Source>& mru, const GnomeKnows& knows) {
    // The sources gnome-shell keeps, each with the layout it stands for; an engine that the
    // program cannot tell about is kept with none.
    struct Kept {
        const Source* source;
        std::string layout;
        bool told;
    };
    std::vector<Kept> kept;
    for (const Source& source : sources) {
        if (source.type == "xkb" && knows.layout(source.id)) {
            kept.push_back({&source, source.id, true});
        } else if (source.type == "ibus") {
            const auto engine = knows.engines.find(source.id);
            if (engine != knows.engines.end())
                kept.push_back({&source, engine->second, true});
            else if (!knows.allEngines)
                kept.push_back({&source, "", false});
        }
    }
    if (kept.empty()) return knows.layout("us") ? 0 : -1; // gnome-shell's default source
    const auto same = [](const Source& a, const Source& b) { return a.type == b.type && a.id == b.id; };
    const Kept* inUse = &kept.front();
    for (const Source& recent : mru) {
        const auto listed = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return same(*k.source, recent); });
        if (listed != kept.end()) {
            inUse = &*listed;
            break;
        }
    }
    if (!inUse->told) return -1;
    // Its keymaps hold each layout of the list once, in the order of the sources; a source whose
    // layout is not in the list ("default") has none, and choosing it leaves the keymap as it is.
    std::vector<std::string> layouts;
    for (const Kept& k : kept)
        if (k.told && std::find(layouts.begin(), layouts.end(), k.layout) == layouts.end() && knows.layout(k.layout))
            layouts.push_back(k.layout);
    const auto at = std::find(layouts.begin(), layouts.end(), inUse->layout);
    if (at == layouts.end()) return -1;
    return static_cast<int>(at - layouts.begin()) % 3;
}

int swayLayout(const char* json, std::size_t length, const char* deviceName) {
    if (length > kSwayLongest || swayValues(json, length, kSwayMostValues) > kSwayMostValues) return -1;
    bool late = false;
    json_object* root = parseSway(json, length, 0, late);
    const int layout = swayLayoutIn(root, deviceName);
    json_object_put(root);
    return layout;
}

void begin(Desktop desktop, const char* deviceName) {
    end();
    Channel& c = channel();
    c.device = deviceName;
    switch (desktop) {
    case Desktop::Gnome:
        beginGnome();
        break;
    case Desktop::Kde:
        beginKde();
        break;
    case Desktop::Sway:
        beginSway();
        break;
    case Desktop::Other:
        break;
    }
}

void settle(long waitMs) {
    Channel& c = channel();
    bool askedAgain = false;
    const long long deadline = nowMs() + waitMs;
    for (long long now = nowMs(); c.layout < 0 && now < deadline; now = nowMs()) {
        read(deadline);
        if (c.layout >= 0) break;
        // sway may have answered before it added the program's keyboard (the question goes out
        // while the device is being added): asked once more, now that it has.
        if (!c.asking && c.sway >= 0 && !askedAgain) {
            askedAgain = true;
            c.asking = sendSway(c.sway, kSwayGetInputs, "");
        }
        if (!c.asking) break;
        pollfd ready = {-1, POLLIN, 0};
        if (c.bus) {
            ready.fd = sd_bus_get_fd(c.bus);
            ready.events = static_cast<short>(sd_bus_get_events(c.bus));
        } else if (c.sway >= 0) {
            ready.fd = c.swayConnecting ? -1 : c.sway; // a connection not taken is tried again after a while
        } else {
            return; // nothing to wait for
        }
        poll(&ready, 1, static_cast<int>(std::min<long long>(deadline - now, c.swayConnecting ? kSwayRetryMs : 50)));
    }
    if (c.swayConnecting) giveUpSway();
}

bool follow(unsigned& layout) {
    Channel& c = channel();
    read();
    if (!c.fresh) return false;
    c.fresh = false;
    layout = static_cast<unsigned>(c.layout);
    return true;
}

bool answered() { return channel().layout >= 0; }

void end() {
    Channel& c = channel();
    if (c.settings) g_object_unref(c.settings);
    if (c.context) {
        while (g_main_context_iteration(c.context, FALSE)) {
        }
        g_main_context_unref(c.context);
    }
    bus_owner::end(c.kde);
    sd_bus_slot_unref(c.asked);
    sd_bus_close_unref(c.bus);
    closeSway();
    c = Channel{};
}

} // namespace input::active_layout
