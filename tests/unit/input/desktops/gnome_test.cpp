// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// GNOME's word on the layout in use: its settings (GSettings' memory backend with the input
// sources' schema), read at the start and followed when the user switches; and the rules by which
// gnome-shell's input sources name the layout.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/shown_text.h"
#include "input/desktops/active_layout.h"
#include "input/desktops/gnome.h"
#include "captured_stderr.h"
#include "followed_layout.h"

namespace {

using namespace std::chrono;
using input::active_layout::Desktop;
using input::desktops::Source;

constexpr char kDevice[] = "Quorvik virtual keyboard";

// GNOME --------------------------------------------------------------------------------------

struct GnomeCase {
    const char* what;
    std::vector<Source> sources;
    std::vector<Source> mru;
    int layout;
};

// What gnome-shell knows in the tables below: a few layouts of the xkb registry and these IBus
// engines (an input method with a layout of its own, one of IBus's xkb engines, one of layout
// "default").
input::desktops::GnomeKnows knownEngines() {
    input::desktops::GnomeKnows knows;
    knows.layout = [](const std::string& id) {
        for (const char* known : {"us", "fr", "de", "ru", "gr", "kr+kr104", "jp"})
            if (id == known) return true;
        return false;
    };
    knows.engines = {{"hangul", "kr+kr104"}, {"xkb:de::ger", "de"}, {"libpinyin", "default"}, {"mozc-jp", "jp"}};
    return knows;
}

// The same layouts, and IBus engines that the program cannot tell about (a component that has a
// program list them).
input::desktops::GnomeKnows unlistedEngines() {
    input::desktops::GnomeKnows knows = knownEngines();
    knows.engines.clear();
    knows.allEngines = false;
    return knows;
}

TEST(GnomeLayout, TheSourceInUseNamesItsLayoutInGnomeShellsKeymap) {
    const Source fr{"xkb", "fr"}, de{"xkb", "de"}, us{"xkb", "us"}, ru{"xkb", "ru"}, gr{"xkb", "gr"};
    const Source anthy{"ibus", "anthy"};
    const GnomeCase cases[] = {
        {"no switch yet: the first source", {fr, de}, {}, 0},
        {"switched to the second", {fr, de}, {de, fr}, 1},
        {"an IBus engine between takes no layout", {fr, anthy, de}, {de, anthy, fr}, 1},
        {"the fourth source is the first of the second keymap", {fr, de, us, ru, gr}, {ru}, 0},
        {"the fifth, the second of it", {fr, de, us, ru, gr}, {gr, fr}, 1},
        {"the third, the last of the first keymap", {fr, de, us, ru}, {us}, 2},
        {"a source removed since is passed over", {fr, de}, {ru, de}, 1},
        {"an IBus engine in use names no layout", {fr, anthy}, {anthy}, -1},
        {"a layout listed twice counts once", {fr, de, fr, us}, {us}, 2},
        {"no sources: gnome-shell's default, us", {}, {de}, 0},
    };
    const auto knows = unlistedEngines();
    for (const GnomeCase& c : cases)
        EXPECT_EQ(input::desktops::gnomeLayout(c.sources, c.mru, knows), c.layout) << c.what;
}

// gnome-shell keeps only the sources it knows, and an IBus engine stands for its own layout.
TEST(GnomeLayout, SourcesAreKeptAndPlacedAsGnomeShellKeepsAndPlacesThem) {
    const Source fr{"xkb", "fr"}, de{"xkb", "de"}, us{"xkb", "us"}, ru{"xkb", "ru"}, kr{"xkb", "kr+kr104"};
    const Source bogus{"xkb", "bogus"}, variantOfNone{"xkb", "fr+bogus"}, otherType{"other", "fr"};
    const Source hangul{"ibus", "hangul"}, germanEngine{"ibus", "xkb:de::ger"}, pinyin{"ibus", "libpinyin"};
    const Source mozc{"ibus", "mozc-jp"}, unknownEngine{"ibus", "anthy"};
    const GnomeCase cases[] = {
        {"an xkb id the registry does not know is dropped", {bogus, us, de}, {de}, 1},
        {"so is a variant it does not know, and a type of source of no kind", {variantOfNone, otherType, fr, de}, {de}, 1},
        {"a dropped source in mru is passed over", {bogus, fr, de}, {bogus, de, fr}, 1},
        {"an engine IBus knows takes its layout's place", {hangul, fr, de}, {de}, 2},
        {"and in use names that layout", {fr, hangul}, {hangul, fr}, 1},
        {"an engine IBus does not know is dropped", {unknownEngine, fr, de}, {de}, 1},
        {"in mru too: the first kept source is in use", {unknownEngine, fr, de}, {unknownEngine}, 0},
        {"an engine of layout \"default\" takes no place", {pinyin, fr, de}, {de, pinyin}, 1},
        {"and in use leaves the keymap as it was", {fr, pinyin}, {pinyin, fr}, -1},
        {"an engine and the xkb source of its layout are one layout", {hangul, fr, kr, de}, {de}, 2},
        {"an xkb engine too, wherever it comes", {de, fr, germanEngine, ru}, {ru}, 2},
        {"the one in use of the two names their layout", {de, fr, germanEngine}, {germanEngine}, 0},
        {"more than three: the fourth layout, an engine's, is the first of the second keymap",
         {fr, de, ru, mozc, us}, {mozc}, 0},
        {"and the fifth the second", {hangul, fr, de, mozc, us}, {us}, 1},
        {"none kept: gnome-shell's default, us", {bogus, unknownEngine}, {unknownEngine}, 0},
    };
    const auto knows = knownEngines();
    for (const GnomeCase& c : cases)
        EXPECT_EQ(input::desktops::gnomeLayout(c.sources, c.mru, knows), c.layout) << c.what;

    // A system whose registry has not even "us" gives gnome-shell's default no layout either.
    auto none = knows;
    none.layout = [](const std::string&) { return false; };
    EXPECT_EQ(input::desktops::gnomeLayout({fr, hangul}, {hangul}, none), -1);
}

// GNOME's settings in memory, with the input sources' schema of the tests, and IBus's components
// in a folder of the test's own (IBUS_COMPONENT_PATH), empty unless a test writes some.
class GnomeSettings : public testing::Test {
protected:
    void SetUp() override {
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GSETTINGS_SCHEMA_DIR", QUORVIK_TEST_SCHEMAS, 1);
        components_ = std::filesystem::temp_directory_path() / ("quorvik-ibus-" + std::to_string(getpid()));
        std::filesystem::remove_all(components_);
        std::filesystem::create_directories(components_);
        setenv("IBUS_COMPONENT_PATH", components_.c_str(), 1);
        settings_ = g_settings_new("org.gnome.desktop.input-sources");
    }
    void TearDown() override {
        input::active_layout::end();
        g_settings_reset(settings_, "sources");
        g_settings_reset(settings_, "mru-sources");
        g_settings_reset(settings_, "show-all-sources");
        g_object_unref(settings_);
        unsetenv("IBUS_COMPONENT_PATH");
        std::filesystem::remove_all(components_);
    }
    void set(const char* key, const std::vector<const char*>& layouts) {
        std::vector<Source> sources;
        for (const char* layout : layouts) sources.push_back({"xkb", layout});
        setSources(key, sources);
    }
    void setSources(const char* key, const std::vector<Source>& sources) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
        for (const Source& source : sources) g_variant_builder_add(&builder, "(ss)", source.type.c_str(), source.id.c_str());
        g_settings_set_value(settings_, key, g_variant_builder_end(&builder));
    }
    void component(const char* file, const std::string& xml) {
        FILE* out = std::fopen((components_ / file).c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs(xml.c_str(), out);
        std::fclose(out);
    }
    // The layout that the settings name, read at a start.
    int layoutAtTheStart() {
        input::active_layout::end();
        input::active_layout::begin(Desktop::Gnome, kDevice);
        input::active_layout::settle(500);
        return followed(milliseconds(100));
    }
    GSettings* settings_ = nullptr;
    std::filesystem::path components_;
};

// IBus's own component of ibus-hangul (Debian 12 and 13), and one of an engine without a layout.
constexpr char kHangul[] = R"(<?xml version="1.0" encoding="utf-8"?>
<component>
	<name>org.freedesktop.IBus.Hangul</name>
	<exec>/usr/libexec/ibus-engine-hangul --ibus</exec>
	<engines>
		<engine>
			<name>hangul</name>
			<language>ko</language>
			<layout>kr</layout>
			<layout_variant>kr104</layout_variant>
			<longname>Hangul</longname>
		</engine>
	</engines>
</component>
)";
constexpr char kNoLayout[] = R"(<component><name>t</name><engines>
  <engine><name>plain</name><longname>No layout named: "us", as IBus takes it</longname></engine>
