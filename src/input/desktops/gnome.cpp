// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// GNOME's word on the layout in use: see gnome.h.
#include "input/desktops/gnome.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xkbcommon/xkbregistry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "common/shown_text.h"

namespace input::desktops {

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

struct State {
    Told* told = nullptr;
    GMainContext* context = nullptr;
    GSettings* settings = nullptr;
    bool showAllSettable = false; // the schema has show-all-sources
    GnomeKnows knows; // the layouts of the xkb registry and IBus's engines, as gnome-shell knows them
    bool layoutListSaid = false, componentSaid = false, componentsSaid = false;
};
// Built at the first use, after static start-up has begun (begin runs from the injector's start).
State& state() {
    static State* theState = new State; // outlives the other statics' destructors
    return *theState;
}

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
    State& c = state();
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
    State& c = state();
    c.told->tell(gnomeLayout(sourcesOf(c.settings, "sources"), sourcesOf(c.settings, "mru-sources"), c.knows));
}

void readLayouts() {
    State& c = state();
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
    if (sources) readEngines(state().knows);
    if (sources || showAll || std::strcmp(key, "mru-sources") == 0) readGnome();
}

} // namespace

bool gnomeRecognised(const Offers& offers) { return offers("gtk_shell1"); }

void gnomeBegin(Told& told) {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(schemas, kGnomeSchema, TRUE) : nullptr;
    if (!schema) return; // not GNOME's settings: nothing to follow
    const bool usable = g_settings_schema_has_key(schema, "sources") && g_settings_schema_has_key(schema, "mru-sources");
    if (usable) {
        // Its changes come through a main context of its own, which follow turns without waiting.
        State& c = state();
        c.told = &told;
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

void gnomeRead() {
    State& c = state();
    if (c.context) g_main_context_iteration(c.context, FALSE);
}

void gnomeEnd() {
    State& c = state();
    if (c.settings) g_object_unref(c.settings);
    if (c.context) {
        while (g_main_context_iteration(c.context, FALSE)) {
        }
        g_main_context_unref(c.context);
    }
    c = State{};
}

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

} // namespace input::desktops
