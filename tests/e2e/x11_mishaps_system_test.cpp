// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The real program on a real X server (a private Xvfb) when things go wrong around it: it is
// interrupted, stopped or killed in the middle of typing; it starts with standard output or
// standard error closed; its reader stops reading; the X server goes away; the keymap changes
// while it runs; its last tokens move and click the pointer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "system_test.h"

// After GoogleTest: Xlib defines macros (None, Bool) that its headers use as names.
#include <X11/Xlib.h>

#include "x_display_test.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;

int countLines(const std::string& text, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines(text)) n += l == line;
    return n;
}

class Mishaps : public WithXDisplay {
protected:
    // The keys and buttons the server holds down, as one text ("" when none), once it has
    // caught up with every client: it may take a moment to read what a client that has just died
    // had sent, so this asks again for up to a second while something is down.
    std::string heldInTheServer() {
        std::string held;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char keys[32];
            XSync(display, False);
            XQueryKeymap(display, keys);
            held.clear();
            for (int keycode = 8; keycode < 256; ++keycode) {
                if (!(keys[keycode / 8] & (1 << (keycode % 8)))) continue;
                const char* name = XKeysymToString(keysymOf(keycode));
                held += std::string(held.empty() ? "" : " ") + (name ? name : std::to_string(keycode));
            }
            Window root, child;
            int rootX, rootY, winX, winY;
            unsigned int mask = 0;
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
            for (int button = 1; button <= 5; ++button)
                if (mask & (Button1Mask << (button - 1))) held += " button" + std::to_string(button);
            if (held.empty()) return held;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return held;
    }

    KeySym keysymOf(int keycode) {
        int perKeycode = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &perKeycode);
        const KeySym sym = syms && perKeycode > 0 ? syms[0] : NoSymbol;
        if (syms) XFree(syms);
        return sym;
    }

};

// ---- Interrupted in the middle of a flood of chords ----

// A flood of Shift and Ctrl chords and digits.
std::string chordFlood() {
    std::string script = "device 1-1 07cf:6101\n";
    for (int i = 0; i < 1500; ++i) script += "  " + packetOf(i % 3 == 2 ? "$clip" : i % 3 == 1 ? "7" : "^(1/3)") + "\n";
    return script + "  stall\n";
}

// Waits until the program has echoed n tokens.
bool echoed(BackgroundRun& program, int n) {
    const std::string echo = "#Receive: ";
    return program.waitFor(
        [&] {
            int count = 0;
            for (std::size_t at = 0; (at = program.out().find(echo, at)) != std::string::npos; at += echo.size()) ++count;
            return count >= n;
        },
        milliseconds(20000));
}

bool stateIs(pid_t pid, char state) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == state;
}

struct Interruption {
    const char* name;
    int signal;
};

void PrintTo(const Interruption& interruption, std::ostream* os) { *os << interruption.name; }

class InterruptedWhileTyping : public Mishaps, public ::testing::WithParamInterface<Interruption> {};

// The flood, ended by Ctrl+C or a SIGTERM at a random moment, many times: every time, nothing is
// left held in the server, so no key repeats into the focused window and the user's own Shift or
// Ctrl is not stuck.
TEST_P(InterruptedWhileTyping, LeavesNoKeyHeld) {
    const std::string script = chordFlood();
    std::mt19937 random(std::random_device{}());
    for (int run = 0; run < 12 && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        BackgroundRun program(dir, script, onThisServer());
        ASSERT_TRUE(echoed(program, std::uniform_int_distribution<int>(3, 300)(random))) << "the program did not type";
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
        const pid_t pid = program.programPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, GetParam().signal), 0);
        const RunResult r = program.finish();
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(heldInTheServer(), "") << "held after the program ended";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWhileTyping,
                         ::testing::Values(Interruption{"Interrupt", SIGINT}, Interruption{"Terminate", SIGTERM}),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return info.param.name; });

// Ctrl+Z at random moments of the flood, 150 times in one run: while the program is stopped,
// nothing is held; then it goes on.
TEST_F(Mishaps, StoppedWhileTypingLeavesNoKeyHeld) {
    std::mt19937 random(std::random_device{}());
    BackgroundRun program(dir, chordFlood(), onThisServer());
    ASSERT_TRUE(echoed(program, 3)) << "the program did not type";
    const pid_t pid = program.programPid();
    ASSERT_GT(pid, 0);
    for (int stop = 0; stop < 150 && !HasFailure(); ++stop) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        ASSERT_EQ(kill(pid, SIGTSTP), 0);
        ASSERT_TRUE(program.waitFor([pid] { return stateIs(pid, 'T'); }, milliseconds(5000))) << "the program did not stop";
        EXPECT_EQ(heldInTheServer(), "") << "held while the program is stopped (stop " << stop + 1 << ")";
        ASSERT_EQ(kill(pid, SIGCONT), 0);
    }
    kill(pid, SIGKILL);
    program.finish();
}