</engines></component>)";
// ibus-anthy's: its engines are listed by a program, which is not run.
constexpr char kListedByProgram[] = R"(<component><name>org.freedesktop.IBus.Anthy</name>
  <engines exec="/usr/libexec/ibus-engine-anthy --xml" /></component>)";

TEST_F(GnomeSettings, TheSourceInUseIsReadAtTheStartAndFollowed) {
    set("sources", {"fr", "de"});
    set("mru-sources", {"de", "fr"});
    input::active_layout::begin(Desktop::Gnome, kDevice);
    input::active_layout::settle(500);
    ASSERT_TRUE(input::active_layout::answered());
    EXPECT_EQ(followed(), 1);

    set("mru-sources", {"fr", "de"}); // the user switches back (Super+Space)
    EXPECT_EQ(followed(), 0);
    set("sources", {"us", "fr", "de"}); // a layout added before the one in use
    EXPECT_EQ(followed(), 1);
    set("mru-sources", {"fr", "us", "de"}); // written again, the same source in use
    EXPECT_EQ(followed(milliseconds(200)), -1) << "nothing new, yet follow said so";
}

// The layouts are those of the system's xkb registry, and the engines those of IBus's components.
TEST_F(GnomeSettings, SourcesAreKnownByTheXkbRegistryAndIbussComponents) {
    component("hangul.xml", kHangul);
    component("plain.xml", kNoLayout);
    const Source hangul{"ibus", "hangul"}, plain{"ibus", "plain"}, fr{"xkb", "fr"}, de{"xkb", "de"};
    setSources("sources", {{"xkb", "no-such-layout"}, hangul, fr, de});
    setSources("mru-sources", {de});
    EXPECT_EQ(layoutAtTheStart(), 2) << "an unknown layout dropped, hangul standing for kr+kr104";

    setSources("sources", {hangul, {"xkb", "kr+kr104"}, de}); // the same layout twice
    EXPECT_EQ(followed(), 1);
    setSources("sources", {plain, fr, de}); // "plain" types on "us"
    EXPECT_EQ(followed(), 2);
    setSources("sources", {{"ibus", "not-installed"}, fr, de});
    EXPECT_EQ(followed(), 1);

    // An engine installed since is known from the next change of the sources on.
    setSources("sources", {{"ibus", "plain2"}, fr, de});
    EXPECT_EQ(followed(milliseconds(200)), -1) << "still 1: plain2 is not installed";
    std::string plain2 = kNoLayout;
    plain2.replace(plain2.find("<name>plain</name>"), 18, "<name>plain2</name><layout>ru</layout>");
    component("plain2.xml", plain2);
    setSources("sources", {{"ibus", "plain2"}, fr, de, fr});
    EXPECT_EQ(followed(), 2);
}

