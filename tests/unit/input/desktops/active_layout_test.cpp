// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The desktop's word on the active layout: GNOME's settings (GSettings' memory backend with the
// input sources' schema), kwin's org.kde.keyboard (a service of the test's own on a private
// session bus) and sway's IPC (a sway of the test's own on a socket), each read at the start and
// followed when the user switches (kwin's from its owner only); and the rules by which each answer
// names the layout.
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
#include "captured_stderr.h"
#include "fake_kwin.h"
#include "fake_sway.h"
#include "private_bus.h"

namespace {

using namespace std::chrono;
using input::active_layout::Desktop;
using input::active_layout::Source;

constexpr char kDevice[] = "Quorvik virtual keyboard";

// What follow brings within `within`: the layout, or -1 when nothing came (a layout of 4294967295
// is not taken for -1).
long long followed(milliseconds within = milliseconds(2000)) {
    const auto deadline = steady_clock::now() + within;
    do {
        unsigned layout;
        if (input::active_layout::follow(layout)) return layout;
        std::this_thread::sleep_for(milliseconds(5));
    } while (steady_clock::now() < deadline);
    return -1;
}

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
input::active_layout::GnomeKnows knownEngines() {
    input::active_layout::GnomeKnows knows;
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
input::active_layout::GnomeKnows unlistedEngines() {
    input::active_layout::GnomeKnows knows = knownEngines();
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
        EXPECT_EQ(input::active_layout::gnomeLayout(c.sources, c.mru, knows), c.layout) << c.what;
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
        EXPECT_EQ(input::active_layout::gnomeLayout(c.sources, c.mru, knows), c.layout) << c.what;

    // A system whose registry has not even "us" gives gnome-shell's default no layout either.
    auto none = knows;
    none.layout = [](const std::string&) { return false; };
    EXPECT_EQ(input::active_layout::gnomeLayout({fr, hangul}, {hangul}, none), -1);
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

// KDE ----------------------------------------------------------------------------------------

class KdeLayouts : public PrivateSessionBus {
protected:
    void TearDown() override {
        input::active_layout::end();
        PrivateSessionBus::TearDown();
    }
};

TEST_F(KdeLayouts, KwinsLayoutIsAskedAtTheStartAndFollowed) {
    FakeKeyboardLayouts kwin(address_, 1);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_TRUE(input::active_layout::answered()) << "kwin's answer did not come";
    EXPECT_EQ(followed(), 1);
    kwin.switchTo({2});
    EXPECT_EQ(followed(), 2);
    kwin.switchTo({0});
    EXPECT_EQ(followed(), 0);
}

// kwin's word that the layouts were reordered is followed by a question which is in use now.
TEST_F(KdeLayouts, ANewListOfLayoutsIsAskedAbout) {
    FakeKeyboardLayouts kwin(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    kwin.reorder(1);
    EXPECT_EQ(followed(), 1) << "the layout in use after the new list";
}

// The user may switch more than once between two tokens: the next token follows the last switch.
TEST_F(KdeLayouts, SwitchesBetweenTwoBatchesAreAllTakenAtTheNext) {
    FakeKeyboardLayouts kwin(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    kwin.switchTo({1, 2}); // both with the program's connection when this returns
    unsigned layout = 0;
    EXPECT_TRUE(input::active_layout::follow(layout));
    EXPECT_EQ(layout, 2u) << "one follow took the first switch only";
}

// Any client can send the program's connection a layoutChanged of its own, by name: only the
// owner of org.kde.keyboard is followed, and the others are said once.
TEST_F(KdeLayouts, AnyoneElsesLayoutsAreIgnoredAndSaidOnce) {
    FakeKeyboardLayouts kwin(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    const std::string program = kwin.askers.last();
    BusClient other(address_);
    testing::internal::CaptureStderr();
    other.signal(program.c_str(), "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", std::uint32_t{1});
    other.signal(program.c_str(), "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", std::uint32_t{1000});
    other.signal(program.c_str(), "/Layouts", "org.kde.KeyboardLayouts", "layoutListChanged", "");
    other.signal(nullptr, "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", std::uint32_t{7}); // to everyone
    const int spoofed = followed(milliseconds(300));
    kwin.switchTo({2});
    const int switched = followed();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(spoofed, -1) << "another client's layout was taken for kwin's";
    EXPECT_EQ(switched, 2) << "kwin's own switch";
    EXPECT_EQ(said, refusedLine("org.kde.keyboard", other.uniqueName(), "layoutChanged"));
}

// Only the bus says who owns a name: another client's NameOwnerChanged that hands it
// org.kde.keyboard is ignored, and so are its layouts after it.
TEST_F(KdeLayouts, ANewOwnerNamedByAnyoneButTheBusIsIgnored) {
    FakeKeyboardLayouts kwin(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    const std::string program = kwin.askers.last();
    BusClient other(address_);
    const std::string otherName = other.uniqueName();
    testing::internal::CaptureStderr();
    other.signal(program.c_str(), "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", "sss",
                 "org.kde.keyboard", kwin.uniqueName().c_str(), otherName.c_str());
    other.signal(program.c_str(), "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", std::uint32_t{1});
    const int spoofed = followed(milliseconds(300));
    kwin.switchTo({2});
    const int switched = followed();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(spoofed, -1) << "the other client was taken for the owner";
    EXPECT_EQ(switched, 2) << "kwin's own switch";
    EXPECT_EQ(said, refusedLine("org.freedesktop.DBus", otherName, "NameOwnerChanged"));
}

// kwin restarted: the name's new owner is followed, and the old one, still on the bus, no longer.
TEST_F(KdeLayouts, ANewOwnerIsFollowedAndTheOldOneNoLonger) {
    auto first = std::make_unique<FakeKeyboardLayouts>(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    const std::string program = first->askers.last();
    const std::string old = first->uniqueName();
    testing::internal::CaptureStderr();
    first->releaseName();
    FakeKeyboardLayouts second(address_, 0);
    first->switchFor(program, 2);
    const int fromOld = followed(milliseconds(300));
    second.switchTo({1});
    const int fromNew = followed();
    second.switchFor(program, 2); // the owner's word sent to the program alone counts too
    const int fromNewByName = followed();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fromOld, -1) << "the old owner's switch was taken";
    EXPECT_EQ(fromNew, 1) << "the new owner's switch";
    EXPECT_EQ(fromNewByName, 2);
    EXPECT_EQ(said, refusedLine("org.kde.keyboard", old, "layoutChanged"));
}

TEST_F(KdeLayouts, WithoutKwinsServiceTheStartIsNotHeldUp) {
    input::active_layout::begin(Desktop::Kde, kDevice);
    const auto before = steady_clock::now();
    input::active_layout::settle(3000);
    EXPECT_LT(steady_clock::now() - before, milliseconds(1500)) << "the bus's error did not end the wait";
    EXPECT_FALSE(input::active_layout::answered());
    EXPECT_EQ(followed(milliseconds(100)), -1);
}

// sway ---------------------------------------------------------------------------------------

struct SwayCase {
    const char* what;
    const char* json;
    int layout;
};

TEST(SwayLayout, TheProgramsOwnKeyboardIsRead) {
    const SwayCase cases[] = {
        {"GET_INPUTS: ours after another keyboard",
         R"([{"identifier":"1:1:AT_keyboard","name":"AT keyboard","type":"keyboard","xkb_active_layout_index":0},
             {"identifier":"0:0:Quorvik_virtual_keyboard","name":"Quorvik virtual keyboard","type":"keyboard",
              "xkb_layout_names":["French","German"],"xkb_active_layout_index":1}])",
         1},
        {"GET_INPUTS: ours is not there yet", R"([{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":1}])", -1},
        {"GET_INPUTS: our pointer side",
         R"([{"name":"Quorvik virtual keyboard","type":"pointer"}])", -1},
        // sway lists the program's device twice, as the keyboard and as the pointer it also is.
        {"GET_INPUTS: ours as a keyboard, then as a pointer",
         R"([ { "identifier": "0:0:Quorvik_virtual_keyboard", "name": "Quorvik virtual keyboard", "vendor": 0, "product": 0,
                "type": "keyboard", "xkb_layout_names": [ "French", "German" ], "xkb_active_layout_index": 1 },
              { "identifier": "0:0:Quorvik_virtual_keyboard", "name": "Quorvik virtual keyboard", "vendor": 0, "product": 0,
                "type": "pointer", "scroll_factor": 1.0, "libinput": { "send_events": "enabled" } } ])",
         1},
        {"GET_INPUTS: ours as a pointer, then as a keyboard",
         R"([{"name":"Quorvik virtual keyboard","type":"pointer"},
             {"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":2}])",
         2},
        {"an event: ours switched",
         R"({"change":"xkb_layout","input":{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":2}})",
         2},
        {"an event: ours added", R"({"change":"added","input":{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}})", 1},
        {"an event: ours removed", R"({"change":"removed","input":{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}})", -1},
        {"an event: another keyboard switched",
         R"({"change":"xkb_layout","input":{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":1}})", -1},
        {"a name that only begins with ours",
         R"([{"name":"Quorvik virtual keyboard 2","type":"keyboard","xkb_active_layout_index":1}])", -1},
        {"an index that is no number", R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":"1"}])", -1},
        {"a negative index", R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":-1}])", -1},
        {"cut short", R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1)", -1},
        {"no JSON", "i3-ipc", -1},
        {"empty", "", -1},
    };
    for (const SwayCase& c : cases)
        EXPECT_EQ(input::active_layout::swayLayout(c.json, std::strlen(c.json), kDevice), c.layout) << c.what;
}

