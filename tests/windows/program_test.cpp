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

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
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

// The console window. A double-click in Explorer starts the program with a console of its own
// (CREATE_NEW_CONSOLE, here), whose window closes the moment the program ends: there the program
// adds a line after its closing message and waits for Enter. Started by "cmd /c" in a new console
// (the Command Prompt shares the console, and its window stays), hidden (CREATE_NO_WINDOW: a
// console with no window) or with no console at all (DETACHED_PROCESS; wine runs a program so from
// a Unix shell without a terminal), it ends as it always did. Every run ends with the message of a
// calculator that is not bound to WinUSB.

const char kWrongDriver[] = "device 07cf:6101 open=NOT_SUPPORTED\n";
const char kDriverError[] = "Driver error! Please read the doc and use Zadig to replace the driver.";
const char kPrompt[] = "Press Enter to close this window.";

enum class Start { OwnConsole, CommandPrompt, Hidden, Detached };

// The program's standard input: the console itself (the console's input takes the place of the
// null handle given), a pipe that this test writes to, a pipe whose writer is already closed, NUL,
// no handle at all (INVALID_HANDLE_VALUE), or a handle that is not open in the program (as from a
// parent that closed it before the start).
enum class Input { Console, OpenPipe, ClosedPipe, Nul, None, NotOpen };

const char kProgram[] = "quorvik-scripted-usb.exe";
const char kStandardInputProbe[] = "quorvik-standard-input-probe.exe";

class ProgramInConsole {
public:
    ProgramInConsole(Start how, Input input, const char* script = kWrongDriver, const char* name = kProgram) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        static int runs = 0;
        const std::string base = std::string(temp) + "quorvik-console-test-" + std::to_string(GetCurrentProcessId()) +
                                 "-" + std::to_string(++runs);
        scriptPath_ = base + ".usb";
        outPath_ = base + ".out";
        std::ofstream(scriptPath_, std::ios::binary) << script;
        SetEnvironmentVariableA("QUORVIK_FAKE_USB_SCRIPT", scriptPath_.c_str());

        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // Standard output and error both go to the file: a line on standard error would show.
        HANDLE out = CreateFileA(outPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(out, INVALID_HANDLE_VALUE) << "cannot create " << outPath_;
        HANDLE in = nullptr, ours = nullptr;
        switch (input) {
        case Input::Console:
            break;
        case Input::OpenPipe:
        case Input::ClosedPipe:
            EXPECT_TRUE(CreatePipe(&in, &writer_, &inherit, 0));
            SetHandleInformation(writer_, HANDLE_FLAG_INHERIT, 0);
            if (input == Input::ClosedPipe) {
                CloseHandle(writer_);
                writer_ = nullptr;
            }
            ours = in;
            break;
        case Input::Nul:
            in = ours = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    0, nullptr);
            break;
        case Input::None:
            in = INVALID_HANDLE_VALUE;
            break;
        case Input::NotOpen:
            // Far above the few dozen handles that a new process holds: not open there.
            in = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7ff0));
            break;
        }
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = out;
        const std::string program = besideThisProgram(name);
        std::string commandLine =
            how == Start::CommandPrompt ? "cmd.exe /c \"\"" + program + "\"\"" : "\"" + program + "\"";
        const DWORD flags = how == Start::Hidden     ? CREATE_NO_WINDOW
                            : how == Start::Detached ? DETACHED_PROCESS
                                                     : CREATE_NEW_CONSOLE;
        // In a job that ends with this object, with every process in it: the program started by cmd
        // too, should a test fail while it waits.
        job_ = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        EXPECT_TRUE(job_ && SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits))
            << "no job object, error " << GetLastError();
        const BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, flags | CREATE_SUSPENDED,
                                            nullptr, nullptr, &startup, &process_);
        EXPECT_TRUE(started) << "CreateProcess(" << commandLine << ") failed, error " << GetLastError();
        if (started) {
            EXPECT_TRUE(AssignProcessToJobObject(job_, process_.hProcess)) << "error " << GetLastError();
            ResumeThread(process_.hThread);
        }
        CloseHandle(out);
        if (ours) CloseHandle(ours);
    }

    ~ProgramInConsole() {
        if (job_) {
            TerminateJobObject(job_, 99);
            CloseHandle(job_);
        }
        if (process_.hProcess) {
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        if (writer_) CloseHandle(writer_);
        DeleteFileA(scriptPath_.c_str());
        DeleteFileA(outPath_.c_str());
    }

    std::vector<std::string> output() const { return linesOf(readFile(outPath_)); }

    // Whether the line has been printed within timeoutMs, or before the program ended.
    bool printsWithin(const std::string& line, DWORD timeoutMs) const {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            const bool ended = endsWithin(0);
            const std::vector<std::string> lines = output();
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
            if (ended || GetTickCount64() >= deadline) return false;
            Sleep(20);
        }
    }

    bool endsWithin(DWORD timeoutMs) const {
        return process_.hProcess && WaitForSingleObject(process_.hProcess, timeoutMs) == WAIT_OBJECT_0;
    }

    DWORD exitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    // Enter as the user gives it: a key pressed in the program's console window, or a line on the
    // pipe of its standard input.
    void pressEnter(Input input) {
        if (input == Input::OpenPipe) {
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(writer_, "\r\n", 2, &written, nullptr) && written == 2) << "cannot write to the pipe";
            return;
        }
        ASSERT_EQ(input, Input::Console);
        typeIntoConsole({{'7', '7'}, {VK_RETURN, '\r'}});
    }

    // Keys pressed and released in the program's console window: virtual key and character.
    void typeIntoConsole(const std::vector<std::pair<WORD, char>>& typed) {
        FreeConsole();
        ASSERT_TRUE(AttachConsole(process_.dwProcessId)) << "cannot attach to the program's console, error "
                                                         << GetLastError();
        HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(console, INVALID_HANDLE_VALUE) << "no console input, error " << GetLastError();
        std::vector<INPUT_RECORD> keys(2 * typed.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keys[i].EventType = KEY_EVENT;
            KEY_EVENT_RECORD& key = keys[i].Event.KeyEvent;
            key.bKeyDown = i % 2 == 0;
            key.wRepeatCount = 1;
            key.wVirtualKeyCode = typed[i / 2].first;
            key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyA(typed[i / 2].first, MAPVK_VK_TO_VSC));
            key.uChar.AsciiChar = typed[i / 2].second;
        }
        DWORD written = 0;
        EXPECT_TRUE(WriteConsoleInputA(console, keys.data(), static_cast<DWORD>(keys.size()), &written) &&
                    written == keys.size())
            << "cannot type into the console, error " << GetLastError();
        CloseHandle(console);
        FreeConsole();
    }