// An engine that may be among those a program lists takes no place, and in use names no layout:
// the program does not run IBus's programs.
TEST_F(GnomeSettings, EnginesListedByAProgramAreNotGuessed) {
    const Source anthy{"ibus", "anthy"}, fr{"xkb", "fr"}, de{"xkb", "de"};
    setSources("sources", {anthy, fr, de});
    setSources("mru-sources", {anthy, de});
    EXPECT_EQ(layoutAtTheStart(), 1) << "without ibus-anthy, anthy is dropped, and de in use";
    component("anthy.xml", kListedByProgram);
    EXPECT_EQ(layoutAtTheStart(), -1) << "with it, anthy may be in use";
    setSources("mru-sources", {de, anthy});
    EXPECT_EQ(followed(), 1);
}

// The exotic layouts of the registry (evdev.extras.xml) count when show-all-sources is on, as in
// gnome-desktop's list.
TEST_F(GnomeSettings, ExoticLayoutsCountWhenShowAllSourcesIsOn) {
    setSources("sources", {{"xkb", "apl"}, {"xkb", "fr"}});
    setSources("mru-sources", {{"xkb", "fr"}});
    EXPECT_EQ(layoutAtTheStart(), 0);
    g_settings_set_boolean(settings_, "show-all-sources", TRUE);
    EXPECT_EQ(followed(), 1);
    g_settings_set_boolean(settings_, "show-all-sources", FALSE);
    EXPECT_EQ(followed(), 0);
}