// sway 1.10's description of a keyboard and of a touchpad, as it writes them (json-c's spaced
// form): its fullest devices.
std::string swayKeyboard(const std::string& name, int layout) {
    return R"({ "identifier": "1:1:)" + name + R"(", "name": ")" + name +
           R"(", "vendor": 1, "product": 1, "type": "keyboard", "repeat_delay": 600, "repeat_rate": 25, )"
           R"j("xkb_layout_names": [ "French", "German", "English (US)" ], "xkb_active_layout_index": )j" +
           std::to_string(layout) + R"(, "xkb_active_layout_name": "German", "libinput": { "send_events": "enabled" } })";
}
std::string swayTouchpad(int n) {
    return R"({ "identifier": "1267:12699:ELAN0662:00_04F3:319B_Touchpad_)" + std::to_string(n) +
           R"(", "name": "ELAN0662:00 04F3:319B Touchpad", "vendor": 1267, "product": 12699, "type": "touchpad", )"
           R"("scroll_factor": 1.0, "libinput": { "send_events": "enabled", "tap": "enabled", "tap_button_map": "lrm", )"
           R"("tap_drag": "enabled", "tap_drag_lock": "disabled", "accel_speed": 0.0, "accel_profile": "adaptive", )"
           R"("natural_scroll": "disabled", "left_handed": "disabled", "click_method": "button_areas", )"
           R"("clickfinger_button_map": "lrm", "middle_emulation": "disabled", "scroll_method": "two_finger", )"
           R"("dwt": "enabled", "dwtp": "enabled", "calibration_matrix": [ 1.0, 0.0, 0.0, 0.0, 1.0, 0.0 ] } })";
}
// A GET_INPUTS answer: `touchpads` touchpads, then our keyboard on layout 1.
std::string swayAnswer(int touchpads) {
    std::string answer = "[ ";
    for (int i = 0; i < touchpads; ++i) answer += swayTouchpad(i) + ", ";
    return answer + swayKeyboard("Quorvik virtual keyboard", 1) + " ]";
}
// At least as many as the JSON values of a text: the characters that begin one, and the first.
std::size_t valuesAtMost(const std::string& json) {
    return 1 + static_cast<std::size_t>(std::count_if(json.begin(), json.end(), [](char c) {
               return c == '[' || c == '{' || c == ',' || c == ':';
           }));
}

