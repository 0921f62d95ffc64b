// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The real program typing on X servers whose layout is not US (a private Xvfb, its layout set with
// setxkbmap as a desktop sets it): the letters type the letter, the main-row digits are the main
// row (on AZERTY its unshifted characters), "=" is the key of "+" and "<" Shift on the key of ",",
// as on Windows with that layout; with two layouts the active group counts, and a layout switched
// in the middle of a run is followed by the tokens after it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "system_test.h"

// After GoogleTest: Xlib defines macros (None, Bool) that its headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "x_display_test.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;

// The tokens and what they type: a word, letters that move on AZERTY and QWERTZ, tokens of main-row
// digits, "=" and "<".
const std::vector<std::string> kTokens = {"tan", "A", "Q", "Z", "Y", "M", "^(1/3)", "10^", "=", "<"};

struct Setting {
    const char* layouts; // setxkbmap -layout
    int group;           // the group locked after it, from 0
};

const std::vector<std::string> kFrench = {"t", "a", "n", "a", "q", "z", "y", "m", "6", "9", "&", "/", "\"", "0",
                                          "&", "<agrave>", "6", "=", "?"};
const std::vector<std::string> kGerman = {"t", "a", "n", "a", "q", "z", "y", "m", "&", ")", "1", "/", "3", "=",
                                          "1", "0", "&", "+", ";"};

struct Case {
    Setting setting;
    std::vector<std::string> typed;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.setting.layouts << ", group " << c.setting.group + 1; }

class OnLayouts : public WithXDisplay {
protected:
    // Sets the layouts as a desktop does, and locks the group, as its layout switcher does.
    void use(const Setting& setting) {
        ASSERT_NO_FATAL_FAILURE(setLayouts(setting.layouts));
        lockGroup(setting.group);
    }
    void setLayouts(const char* layouts) {
        Child::Options setxkbmap;
        setxkbmap.argv = {"setxkbmap", "-display", x.display(), "-layout", layouts};
        setxkbmap.env = childEnvironment({});
        Child layout(setxkbmap);
        ASSERT_TRUE(Child::pump({&layout}, [&] { return layout.exited(); }, Clock::now() + milliseconds(20000)));
        ASSERT_EQ(layout.status(), 0) << layout.err();
    }
    void lockGroup(int group) {
        ASSERT_TRUE(XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group)));
        XSync(display, False);
        XkbStateRec state;
        ASSERT_EQ(XkbGetState(display, XkbUseCoreKbd, &state), Success);
        ASSERT_EQ(state.group, group);
    }

};

class OnALayout : public OnLayouts, public testing::WithParamInterface<Case> {};

TEST_P(OnALayout, TokensTypeWhatWindowsTypes) {
    use(GetParam().setting);
    Recorder recorder(x.display(), {"--numlock", "on"});
    ASSERT_TRUE(recorder.ready()) << recorder.errors();
    RunOptions options = onThisServer();
    options.stdoutFd = recorder.input();
    const RunResult r = runWithCalculator(dir, calculatorSending(kTokens), options);
    const Transcript t = recorder.finish();

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.empty()) << joined(r.err);
    EXPECT_EQ(t.typed(), GetParam().typed) << joined(t.all);
    EXPECT_EQ(t.keysDown, "none");
}

INSTANTIATE_TEST_SUITE_P(Layouts, OnALayout,
                         // Belgian types them as French does, but its "+" is Shift on the key of "=".
                         testing::Values(Case{{"fr", 0}, kFrench}, Case{{"be", 0}, kFrench}, Case{{"de", 0}, kGerman},
                                         Case{{"us,de", 1}, kGerman}),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.setting.layouts;
                             for (char& c : name)
                                 if (c == ',') c = '_';
                             return name + "_group" + std::to_string(info.param.setting.group + 1);
                         });

// The layout changes between two tokens of a run: from French to German (a new keymap), and from
// the first group of "us,de" to the second (the layout switcher locks the group: the keymap stays).
struct Switch {
    Setting before, after;
    std::vector<std::string> typedBefore;
};
void PrintTo(const Switch& s, std::ostream* out) { *out << s.before.layouts << " to " << s.after.layouts; }

class SwitchedInARun : public OnLayouts, public testing::WithParamInterface<Switch> {};

TEST_P(SwitchedInARun, TheTokensAfterTheSwitchFollowIt) {
    const Switch& s = GetParam();
    use(s.before);
    Recorder recorder(x.display(), {"--numlock", "on"});
    ASSERT_TRUE(recorder.ready()) << recorder.errors();
    const std::string next = dir.path() + "/layout-switched";
    std::string script = "device 1-1 07cf:6101\n";
    for (const std::string& token : kTokens) script += "  " + packetOf(token) + "\n";
    script += "  await " + next + "\n";
    for (const std::string& token : kTokens) script += "  " + packetOf(token) + "\n";
    script += "  stall\n";
    RunOptions options = onThisServer();
    options.stdoutFd = recorder.input();
    BackgroundRun program(dir, script, options);
    ASSERT_TRUE(Child::pump({program.process(), recorder.process()},
                            [&] { return access((next + ".reached").c_str(), F_OK) == 0; }, Clock::now() + milliseconds(20000)));
    if (std::string(s.after.layouts) == s.before.layouts)
        lockGroup(s.after.group);
    else
        use(s.after);
    std::ofstream(next).put('\n');
    const RunResult r = program.finish();
    const Transcript t = recorder.finish();

    EXPECT_EQ(r.status, 1);
    std::vector<std::string> expected = s.typedBefore;
    expected.insert(expected.end(), kGerman.begin(), kGerman.end());
    EXPECT_EQ(t.typed(), expected) << joined(t.all);
}

const std::vector<std::string> kUs = {"t", "a", "n", "a", "q", "z", "y", "m", "^", "(", "1", "/", "3", ")",
                                      "1", "0", "^", "=", "<"};

INSTANTIATE_TEST_SUITE_P(Layouts, SwitchedInARun,
                         testing::Values(Switch{{"fr", 0}, {"de", 0}, kFrench}, Switch{{"us,de", 0}, {"us,de", 1}, kUs}),
                         [](const testing::TestParamInfo<Switch>& info) {
                             return info.index == 0 ? std::string("FrenchToGerman") : std::string("FirstGroupToSecond");
                         });

} // namespace
} // namespace e2e