// ---- Closed standard descriptors ----

// `quorvik 1>&-`: the run behaves as with its output sent to /dev/null: it types every token and
// ends, where once its lines went into the X connection and it hung.
TEST_F(Mishaps, ClosedStandardOutputTypesEverythingAndEnds) {
    Recorder recorder(x.display(), {"--numlock", "on"});
    ASSERT_TRUE(recorder.ready()) << recorder.errors();
    RunOptions options = onThisServer();
    options.closedFds = {1};
    const RunResult r = runWithCalculator(dir, calculatorSending({"sin", "7", "(", "$exe"}), options);
    const Transcript t = recorder.finish();

    EXPECT_TRUE(r.finished) << "the program hung";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << joined(r.out);
    EXPECT_TRUE(r.err.empty()) << joined(r.err);
    EXPECT_EQ(t.typed(), (std::vector<std::string>{"s", "i", "n", "7", "(", "<Return>"}));
}

// `quorvik 2>&-` in a Wayland session without uinput, where the program falls back to XTest and
// says so on standard error: that line goes nowhere, and the run types and prints as it should.
TEST_F(Mishaps, ClosedStandardErrorWithTheWaylandFallbackTypesEverythingAndEnds) {
    Recorder recorder(x.display(), {"--numlock", "on"});
    ASSERT_TRUE(recorder.ready()) << recorder.errors();
    RunOptions options = onThisServer({"XDG_SESSION_TYPE=wayland"});
    options.closedFds = {2};
    options.stdoutFd = recorder.input();
    const RunResult r = runWithCalculator(dir, calculatorSending({"cos", "8"}), options);
    const Transcript t = recorder.finish();

    EXPECT_TRUE(r.finished) << "the program hung";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.empty()) << joined(r.err);
    EXPECT_EQ(t.out, connectedOutput({"cos", "8"}, kDisconnect));
    EXPECT_EQ(t.typed(), (std::vector<std::string>{"c", "o", "s", "8"}));
}

// ---- A reader that stops reading ----

// Standard output is a pipe that nobody reads (a pager left alone, a paused terminal): once it is
// full, echo lines are dropped, whole, and all 10,000 tokens are still typed at once. The closing
// message waits for the reader; what the reader finally gets is whole lines only.
TEST_F(Mishaps, StalledReaderDoesNotStopTheTyping) {
    constexpr int kTokens = 10000;
    Recorder recorder(x.display(), {"--numlock", "on", "--timeout", "150"});
    ASSERT_TRUE(recorder.ready()) << recorder.errors();
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);

    const std::string allTyped = dir.path() + "/all-typed";
    std::string script = "device 1-1 07cf:6101\n";
    for (int i = 0; i < kTokens; ++i) script += "  packet \"7\\0\"\n";
    script += "  await " + allTyped + "\n  stall\n";
    RunOptions options = onThisServer();
    options.stdoutFd = ends[1];
    options.timeoutSeconds = 100; // the emulated calculator takes about 2 ms a packet
    BackgroundRun program(dir, script, options);
    close(ends[1]);

    // The program's next read after the last token: it has typed them all, with nobody reading.
    const bool typedThemAll = Child::pump({program.process(), recorder.process()},
                                          [&] { return access((allTyped + ".reached").c_str(), F_OK) == 0; },
                                          Clock::now() + milliseconds(100000));
    EXPECT_TRUE(typedThemAll) << "the program stopped reading the calculator";
    std::ofstream(allTyped).put('\n');

    // Now the reader reads again.
    std::string output;
    char buffer[65536];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    const RunResult r = program.finish();
    const Transcript t = recorder.finish();

    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> out = lines(output);
    ASSERT_GE(out.size(), 5u);
    std::vector<std::string> start = banner();
    start.push_back(kConnected);
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 4), start);
    EXPECT_EQ(out.back(), kDisconnect);
    const int echoed = countLines(output, "#Receive: 7");
    EXPECT_EQ(static_cast<std::size_t>(echoed) + 5, out.size()) << "a line that is not a whole echo line";
    EXPECT_GT(echoed, 0);
    EXPECT_LT(echoed, kTokens) << "the pipe never filled: the test did not stall the reader";
    const std::vector<std::string> typed = t.typed();
    EXPECT_EQ(typed, std::vector<std::string>(kTokens, "7"));
}