// A message of sway's is read up to 256 KB and 8192 JSON values (about 120 of its fullest
// devices); past either it is not parsed at all (4 MB of small objects took a second and a GB).
TEST(SwayLayout, AnAnswerLongerOrFullerThanSwaysIsNotRead) {
    const std::string real = swayAnswer(100);
    ASSERT_LT(real.size(), 256u << 10);
    ASSERT_LT(valuesAtMost(real), 8192u);
    EXPECT_EQ(input::active_layout::swayLayout(real.data(), real.size(), kDevice), 1) << "100 touchpads and ours";

    // Filled with empty objects (two values each, '{' and ',') up to the values read, then one past.
    std::string full = "[ " + swayKeyboard("Quorvik virtual keyboard", 1) + " ]";
    while (valuesAtMost(full) + 2 <= 8192) full.insert(1, "{},");
    if (valuesAtMost(full) < 8192) full.insert(1, "1,");
    ASSERT_EQ(valuesAtMost(full), 8192u);
    EXPECT_EQ(input::active_layout::swayLayout(full.data(), full.size(), kDevice), 1) << "8192 values";
    full.insert(1, "1,");
    EXPECT_EQ(input::active_layout::swayLayout(full.data(), full.size(), kDevice), -1) << "8193 values";

    // Long, with few values: a name of 256 KB.
    const std::string longName = R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1,"x":")";
    for (const std::size_t length : {std::size_t(256) << 10, (std::size_t(256) << 10) + 1}) {
        std::string answer = longName + std::string(length - longName.size() - 3, 'x') + "\"}]";
        ASSERT_EQ(answer.size(), length);
        EXPECT_EQ(input::active_layout::swayLayout(answer.data(), answer.size(), kDevice), length <= (256u << 10) ? 1 : -1)
            << length << " bytes";
    }
}