// Components that cannot be read as IBus's are refused, said once, and nothing waits on them: a
// FIFO with a component's name, a file of more than 1 MiB, ones that are no XML. An engine that
// may be in one of them ("broken") takes no place; hangul, of a component read, does. Their names
// have control bytes, which the line shows as \xHH.
TEST_F(GnomeSettings, UnreadableComponentsAreRefusedOnceAndHoldNothingUp) {
    struct Refused {
        const char* file;
        std::string content; // empty: a FIFO
        const char* why;
    };
    const Refused refused[] = {
        {"fifo\x1b[2J.xml", "", "it is not a regular file"},
        {"large\x1b[2J.xml", std::string(kHangul) + std::string((1 << 20) + 1, ' '), "it is larger than 1 MiB"},
        {"broken\x1b[2J.xml", "<component><engines><engine><name>broken</name></engines>", "it is not well-formed XML"},
        {"text\x1b[2J.xml", "not XML at all", "it is not well-formed XML"},
    };
    const Source hangul{"ibus", "hangul"}, broken{"ibus", "broken"}, fr{"xkb", "fr"}, de{"xkb", "de"};
    setSources("sources", {broken, hangul, fr, de});
    setSources("mru-sources", {de});
    component("hangul.xml", kHangul);
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    for (const Refused& r : refused) {
        const std::filesystem::path path = components_ / r.file;
        if (r.content.empty())
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            component(r.file, r.content);
        testing::internal::CaptureStderr();
        std::atomic<int> layout{-2};
        std::thread start([&] { layout = layoutAtTheStart(); });
        for (int i = 0; i < 1000 && layout == -2; ++i) std::this_thread::sleep_for(milliseconds(10));
        const bool heldUp = layout == -2;
        if (heldUp) { // the FIFO is opened to let it go
            const int fifo = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            std::this_thread::sleep_for(milliseconds(100));
            if (fifo >= 0) close(fifo);
        }
        start.join();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(heldUp) << r.why;
        EXPECT_EQ(layout, 2) << r.why;
        EXPECT_EQ(said, "quorvik: the IBus component \"" + components_.string() + "/" + shown_text::of(r.file) +
                            "\" is not read, as " + r.why + "; its input methods are taken to name no layout.\n");
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << "a control byte of a name reached the line";
        std::filesystem::remove(path);
    }

    // All of them at once, read at the start and again at a change of the sources: one line.
    for (const Refused& r : refused)
        if (r.content.empty())
            ASSERT_EQ(mkfifo((components_ / r.file).c_str(), 0600), 0);
        else
            component(r.file, r.content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(layoutAtTheStart(), 2);
    setSources("sources", {hangul, broken, fr, de});
    EXPECT_EQ(followed(milliseconds(300)), -1) << "the same layout is in use";
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(said), 1) << said;
}

// Without GNOME's schema (another desktop's system) nothing is read, and nothing aborts: GLib
// aborts a program that opens settings of a schema it does not have. In a process of its own, as
// GLib looks for schemas once per process.
TEST(GnomeWithoutItsSchema, NothingIsFollowed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("GSETTINGS_BACKEND", "memory", 1);
            unsetenv("GSETTINGS_SCHEMA_DIR");
            setenv("XDG_DATA_DIRS", "/nonexistent", 1);
            setenv("XDG_DATA_HOME", "/nonexistent", 1);
            input::active_layout::begin(Desktop::Gnome, kDevice);
            input::active_layout::settle(100);
            const bool nothing = !input::active_layout::answered() && followed(milliseconds(50)) == -1;
            input::active_layout::end();
            std::exit(nothing ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
