// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The real program typing into a real X server (a private Xvfb), with a focused test window that
// records what it receives and an outside observer (XInput2 raw events) that sees every press and
// release in the server's order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "system_test.h"

namespace e2e {
namespace {

// What each token makes the focused window receive in keyboard mode on a US layout with NumLock
// on: the characters typed, or one named key (its keysym, with the modifiers held).
struct Typed {
    const char* token;
    const char* text;  // the characters typed, or nullptr
    const char* named; // "Return", "Control+c", ...: one key press that types no character
};

const Typed kKeyboardMode[] = {
    {"0", "0", nullptr},          {"1", "1", nullptr},         {"2", "2", nullptr},
    {"3", "3", nullptr},          {"4", "4", nullptr},         {"5", "5", nullptr},
    {"6", "6", nullptr},          {"7", "7", nullptr},         {"8", "8", nullptr},
    {"9", "9", nullptr},          {".", ".", nullptr},         {"$exp", "e", nullptr},
    {"+", "+", nullptr},          {"-", "-", nullptr},         {"*", "*", nullptr},
    {"/", "/", nullptr},          {"$exe", nullptr, "Return"}, {"$del", nullptr, "BackSpace"},
    {"(", "(", nullptr},          {")", ")", nullptr},         {",", ",", nullptr},
    {"x", "x", nullptr},          {"log", "log", nullptr},     {"ln", "ln", nullptr},
    {"sin", "sin", nullptr},      {"cos", "cos", nullptr},     {"tan", "tan", nullptr},
    {"^2", "^2", nullptr},        {"^", "^", nullptr},         {"$exit", nullptr, "Escape"},
    {"$optn", "", nullptr},       {"$up", nullptr, "Up"},      {"$down", nullptr, "Down"},
    {"$left", nullptr, "Left"},   {"$right", nullptr, "Right"}, {"$f1", nullptr, "F1"},
    {"$f2", nullptr, "F2"},       {"$f3", nullptr, "F3"},      {"$f4", nullptr, "F4"},
    {"$f5", nullptr, "F5"},       {"$f6", nullptr, "F6"},      {"i", "i", nullptr},
    {"$capture", nullptr, "Print"}, {"$clip", nullptr, "Control+c"}, {"$paste", nullptr, "Control+v"},
    {"=", "=", nullptr},          {"pi", "pi", nullptr},       {"[", "[", nullptr},
    {"]", "]", nullptr},          {"{", "{", nullptr},         {"}", "}", nullptr},
    {"$return", nullptr, "Shift+Return"}, {"$insert", nullptr, "Insert"}, {"^(1/3)", "^(1/3)", nullptr},
    {"^(-1)", "^(-1)", nullptr},  {"<", "<", nullptr},         {"10^", "10^", nullptr},
    {"e^", "e^", nullptr},        {"arcsin", "arcsin", nullptr}, {"arccos", "arccos", nullptr},
    {"arctan", "arctan", nullptr}, {"^(1/2)", "^(1/2)", nullptr}, {"^(1/", "^(1/", nullptr},
    {"$quit", nullptr, "Escape"}, {"$pageup", nullptr, "Prior"}, {"$pagedown", nullptr, "Next"},
    {"A", "a", nullptr},          {"B", "b", nullptr},         {"C", "c", nullptr},
    {"D", "d", nullptr},          {"E", "e", nullptr},         {"F", "f", nullptr},
    {"G", "g", nullptr},          {"H", "h", nullptr},         {"I", "i", nullptr},
    {"K", "k", nullptr},          {"L", "l", nullptr},         {"M", "m", nullptr},
    {"N", "n", nullptr},          {"O", "o", nullptr},         {"P", "p", nullptr},
    {"Q", "q", nullptr},          {"R", "r", nullptr},         {"S", "s", nullptr},
    {"T", "t", nullptr},          {"U", "u", nullptr},         {"V", "v", nullptr},
    {"W", "w", nullptr},          {"X", "x", nullptr},         {"Y", "y", nullptr},
    {"Z", "z", nullptr},          {" ", " ", nullptr},         {"\"", "\"", nullptr},
    {"r", "r", nullptr},          {"theta", "theta", nullptr},
};

// Tokens that match no row: they are echoed and type nothing.
const char* const kUnmatched[] = {"J", "a", "Sin", "SIN", "$EXE", "sin ", "^(1", ""};

std::vector<std::string> units(const Typed& typed) {
    if (typed.named) return {std::string("<") + typed.named + ">"};
    std::vector<std::string> result;
    for (const char* c = typed.text; *c; ++c) result.emplace_back(1, *c);
    return result;
}

class OnX : public WithXServer {
protected:
    RecordedRun record(const std::vector<std::string>& recorderArguments, const std::string& script,
                       std::vector<std::string> environment = {}) {
        environment.push_back("XDG_SESSION_TYPE=x11");
        RecordedRun r = recordRun(dir, x.display(), recorderArguments, script, environment);
        EXPECT_TRUE(r.run.finished) << "the run did not end in time";
        EXPECT_TRUE(r.recorderErrors.empty()) << r.recorderErrors;
        EXPECT_TRUE(r.transcript.complete) << "the recorder did not see the end:\n" << joined(r.transcript.all);
        EXPECT_EQ(r.run.status, 1);
        EXPECT_TRUE(r.run.err.empty()) << "standard error:\n" << joined(r.run.err);
        return r;
    }