std::string ourKeyboard(const char* change, int layout) {
    return std::string(R"({"change":")") + change +
           R"(","input":{"identifier":"0:0:Quorvik_virtual_keyboard","name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":)" +
           std::to_string(layout) + "}}";
}

class SwayIpc : public testing::Test {
protected:
    void SetUp() override {
        runtime_ = std::filesystem::temp_directory_path() / ("quorvik-sway-" + std::to_string(getpid()));
        std::filesystem::create_directories(runtime_);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        unsetenv("SWAYSOCK");
    }
    void TearDown() override {
        input::active_layout::end();
        unsetenv("SWAYSOCK");
        std::filesystem::remove_all(runtime_);
    }
    std::filesystem::path runtime_;
};

TEST_F(SwayIpc, OurKeyboardsLayoutIsAskedAtTheStartAndFollowed) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, R"([{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":0},
                          {"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1},
                          {"name":"Quorvik virtual keyboard","type":"pointer"}])");
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(2000);
    ASSERT_TRUE(input::active_layout::answered()) << "sway's answer did not come";
    EXPECT_EQ(followed(), 1);

    // What names no layout leaves the layout as it is.
    sway.sendEvent(R"({"change":"xkb_layout","input":{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":0}})");
    EXPECT_EQ(followed(milliseconds(200)), -1) << "another keyboard's switch was taken";
    sway.sendEvent(R"({"change":"libinput_config","input":{"name":"Quorvik virtual keyboard","type":"pointer"}})");
    EXPECT_EQ(followed(milliseconds(200)), -1) << "our pointer side's event was taken";
    sway.sendEvent(ourKeyboard("xkb_layout", 0)); // swaymsg input type:keyboard xkb_switch_layout 0
    EXPECT_EQ(followed(), 0);
    sway.sendEvent(ourKeyboard("xkb_keymap", 1));
    EXPECT_EQ(followed(), 1);
}

// A user service is not always given SWAYSOCK: the one sway socket in XDG_RUNTIME_DIR is taken,
// and our keyboard's layout comes with sway's word that it added it.
TEST_F(SwayIpc, TheSocketIsFoundWithoutSwaysockAndTheAddedKeyboardIsHeard) {
    FakeSway sway((runtime_ / "sway-ipc.1000.4242.sock").string(), "[]");
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(300);
    EXPECT_FALSE(input::active_layout::answered()) << "our keyboard is not there yet";
    sway.sendEvent(ourKeyboard("added", 1));
    EXPECT_EQ(followed(), 1);
}

// The question goes out while the device is being added: sway's first answer may not name our
// keyboard yet (sway 1.10's did not, and its event came after the start's bound), and then the
// one after the wait does.
TEST_F(SwayIpc, AnAnswerFromBeforeOurKeyboardWasAddedIsAskedAgainAfterTheWait) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, R"([{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":0}])");
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    std::this_thread::sleep_for(milliseconds(300)); // the start-up wait: the first answer waits unread
    sway.answerInputs(R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])");
    input::active_layout::settle(2000);
    ASSERT_TRUE(input::active_layout::answered()) << "not asked again";
    EXPECT_EQ(followed(), 1);
}

TEST_F(SwayIpc, ASocketThatDoesNotSpeakSwaysIpcIsLeft) {
    const std::string path = (runtime_ / "other.sock").string();
    FakeSway other(path, R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])", false);
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(300);
    EXPECT_FALSE(input::active_layout::answered());
    EXPECT_EQ(followed(milliseconds(100)), -1);
}