private:
    HANDLE job_ = nullptr;
    PROCESS_INFORMATION process_{};
    HANDLE writer_ = nullptr;
    std::string scriptPath_, outPath_;
};

// The whole output: the banner, then these lines. Shown, as a user would see it.
void expectConsoleOutput(const char* name, const std::vector<std::string>& output, const std::vector<std::string>& afterBanner) {
    std::cout << "[" << name << "]\n";
    for (const std::string& line : output) std::cout << "  | " << line << "\n";
    ASSERT_GE(output.size(), 3u) << "no banner";
    EXPECT_EQ(output[0], kBanner);
    EXPECT_FALSE(output[1].empty()) << "no ownership line";
    EXPECT_EQ(output[2], "");
    EXPECT_EQ(std::vector<std::string>(output.begin() + 3, output.end()), afterBanner);
}

TEST(ConsoleWindow, OfItsOwnStaysAfterTheClosingMessageUntilEnter) {
    const struct {
        const char* name;
        Input input;
    } cases[] = {
        {"Enter pressed in the console window", Input::Console},
        {"a line end on the pipe of standard input", Input::OpenPipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramInConsole program(Start::OwnConsole, c.input);
        ASSERT_TRUE(program.printsWithin(kPrompt, 30000)) << "no prompt; output:\n" << testing::PrintToString(program.output());
        ASSERT_FALSE(program.endsWithin(1500)) << "the program ended without Enter";
        expectConsoleOutput(c.name, program.output(), {kDriverError, kPrompt});
        program.pressEnter(c.input);
        ASSERT_TRUE(program.endsWithin(10000)) << "Enter did not end the program";
        EXPECT_EQ(program.exitCode(), 1u);
    }
}

// The calculator types into whatever window has the focus, the program's own console window too:
// what it typed there during the run ("7", then Enter for "$exe") is not the user's answer.
TEST(ConsoleWindow, OfItsOwnIgnoresWhatWasTypedIntoItDuringTheRun) {
    ProgramInConsole program(Start::OwnConsole, Input::Console,
                             "device 07cf:6101\ndelay 1500\nempty\ndelay 1500\nempty\ndelay 1500\nstall\n");
    ASSERT_TRUE(program.printsWithin("Connect fx-9860 calculator!", 30000));
    // Typed, and this test gone from the console again, well before the run ends (4.5 s after
    // the connection): at the end the program is alone with its console.
    program.typeIntoConsole({{'7', '7'}, {VK_RETURN, '\r'}});
    ASSERT_TRUE(program.printsWithin(kPrompt, 30000)) << "no prompt; output:\n" << testing::PrintToString(program.output());
    ASSERT_FALSE(program.endsWithin(1500)) << "what was typed during the run ended the wait";
    expectConsoleOutput("typed into the window during the run", program.output(),
                        {"Connect fx-9860 calculator!", "Device disconnect!", kPrompt});
    program.pressEnter(Input::Console);
    ASSERT_TRUE(program.endsWithin(10000)) << "Enter did not end the program";
    EXPECT_EQ(program.exitCode(), 1u);
}

// What a program started with a console of its own and this standard input is given in its
// place, as the probe's C runtime sees it: "console", "none" or "other".
std::string standardInputGiven(Input input) {
    ProgramInConsole probe(Start::OwnConsole, input, "", kStandardInputProbe);
    if (!probe.endsWithin(30000)) return "(the probe did not end)";
    const std::vector<std::string> lines = probe.output();
    return lines.empty() ? "(the probe said nothing)" : lines[0];
}

// With a console of its own, Windows puts the console's input in the place of a null standard
// input handle, or one that looks like a console pseudohandle, and keeps any other handle given
// (GetStdHandle, "Attach/detach behavior"): INVALID_HANDLE_VALUE, or a handle that is not open in
// the program, stays, and the program reads nothing from it. wine 8 does so; wine 10 puts the
// console's input in the place of INVALID_HANDLE_VALUE too, and the program then has a console to
// read, as on a double-click: there it waits for Enter, and this test checks that it does. What
// was given is learnt from the probe, started the same way.
TEST(ConsoleWindow, OfItsOwnEndsAtOnceWhenStandardInputHasNothingToGive) {
    const struct {
        const char* name;
        Input input;
    } cases[] = {
        {"a pipe whose writer is closed", Input::ClosedPipe},
        {"NUL", Input::Nul},
        {"no standard input", Input::None},
        {"a handle that is not open in the program", Input::NotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string given = standardInputGiven(c.input);
        if (given == "console" && c.input == Input::None) {
            std::cout << "[" << c.name << "] this wine gives the console's input in its place: the program must wait for Enter\n";
            ProgramInConsole program(Start::OwnConsole, c.input);
            ASSERT_TRUE(program.printsWithin(kPrompt, 30000)) << "no prompt; output:\n" << testing::PrintToString(program.output());
            ASSERT_FALSE(program.endsWithin(1500)) << "the program ended without Enter on the console it was given";
            program.pressEnter(Input::Console);
            ASSERT_TRUE(program.endsWithin(10000)) << "Enter did not end the program";
            EXPECT_EQ(program.exitCode(), 1u);
            continue;
        }
        EXPECT_NE(given, "console") << "the handle given was replaced by the console's input";
        if (given == "console") continue;
        ProgramInConsole program(Start::OwnConsole, c.input);
        ASSERT_TRUE(program.endsWithin(30000)) << "the program waits; output:\n" << testing::PrintToString(program.output());
        expectConsoleOutput(c.name, program.output(), {kDriverError, kPrompt});
        EXPECT_EQ(program.exitCode(), 1u);
    }
}

// Standard input that a wrong wait would hang on: the console itself, or a pipe kept open.
TEST(ConsoleWindow, SharedWindowlessOrNoneEndsAtOnceWithTheOutputUnchanged) {
    const struct {
        const char* name;
        Start how;
        Input input;
    } cases[] = {
        {"cmd /c in a console of its own: the Command Prompt shares it", Start::CommandPrompt, Input::Console},
        {"a console of its own without a window", Start::Hidden, Input::OpenPipe},
        {"no console", Start::Detached, Input::OpenPipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramInConsole program(c.how, c.input);
        if (!program.endsWithin(30000)) {
            ADD_FAILURE() << "the program waits; output:\n" << testing::PrintToString(program.output());
            continue;
        }
        expectConsoleOutput(c.name, program.output(), {kDriverError});
        EXPECT_EQ(program.exitCode(), 1u);
    }
}

} // namespace