// ---- The X server goes away ----

// The server ends in the middle of a run: one line on standard error says that typing has
// stopped and why; the run goes on showing the tokens, and ends with its closing message.
TEST_F(Mishaps, XServerGoneMidRunStopsTheTypingWithOneLineAndTheRunGoesOn) {
    const std::string next = dir.path() + "/server-gone";
    const std::string script = "device 1-1 07cf:6101\n  " + packetOf("sin") + "\n  await " + next + "\n  " +
                               packetOf("cos") + "\n  " + packetOf("7") + "\n  stall\n";
    BackgroundRun program(dir, script, onThisServer());
    ASSERT_TRUE(program.waitForFile(next + ".reached", milliseconds(20000)));
    XCloseDisplay(display);
    display = nullptr;
    x.stop();
    std::ofstream(next).put('\n');
    const RunResult r = program.finish();

    EXPECT_TRUE(r.finished) << "the run did not go on";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, connectedOutput({"sin", "cos", "7"}, kDisconnect));
    ASSERT_EQ(r.err.size(), 1u) << joined(r.err);
    const std::string expected = "quorvik: typing has stopped: the connection to the X display \"" + x.display() + "\" was lost";
    EXPECT_EQ(r.err[0].rfind(expected, 0), 0u) << r.err[0];
}

// ---- The keymap changes during a run ----

// The layout is switched from US to German between two tokens of one run: "Y" is the same
// virtual key both times, and the second time it is found where the German layout has its "y".
TEST_F(Mishaps, KeymapChangedBetweenTwoTokensIsFollowed) {
    Recorder recorder(x.display(), {"--numlock", "on"});
    ASSERT_TRUE(recorder.ready()) << recorder.errors();
    const std::string next = dir.path() + "/layout-switched";
    const std::string script =
        "device 1-1 07cf:6101\n  " + packetOf("Y") + "\n  await " + next + "\n  " + packetOf("Y") + "\n  stall\n";
    RunOptions options = onThisServer();
    options.stdoutFd = recorder.input();
    BackgroundRun program(dir, script, options);
    ASSERT_TRUE(Child::pump({program.process(), recorder.process()},
                            [&] { return access((next + ".reached").c_str(), F_OK) == 0; }, Clock::now() + milliseconds(20000)));

    Child::Options setxkbmap;
    setxkbmap.argv = {"setxkbmap", "-display", x.display(), "-layout", "de"};
    setxkbmap.env = childEnvironment({});
    Child layout(setxkbmap);
    ASSERT_TRUE(Child::pump({&layout, recorder.process()}, [&] { return layout.exited(); }, Clock::now() + milliseconds(20000)));
    ASSERT_EQ(layout.status(), 0) << layout.err();
    std::ofstream(next).put('\n');
    const RunResult r = program.finish();
    const Transcript t = recorder.finish();

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(t.typed(), (std::vector<std::string>{"y", "y"})) << joined(t.all);
    EXPECT_NE(t.indexOf("raw press key y 29"), -1) << joined(t.all);
    EXPECT_NE(t.indexOf("raw press key y 52"), -1) << "the second Y was not pressed where the German layout has it\n"
                                                   << joined(t.all);
}

// ---- A run that ends on pointer tokens ----

// The last tokens before the calculator goes away move the pointer and click: they arrive, even
// though nothing is typed after them.
TEST_F(Mishaps, RunEndingOnPointerTokensDeliversThem) {
    Recorder recorder(x.display(), {"--numlock", "on", "--pointer", "200,200"});
    ASSERT_TRUE(recorder.ready()) << recorder.errors();
    RunOptions options = onThisServer();
    options.stdoutFd = recorder.input();
    const RunResult r = runWithCalculator(dir, calculatorSending({"$optn", "$right", "$down", "$exe"}), options);
    const Transcript t = recorder.finish();

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(t.motions, (std::vector<std::string>{"205,200", "205,205"}));
    EXPECT_EQ(t.buttons, (std::vector<std::string>{"press 1 at 205,205", "release 1 at 205,205"}));
    EXPECT_EQ(t.pointer, "205,205");
    EXPECT_EQ(t.buttonsDown, "none");
}

} // namespace
} // namespace e2e