// A sway whose main loop is held up takes no connection, and with its backlog full a connect
// would wait for as long as that lasts: begin does not wait, settle tries again within its time,
// and then says once that the socket did not take the connection (its name shown with its control
// bytes as \xHH).
TEST_F(SwayIpc, ASocketThatTakesNoConnectionHoldsNothingUpAndIsSaidOnce) {
    const std::string path = (runtime_ / "ipc\x1b[2J.sock").string();
    auto sway = std::make_unique<FakeSway>(path, R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])",
                                           true, hours(1));
    setenv("SWAYSOCK", path.c_str(), 1);
    CapturedStderr err;
    auto begun = std::async(std::launch::async, [] { input::active_layout::begin(Desktop::Sway, kDevice); });
    const bool returned = begun.wait_for(seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "begin waits for the connection";
    if (!returned) {
        sway.reset(); // its socket closed: the connect ends
        begun.wait();
        return;
    }
    const auto before = steady_clock::now();
    input::active_layout::settle(250);
    EXPECT_LT(steady_clock::now() - before, seconds(2)) << "settle's bound is 250 ms";
    EXPECT_FALSE(input::active_layout::answered());
    EXPECT_EQ(followed(milliseconds(100)), -1);
    input::active_layout::settle(250);
    EXPECT_EQ(err.lines("quorvik: sway's IPC socket " + (runtime_ / "ipc\\x1b[2J.sock").string() +
                        " did not take the connection; sway is not asked which keyboard layout is in use."),
              1);
}

// Busy for a moment only: the connection is taken within settle's time, and the answer with it.
TEST_F(SwayIpc, ASocketThatTakesTheConnectionLateIsAskedWithinSettlesTime) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, R"([{"name":"Quorvik virtual keyboard","type":"keyboard","xkb_active_layout_index":1}])", true,
                  milliseconds(100));
    setenv("SWAYSOCK", path.c_str(), 1);
    CapturedStderr err;
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(3000);
    ASSERT_TRUE(input::active_layout::answered()) << "not connected once sway took connections again";
    EXPECT_EQ(followed(), 1);
    EXPECT_EQ(err.lines("quorvik:"), 0);
}

// SWAYSOCK may name a socket anywhere: one whose server runs as another user is not this session's
// sway, and is refused (said once). A program run as root takes any. Needs root, to be other users.
TEST_F(SwayIpc, AnotherUsersSocketIsRefusedAndSaidOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "a socket of another user is made as root";
    constexpr uid_t kOtherUser = 65533;
    constexpr uid_t kThisUser = 65534; // nobody
    // As another user for a while: the effective user, which the socket's server is known by.
    struct ActingAs {
        explicit ActingAs(uid_t user) : acting(seteuid(user) == 0) {}
        ~ActingAs() {
            if (acting) {
                EXPECT_EQ(seteuid(0), 0);
            }
        }
        bool acting;
    };
    const std::string path = (runtime_ / "ipc.sock").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    {
        ActingAs other(kOtherUser);
        ASSERT_TRUE(other.acting);
        ASSERT_EQ(listen(listener, 8), 0); // the server is who listens
    }
    setenv("SWAYSOCK", path.c_str(), 1);
    const std::string refused = "quorvik: sway's IPC socket " + path + " is another user's (user 65533); sway is not asked which "
                                "keyboard layout is in use.";
    {
        CapturedStderr err;
        ActingAs user(kThisUser);
        ASSERT_TRUE(user.acting);
        input::active_layout::begin(Desktop::Sway, kDevice);
        input::active_layout::settle(250);
        EXPECT_EQ(followed(milliseconds(50)), -1);
        input::active_layout::settle(250);
        EXPECT_EQ(err.lines(refused), 1);
        input::active_layout::end();
    }
    {
        CapturedStderr err;
        input::active_layout::begin(Desktop::Sway, kDevice); // as root
        input::active_layout::settle(50);
        EXPECT_EQ(err.lines("quorvik:"), 0) << "root refused a user's socket";
    }
    close(listener);
}

// What is longer or fuller than sway's answers is passed over (said once), and what comes after it
// is still followed: an answer of 4 MB, an event of 9000 values, an event of 300 KB that comes in
// many parts.
TEST_F(SwayIpc, MessagesLongerOrFullerThanSwaysArePassedOverAndWhatFollowsIsTaken) {
    const std::string path = (runtime_ / "ipc.sock").string();
    std::string huge = "[ ";
    while (huge.size() < (4u << 20)) huge += swayTouchpad(static_cast<int>(huge.size())) + ", ";
    huge += swayKeyboard("Quorvik virtual keyboard", 1) + " ]";
    FakeSway sway(path, huge);
    setenv("SWAYSOCK", path.c_str(), 1);
    CapturedStderr err;
    input::active_layout::begin(Desktop::Sway, kDevice);
    const auto before = steady_clock::now();
    input::active_layout::settle(250);
    EXPECT_LT(steady_clock::now() - before, seconds(2)) << "settle's bound is 250 ms";
    EXPECT_FALSE(input::active_layout::answered()) << "an answer of 4 MB was read";

    std::string full = ourKeyboard("xkb_layout", 2);
    full.insert(1, R"("more": [)" + std::string(9000 * 2, ',').replace(0, 1, "1") + "],");
    sway.sendEvent(full);
    EXPECT_EQ(followed(milliseconds(300)), -1) << "an event of " << valuesAtMost(full) << " values was read";
    std::string longer = ourKeyboard("xkb_layout", 3);
    longer.insert(1, R"("more": ")" + std::string(300 << 10, 'x') + R"(",)");
    sway.sendEvent(longer);
    EXPECT_EQ(followed(milliseconds(300)), -1) << "an event of 300 KB was read";
    sway.sendEvent(ourKeyboard("xkb_layout", 0));
    EXPECT_EQ(followed(), 0) << "what came after was not followed";
    EXPECT_EQ(err.lines("quorvik: a message from sway was passed over: it is longer than 262144 bytes or has more than 8192 JSON "
                        "values, far more than sway says of a machine's input devices."),
              1);
}