    // No key and no button is down at the end, and every raw press was released before that
    // key was pressed again.
    static void expectNothingLeftDown(const Transcript& t) {
        EXPECT_EQ(t.keysDown, "none");
        EXPECT_EQ(t.buttonsDown, "none");
        std::map<std::string, int> down;
        for (const std::string& event : t.raw) {
            const bool press = event.rfind("press ", 0) == 0;
            const std::string what = event.substr(event.find(' ') + 1);
            down[what] += press ? 1 : -1;
            EXPECT_TRUE(down[what] == 0 || down[what] == 1) << "unbalanced " << event;
        }
        for (const auto& [what, count] : down) EXPECT_EQ(count, 0) << what << " left down";
    }
};

// Every token of the vocabulary in one run (pointer mode switched on only at the very end), with
// the tokens that match nothing in between: the window receives exactly the keyboard-mode result
// of each token, in order, and the unmatched tokens type nothing.
TEST_F(OnX, AllTokensTypeTheirUsLayoutResult) {
    std::vector<std::string> sent, expected, expectedFrom;
    const std::string optn = "$optn";
    std::size_t nextUnmatched = 0;
    auto send = [&](const Typed& typed) {
        sent.push_back(typed.token);
        for (const std::string& unit : units(typed)) {
            expected.push_back(unit);
            expectedFrom.push_back(typed.token);
        }
    };
    for (std::size_t i = 0; i < std::size(kKeyboardMode); ++i) {
        if (kKeyboardMode[i].token != optn) send(kKeyboardMode[i]);
        if (i % 12 == 5 && nextUnmatched < std::size(kUnmatched)) sent.push_back(kUnmatched[nextUnmatched++]);
    }
    while (nextUnmatched < std::size(kUnmatched)) sent.push_back(kUnmatched[nextUnmatched++]);
    for (const Typed& typed : kKeyboardMode)
        if (typed.token == optn) send(typed);
    ASSERT_EQ(std::size(kKeyboardMode), 95u);
    ASSERT_EQ(sent.size(), 95u + std::size(kUnmatched));

    const RecordedRun r = record({"--numlock", "off"}, calculatorSending(sent));
    const Transcript& t = r.transcript;
    EXPECT_EQ(t.out, connectedOutput(sent, kDisconnect));

    const std::vector<std::string> received = t.typed();
    std::size_t same = 0;
    while (same < received.size() && same < expected.size() && received[same] == expected[same]) ++same;
    if (same < received.size() || same < expected.size())
        ADD_FAILURE() << "the first difference is at key press " << same << ": expected "
                      << (same < expected.size() ? "\"" + expected[same] + "\" from token \"" + expectedFrom[same] + "\""
                                                 : std::string("nothing more"))
                      << ", received " << (same < received.size() ? "\"" + received[same] + "\"" : std::string("nothing more"));
    auto spaced = [](const std::vector<std::string>& units) {
        std::string text;
        for (const std::string& unit : units) text += (text.empty() ? "" : " ") + (unit == " " ? "<space>" : unit);
        return text;
    };
    EXPECT_TRUE(received == expected) << "received: " << spaced(received) << "\nexpected: " << spaced(expected);
    EXPECT_TRUE(t.motions.empty()) << joined(t.motions);
    EXPECT_TRUE(t.buttons.empty()) << joined(t.buttons);
    EXPECT_EQ(t.numlock, "on");
    expectNothingLeftDown(t);

    // Xvfb's US keymap has Print on keycodes 107 and 218: the lowest is the one pressed.
    std::vector<std::string> printPresses;
    for (const std::string& line : t.all)
        if (line.rfind("raw press key Print ", 0) == 0) printPresses.push_back(line);
    EXPECT_EQ(printPresses, std::vector<std::string>{"raw press key Print 107"});
}

// In pointer mode the arrows move the pointer by 5 pixels and "$exe" clicks button 1, without any
// key event; every other token still types, and "$optn" switches back.
TEST_F(OnX, PointerModeMovesAndClicks) {
    const std::vector<std::string> sent = {"$optn", "$up",     "$down", "$left", "$left", "$right",
                                           "$exe",  "7",       "$return", "$optn", "$up", "$exe"};
    const RecordedRun r = record({"--numlock", "on", "--pointer", "100,100"}, calculatorSending(sent));
    const Transcript& t = r.transcript;
    EXPECT_EQ(t.ready, "ready numlock=on pointer=100,100");
    EXPECT_EQ(t.out, connectedOutput(sent, kDisconnect));
    EXPECT_EQ(t.motions, (std::vector<std::string>{"100,95", "100,100", "95,100", "90,100", "95,100"}));
    EXPECT_EQ(t.buttons, (std::vector<std::string>{"press 1 at 95,100", "release 1 at 95,100"}));
    EXPECT_EQ(t.typed(), (std::vector<std::string>{"7", "<Shift+Return>", "<Up>", "<Return>"}));
    EXPECT_EQ(t.raw, (std::vector<std::string>{
                         "press button 1", "release button 1",                                    // $exe
                         "press KP_Home", "release KP_Home",                                      // 7
                         "press Shift_L", "press Return", "release Shift_L", "release Return",    // $return
                         "press Up", "release Up",                                                // $up
                         "press Return", "release Return",                                        // $exe
                     }));
    EXPECT_EQ(t.pointer, "95,100");
    expectNothingLeftDown(t);
}

// From outside: the exact order of presses and releases of chords and runs; a chord releases its
// modifier before its key.
TEST_F(OnX, ChordsAndRunsInTheServersOrder) {
    const std::vector<std::string> sent = {"(", "$clip", "$return", "^(1/3)", "\"", "theta"};
    const RecordedRun r = record({"--numlock", "on"}, calculatorSending(sent));
    const Transcript& t = r.transcript;
    EXPECT_EQ(t.out, connectedOutput(sent, kDisconnect));
    auto tap = [](const std::string& key) { return std::vector<std::string>{"press " + key, "release " + key}; };
    auto chord = [](const std::string& modifier, const std::string& key) {
        return std::vector<std::string>{"press " + modifier, "press " + key, "release " + modifier, "release " + key};
    };
    std::vector<std::string> expected;
    for (const auto& part : std::vector<std::vector<std::string>>{
             chord("Shift_L", "9"),                                                 // (
             chord("Control_L", "c"),                                               // $clip
             chord("Shift_L", "Return"),                                            // $return
             chord("Shift_L", "6"), chord("Shift_L", "9"), tap("1"), tap("KP_Divide"), tap("3"),
             chord("Shift_L", "0"),                                                 // ^(1/3)
             chord("Shift_L", "apostrophe"),                                        // "
             tap("t"), tap("h"), tap("e"), tap("t"), tap("a"),                      // theta
         })
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(t.raw, expected);
    EXPECT_EQ(t.typed(), (std::vector<std::string>{"(", "<Control+c>", "<Shift+Return>", "^", "(", "1", "/", "3", ")",
                                                   "\"", "t", "h", "e", "t", "a"}));
    expectNothingLeftDown(t);
}

// NumLock off at start: one tap of NumLock, before the banner is printed; then it is on and the
// keypad digits type digits.
TEST_F(OnX, NumLockOffAtStartIsSwitchedOnBeforeTheBanner) {
    const RecordedRun r = record({"--numlock", "off"}, calculatorSending({"7"}));
    const Transcript& t = r.transcript;
    EXPECT_EQ(t.ready.rfind("ready numlock=off ", 0), 0u) << t.ready;
    EXPECT_EQ(t.out, connectedOutput({"7"}, kDisconnect));
    EXPECT_EQ(t.raw, (std::vector<std::string>{"press Num_Lock", "release Num_Lock", "press KP_Home", "release KP_Home"}));
    const int release = t.indexOf("raw release key Num_Lock ");
    const int bannerLine = t.indexOf("out Quorvik v0.1");
    ASSERT_GE(release, 0) << joined(t.all);
    EXPECT_LT(release, bannerLine) << joined(t.all);
    EXPECT_EQ(t.typed(), std::vector<std::string>{"7"});
    EXPECT_EQ(t.numlock, "on");
    expectNothingLeftDown(t);
}

// The NumLock tap comes at start-up, whether or not a calculator is found.
TEST_F(OnX, NumLockIsSwitchedOnEvenWithoutACalculator) {
    const RecordedRun r = record({"--numlock", "off"}, "");
    const Transcript& t = r.transcript;
    std::vector<std::string> out = banner();
    out.push_back(kNotFound);
    EXPECT_EQ(t.out, out);
    EXPECT_EQ(t.raw, (std::vector<std::string>{"press Num_Lock", "release Num_Lock"}));
    EXPECT_EQ(t.numlock, "on");
    expectNothingLeftDown(t);
}

// NumLock on at start: no key event at all but those of the tokens.
TEST_F(OnX, NumLockOnAtStartSendsNoKeyBeforeTheFirstToken) {
    const RecordedRun r = record({"--numlock", "on"}, calculatorSending({"7", "sin"}));
    const Transcript& t = r.transcript;
    EXPECT_EQ(t.out, connectedOutput({"7", "sin"}, kDisconnect));
    EXPECT_EQ(t.raw, (std::vector<std::string>{"press KP_Home", "release KP_Home", "press s", "release s", "press i",
                                               "release i", "press n", "release n"}));
    EXPECT_EQ(t.typed(), (std::vector<std::string>{"7", "s", "i", "n"}));
    EXPECT_EQ(t.numlock, "on");
    expectNothingLeftDown(t);
}

// ---- No way to type: the tokens are still shown, and one line on standard error says why ----

class WithoutInput : public ::testing::TestWithParam<const char*> {
protected:
    TempDir dir{QUORVIK_SYSTEM_TEST_TMP};
};

TEST_P(WithoutInput, TokensAreShownAndOneLineSaysWhy) {
    const std::string setting = GetParam();
    std::vector<std::string> environment = {"XDG_SESSION_TYPE=x11"};
    std::unique_ptr<XServer> server;
    if (setting == "no-xtest") {
        server = std::make_unique<XServer>(dir, std::vector<std::string>{"-extension", "XTEST"});
        ASSERT_TRUE(server->running()) << server->log();
        environment.push_back("DISPLAY=" + server->display());
    } else if (setting == "unserved-display") {
        int number = 4000;
        struct stat info;
        while (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0 ||
               stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) == 0)
            ++number;
        environment.push_back("DISPLAY=:" + std::to_string(number));
    } // "no-display": DISPLAY is not set at all

    RunOptions options;
    options.environment = environment;
    const RunResult r = runWithCalculator(dir, calculatorSending({"sin", "7"}), options);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.out, connectedOutput({"sin", "7"}, kDisconnect));
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.size(), 1u) << "standard error:\n" << joined(r.err);
    EXPECT_NE(r.err[0].find("no keyboard or pointer input can be sent"), std::string::npos) << r.err[0];
}

INSTANTIATE_TEST_SUITE_P(X, WithoutInput, ::testing::Values("no-display", "unserved-display", "no-xtest"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (*c != '-') name += *c;
                             return name;
                         });

} // namespace
} // namespace e2e
