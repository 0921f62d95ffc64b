// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The whole Windows program with a calculator: quorvik-scripted-usb.exe is quorvik.exe (the same
// driver, link, keys and user32 input code) linked with the libusb stand-in that answers from a
// script file (tests/support/usb_script.h) instead of libusb, whose reads take real time. This
// test gives it a script, starts it with its standard output in a file, and has a focused window
// of its own receive what it types, as a user's window would.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "focused_window.h"

namespace {

using focused_window::keyDown;
using focused_window::numLockToggled;
using focused_window::pumpUntil;
using focused_window::received;
using focused_window::tapKey;

const char kBanner[] = "Quorvik v0.1";

std::string besideThisProgram(const char* name) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string here(path, length);
    return here.substr(0, here.find_last_of("\\/") + 1) + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a program's output, without their line ends (\r\n: standard output is in text mode).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct ProgramRun {
    DWORD exitCode = 0;
    std::vector<std::string> output;
    std::string errors;     // standard error
    DWORD endedAt = 0;      // when the process had ended (GetTickCount, as GetMessageTime)
};

class ProgramWithCalculator : public focused_window::FocusedWindow {
protected:
    // Switches NumLock off on the desktop, so that the program's start-up tap switches it on, as
    // on a PC where it was off: under wine a fresh process reads NumLock as off whatever the
    // desktop's state, so the program taps NumLock at every start. This thread's key state follows
    // the desktop's only after a NumLock event, so one tap first.
    void switchNumLockOff() {
        tapKey(VK_NUMLOCK);
        waitForEverythingSent();
        if (numLockToggled()) {
            tapKey(VK_NUMLOCK);
            waitForEverythingSent();
        }
        ASSERT_FALSE(numLockToggled()) << "NumLock could not be switched off before the run";
    }

    // Runs the program against the USB script, handling this thread's messages (the window's
    // input) until it has ended, then waits until all its input has arrived. What the window
    // received before is forgotten.
    ProgramRun run(const std::string& script) {
        ProgramRun result;
        switchNumLockOff();
        received = focused_window::Received{};
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // Names of their own for each run: a file of the run before may still be held open.
        static int runs = 0;
        const std::string base = std::string(temp) + "quorvik-program-test-" + std::to_string(GetCurrentProcessId()) +
                                 "-" + std::to_string(++runs);
        const std::string scriptPath = base + ".usb", outPath = base + ".out", errPath = base + ".err";
        std::ofstream(scriptPath, std::ios::binary) << script;
        SetEnvironmentVariableA("QUORVIK_FAKE_USB_SCRIPT", scriptPath.c_str());

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE in = CreateFileA("NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(out, INVALID_HANDLE_VALUE) << "cannot create " << outPath;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        std::string program = besideThisProgram("quorvik-scripted-usb.exe");
        std::string commandLine = "\"" + program + "\"";
        // No console window of its own: it would take the focus from the test's window.
        const BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                            nullptr, nullptr, &startup, &process);
        CloseHandle(out);
        CloseHandle(err);
        CloseHandle(in);
        EXPECT_TRUE(started) << "CreateProcess(" << program << ") failed, error " << GetLastError();
        if (!started) return result;

        const bool ended = pumpUntil([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; },
                                     60000, process.hProcess);
        result.endedAt = GetTickCount();
        if (!ended) {
            TerminateProcess(process.hProcess, 99);
            ADD_FAILURE() << "the program did not end within 60 s";
        }
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        waitForEverythingSent();

        result.output = linesOf(readFile(outPath));
        result.errors = readFile(errPath);
        DeleteFileA(scriptPath.c_str());
        DeleteFileA(outPath.c_str());
        DeleteFileA(errPath.c_str());
        return result;
    }

    // Every key (keyboard keys and mouse buttons alike) is up, as this window's thread sees the
    // keyboard and as the system does.
    void expectNothingHeld() {
        for (int vk = 1; vk < 256; ++vk) {
            if (vk == focused_window::kMarkerKey) continue;
            EXPECT_FALSE(keyDown(vk)) << "virtual key 0x" << std::hex << vk << " is held (GetKeyState)";
            EXPECT_FALSE(GetAsyncKeyState(vk) & 0x8000) << "virtual key 0x" << std::hex << vk << " is held (GetAsyncKeyState)";
        }
    }
};