// Of the events that come together, the newest that names our keyboard's layout decides, whatever
// comes after it.
TEST_F(SwayIpc, OfTheEventsThatComeTogetherTheNewestDecides) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, "[ " + swayKeyboard("Quorvik virtual keyboard", 1) + " ]");
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 1);
    sway.flood({ourKeyboard("xkb_layout", 2), ourKeyboard("xkb_layout", 0),
                R"({"change":"xkb_layout","input":{"name":"AT keyboard","type":"keyboard","xkb_active_layout_index":2}})",
                ourKeyboard("removed", 2)},
               1);
    EXPECT_EQ(followed(), 0);
    EXPECT_EQ(followed(milliseconds(200)), -1) << "a second layout from one read";
}

// follow runs before every token: a flood of events takes it a bounded amount of work at a time,
// and the last layout told still wins. (Each follow read all that had come: a flood of three
// seconds held one up for 18.)
TEST_F(SwayIpc, AFloodOfEventsHoldsNoFollowUpAndTheLastLayoutWins) {
    const std::string path = (runtime_ / "ipc.sock").string();
    FakeSway sway(path, "[ " + swayKeyboard("Quorvik virtual keyboard", 1) + " ]");
    setenv("SWAYSOCK", path.c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(2000);
    ASSERT_TRUE(input::active_layout::answered());
    ASSERT_EQ(followed(), 1);

    // sway's events of layout switches, ours among the other keyboards', 1.5 GB of them.
    std::vector<std::string> switches;
    for (int i = 0; i < 200; ++i)
        switches.push_back(R"({ "change": "xkb_layout", "input": )" +
                           swayKeyboard(i % 4 == 0 ? "Quorvik virtual keyboard" : "AT Translated Set 2 keyboard", i % 2) + " }");
    sway.flood(switches, 20000);
    sway.sendEvent(ourKeyboard("xkb_layout", 2));
    // The processor time of this thread alone, the one that follows: whatever else the machine
    // does, it counts the work of taking the flood in.
    const auto cpuNow = [] {
        timespec now;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return milliseconds(now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    };
    const milliseconds cpuBefore = cpuNow();
    auto longest = steady_clock::duration::zero();
    long long last = -1;
    bool onlyTold = true; // only layouts that sway told
    for (const auto deadline = steady_clock::now() + seconds(60); last != 2 && steady_clock::now() < deadline;) {
        unsigned layout;
        const auto before = steady_clock::now();
        const bool told = input::active_layout::follow(layout);
        longest = std::max(longest, steady_clock::now() - before);
        if (!told) continue;
        last = layout;
        onlyTold = onlyTold && layout <= 2;
    }
    EXPECT_EQ(last, 2) << "the last layout told did not win";
    EXPECT_TRUE(onlyTold);
    EXPECT_LT(longest, milliseconds(250)) << "a follow took " << duration_cast<milliseconds>(longest).count() << " ms";
    // Reading the flood through costs a few hundred ms; parsing each of its events, many seconds.
    const milliseconds cpu = cpuNow() - cpuBefore;
    EXPECT_LT(cpu, milliseconds(4000)) << "following the flood took " << cpu.count() << " ms of the processor";
}

TEST_F(SwayIpc, WithoutSwayNothingIsFollowed) {
    setenv("SWAYSOCK", (runtime_ / "none.sock").c_str(), 1);
    input::active_layout::begin(Desktop::Sway, kDevice);
    input::active_layout::settle(300);
    EXPECT_FALSE(input::active_layout::answered());
}

} // namespace
