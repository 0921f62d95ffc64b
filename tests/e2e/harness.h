// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// What the system tests need around the program: child processes with deadlines, a private X
// server, the emulated calculator and the X recorder.

#include <sys/types.h>

#include <memory>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Paths of the program under test and of the test tools, fixed at build time.
std::string quorvikPath();
std::string fakeCalculatorPath();
std::string usbListPath();
std::string xRecorderPath();

// Splits text into lines; a last line without a line end is kept as it is.
std::vector<std::string> lines(const std::string& text);

// The environment for a child: this process's, without anything that selects a display, an input
// method or libusb's diagnostics, plus the given "NAME=value" entries.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra);

// A directory that is removed with everything in it at the end of its scope.
class TempDir {
public:
    explicit TempDir(const std::string& under);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& content) const; // writes it, returns its path
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// A child process in a process group of its own. Standard input is /dev/null unless stdinFd is
// given; standard output and error are captured through pipes unless stdoutFd or stderrFd is given. Every
// extra descriptor is handed to the child under the number given with it. The child dies with
// the test (SIGKILL, or SIGTERM when gentle), and the destructor stops it if it still runs.
class Child {
public:
    struct Options {
        std::vector<std::string> argv;
        std::vector<std::string> env;
        int stdinFd = -1;
        int stdoutFd = -1;
        int stderrFd = -1;
        std::vector<std::pair<int, int>> extraFds; // {fd in this process, fd in the child}
        bool gentle = false;                        // stopped with SIGTERM first (it cleans up)
    };
    explicit Child(const Options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool exited() const { return exited_; }
    // The exit status, or 128 + signal number.
    int status() const { return status_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    bool outputClosed() const { return outFd_ < 0 && errFd_ < 0; }
    // Stops the whole process group (SIGTERM first when gentle) and reaps the child.
    void stop();

    // Reads what the children wrote and notices which have ended, until done() holds (true) or
    // the deadline passes (false).
    static bool pump(std::initializer_list<Child*> children, const std::function<bool()>& done, Clock::time_point deadline);

private:
    void reap(bool block);
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool gentle_ = false;
    bool exited_ = false;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

// A private Xvfb, started with -displayfd so that it picks a free display, and stopped at the
// end of its scope. Autorepeat is off, and the server does not reset between clients.
class XServer {
public:
    // Its messages go to a log file in dir.
    explicit XServer(const TempDir& dir, const std::vector<std::string>& extraArguments = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; } // ":N"
    bool running() const { return !display_.empty(); }
    std::string log() const;
    // Ends the server now (SIGTERM, as a session that logs out ends it) and waits until it is gone.
    void stop();
    pid_t pid() const;

private:
    Child* server_ = nullptr;
    std::string display_;
    std::string logPath_;
};

// One run of the program (or of another program) under the emulated calculator.
struct RunResult {
    int status = -1;                 // the tool's exit status: the program's, or 124/2/3 (see the tool)
    bool finished = false;           // false when the harness had to kill it
    std::vector<std::string> out;    // standard output, line by line
    std::vector<std::string> err;    // standard error, line by line
    std::vector<std::string> events; // the tool's log
    double seconds = 0;
};

struct RunOptions {
    std::vector<std::string> arguments;   // for the program
    std::vector<std::string> environment; // "NAME=value" entries added to childEnvironment()
    std::string program;                  // default: the program under test
    int stdoutFd = -1;                    // where standard output goes (default: captured)
    std::vector<int> closedFds;           // descriptors the program starts with closed (1: `1>&-`)
    int timeoutSeconds = 0;               // when the tool kills the program (0: the harness's default)
};

// Runs the program against the devices and reads of `script` (the tool's script language).
RunResult runWithCalculator(const TempDir& dir, const std::string& script, const RunOptions& options = {});

// The program under the emulated calculator, running while the test acts on it: signals it, stops
// the X server, changes the keymap, or waits for the file that an "await PATH" statement of the
// script creates when the program's read reaches it (PATH.reached).
class BackgroundRun {
public:
    BackgroundRun(const TempDir& dir, const std::string& script, const RunOptions& options = {});
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // The program's process (the tool's child), or -1 before it was started or after it ended.
    pid_t programPid() const;
    // Reads the tool's output until done() holds (true) or the timeout passes (false).
    bool waitFor(const std::function<bool()>& done, milliseconds timeout);
    // Until the file exists (true) or the timeout passes (false).
    bool waitForFile(const std::string& path, milliseconds timeout);
    const std::string& out() const;
    Child* process() const; // the tool, for Child::pump
    // Waits for the end of the run, at most until the harness's deadline, and returns it.
    RunResult finish();

private:
    struct Started;
    std::unique_ptr<Started> started_;
    Clock::time_point begun_;
};

// The bytes of a token as a packet statement of the script: the token, then a NUL.
std::string packetOf(const std::string& token);

// The recorder window on a private display, and what it wrote down.
struct Transcript {
    std::vector<std::string> all;  // every line, in order
    std::string ready;             // the "ready ..." line
    std::vector<std::string> out;  // the lines of the program's output, in order
    std::vector<std::string> raw;  // "press Shift_L", "release 9", "press button 1", ... (XI2 raw events)
    struct Key {
        bool press;
        std::string keysym;
        unsigned state;
        std::string text;
    };
    std::vector<Key> keys;             // KeyPress/KeyRelease in the window
    std::vector<std::string> buttons;  // "press 1 at 100,95", "release 1 at 100,95"
    std::vector<std::string> motions;  // "100,95"
    std::string numlock, keysDown, buttonsDown, pointer; // state at the end: "on", "none", "none", "100,95"
    bool complete = false;             // the recorder reached the end of its input

    // What the window received as typed text and named keys, one unit per key press: the character
    // typed, or "<Modifiers+Keysym>" for a key that types no printable character. Presses of
    // modifier and lock keys are left out; NumLock in the state is ignored.
    std::vector<std::string> typed() const;
    // The index of the first line in `all` that begins with `text`, or -1.
    int indexOf(const std::string& text) const;
};

struct RecordedRun {
    RunResult run;
    Transcript transcript;
    std::string recorderErrors;
};

// The recorder window on `display`, started and ready, for a run whose output goes elsewhere (or
// to input()). finish() closes its input, waits for its closing report and returns it all.
class Recorder {
public:
    Recorder(const std::string& display, const std::vector<std::string>& arguments);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    bool ready() const { return ready_; }
    const std::string& errors() const { return errors_; }
    int input() const { return input_; } // the write end of its standard input
    void closeInput();                   // once a program that writes to it has it
    Child* process() const { return child_.get(); }
    Transcript finish();

private:
    std::unique_ptr<Child> child_;
    int input_ = -1;
    bool ready_ = false;
    std::string errors_;
};

// Starts the recorder on `display` with recorderArguments, waits until it is ready, runs the
// program under the emulated calculator with its output going to the recorder, and returns both.
RecordedRun recordRun(const TempDir& dir, const std::string& display, const std::vector<std::string>& recorderArguments,
                      const std::string& script, const std::vector<std::string>& environment);

Transcript parseTranscript(const std::string& text);

} // namespace e2e