// The output's banner, with its ownership line as the program has it (any non-empty text).
void expectOutput(const ProgramRun& run, const std::vector<std::string>& afterBanner) {
    ASSERT_GE(run.output.size(), 3u) << "no banner";
    EXPECT_EQ(run.output[0], kBanner);
    EXPECT_FALSE(run.output[1].empty()) << "no ownership line";
    EXPECT_EQ(run.output[2], "");
    EXPECT_EQ(std::vector<std::string>(run.output.begin() + 3, run.output.end()), afterBanner);
    EXPECT_EQ(run.errors, "") << "the program wrote to standard error";
    EXPECT_EQ(run.exitCode, 1u);
}

TEST_F(ProgramWithCalculator, TypesTheTokensIntoTheFocusedWindowAndEchoesThem) {
    const ProgramRun result = run(
        "device 1d6b:0002          # another device first: the calculator is found among others\n"
        "device 07cf:6101\n"
        "packet \"sin\\0\"\n"
        "packet \"(\\0\"\n"
        "empty 3                   # empty packets are read past\n"
        "packet \"7\\0\"\n"
        "packet \"$exe\\0\"\n"
        "packet \"no-such-token\\0\" # shown, types nothing\n"
        "packet \"^(1/3)\\0\"\n"
        "packet \"$clip\\0\"         # Ctrl+C\n"
        "packet \"x\"              # no NUL: the packet's bytes are the token\n"
        "stall\n");

    expectOutput(result, {"Connect fx-9860 calculator!", "#Receive: sin", "#Receive: (", "#Receive: 7",
                          "#Receive: $exe", "#Receive: no-such-token", "#Receive: ^(1/3)", "#Receive: $clip",
                          "#Receive: x", "Device disconnect!"});
    // $exe is the Return key (WM_CHAR '\r'), $clip Ctrl+C (WM_CHAR 3).
    EXPECT_EQ(received.text, "sin(7\r^(1/3)\x03x");
    EXPECT_TRUE(numLockToggled()) << "the program did not switch NumLock on";
    expectNothingHeld();
}

TEST_F(ProgramWithCalculator, EndsOnAStallAtOnceAndOnTwoSecondsOfSilence) {
    const struct {
        const char* name;
        const char* reads; // after the token "7"
        const char* closing;
        DWORD atLeastMs, lessThanMs; // from the sending of "7" to the program's end
    } cases[] = {
        {"stall", "stall\n", "Device disconnect!", 0, 1500},
        {"silence", "silence\n", "Other error in transmit process!", 1950, 6000},
        {"nothing more after the last packet", "", "Other error in transmit process!", 1950, 6000},
        {"unplug", "unplug\n", "Other error in transmit process!", 0, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun result = run(std::string("device 07cf:6101\npacket \"7\\0\"\n") + c.reads);
        expectOutput(result, {"Connect fx-9860 calculator!", "#Receive: 7", c.closing});
        ASSERT_EQ(received.text, "7");
        const DWORD took = result.endedAt - received.textTimes[0];
        EXPECT_GE(took, c.atLeastMs) << "the run ended " << took << " ms after the last token";
        EXPECT_LT(took, c.lessThanMs) << "the run ended " << took << " ms after the last token";
        expectNothingHeld();
    }
}

TEST_F(ProgramWithCalculator, GoesOnAfterAPauseShorterThanTheTimeout) {
    const ProgramRun result = run("device 07cf:6101\npacket \"7\\0\"\ndelay 1500\npacket \"8\\0\"\nstall\n");

    expectOutput(result, {"Connect fx-9860 calculator!", "#Receive: 7", "#Receive: 8", "Device disconnect!"});
    ASSERT_EQ(received.text, "78");
    const DWORD pause = received.textTimes[1] - received.textTimes[0];
    EXPECT_GE(pause, 1450u) << "the pause between the packets was not kept";
    EXPECT_LT(pause, 2000u);
    expectNothingHeld();
}

} // namespace
