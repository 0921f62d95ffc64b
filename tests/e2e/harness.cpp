// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

// Runs programs as child processes for end-to-end tests and gathers their output, exit status and
// timing. Child starts each process in its own process group, and Child::pump is the loop that
// reads the pipes, reaps children and enforces deadlines for the other classes. startCalculator
// wraps the tested program in the emulated calculator tool, and finishRun turns the stopped tool
// into a RunResult. In recordRun the recorder must be ready first; the tool's stdout then feeds
// the recorder's stdin, and the recorder's own output is parsed into a Transcript.
extern char** environ;

namespace e2e {

std::string quorvikPath() { return QUORVIK_BINARY; }
std::string fakeCalculatorPath() { return QUORVIK_FAKE_CALCULATOR; }
std::string usbListPath() { return QUORVIK_USB_LIST; }
std::string xRecorderPath() { return QUORVIK_X_RECORDER; }

namespace {

// The limits of the harness, all shorter than the test's own ctest timeout.
constexpr int kToolTimeoutSeconds = 20;       // the emulated calculator kills the program after this
constexpr milliseconds kRunDeadline{40000};   // the harness kills the tool after this
constexpr milliseconds kServerStart{20000};   // for Xvfb to take clients
constexpr milliseconds kRecorderReady{20000}; // for the recorder window to be mapped and focused

[[noreturn]] void failure(const std::string& what) { throw std::runtime_error(what); }

// Takes the descriptor by reference and leaves -1 behind, so a second call on the same variable
// does nothing and cannot close a number that has been reused since.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Owns both ends of a pipe. Code that keeps an end beyond the scope copies the number and sets the
// member to -1, or the destructor would close it. O_CLOEXEC keeps both ends out of executed
// programs unless they are passed on with dup2; a stray write end would hold back end of file.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) failure(std::string("pipe: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeFd(read);
        closeFd(write);
    }
};

// A file that cannot be opened reads as an empty string, so a run whose log was never written
// simply has no events.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void removeTree(const std::string& path) {
    struct stat info;
    // lstat rather than stat: a symbolic link is unlinked itself, and a directory it points to is
    // not entered.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        // A directory left without read, write or search permission could not be listed or
        // emptied, so the owner's rights are restored first.
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

} // namespace

// Splits at newlines without keeping them. A final newline adds no empty entry but a blank line in
// between does: "a\n\nb\n" gives "a", "", "b". An unterminated last line is kept, and empty text
// gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Copies the environment of the test without the listed variables, which would otherwise carry the
// user's session or debug settings into the child, then appends extra. A dropped variable can
// therefore still be set through extra.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    static const char* const dropped[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE=", "XAUTHORITY=",
                                          "LIBUSB_DEBUG=", "UMOCKDEV_DIR=", "XMODIFIERS=", "LD_PRELOAD="};
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool drop = false;
        for (const char* prefix : dropped) drop = drop || text.rfind(prefix, 0) == 0;
        // An inherited variable gives way to the one of the same name in extra. The compared
        // prefix includes the '=', so "DISPLAY=:5" replaces DISPLAY but not a longer name that
        // starts the same. Entries must have the form NAME=value, because without '=' the prefix
        // is empty and matches every variable.
        for (const std::string& added : extra) drop = drop || text.rfind(added.substr(0, added.find('=') + 1), 0) == 0;
        if (!drop) env.push_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// ---- TempDir ----

TempDir::TempDir(const std::string& under) {
    // The result is ignored because the directory may exist already; if it could not be made,
    // mkdtemp fails next and reports the reason.
    mkdir(under.c_str(), 0755);
    std::string pattern = under + "/run.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) failure("mkdtemp under " + under + ": " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() { removeTree(path_); }

std::string TempDir::file(const std::string& name, const std::string& content) const {
    const std::string path = path_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) failure("cannot write " + path);
    return path;
}

// Names come in the order of readdir, which is not sorted, and without "." and "..". A directory
// that cannot be opened gives an empty list.
std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// ---- Child ----

Child::Child(const Options& options) : gentle_(options.gentle) {
    Pipe out, err;
    std::vector<char*> argv, envp;
    // The pointers refer to the strings in options, which outlive the constructor. Both arrays are
    // built before the fork, so the child has them ready for exec, and each ends with the null
    // pointer that exec requires.
    for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int deathSignal = options.gentle ? SIGTERM : SIGKILL;
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) failure(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // Parent and child both make this call. Whichever runs first, the group exists by the time
        // the parent can send a signal to -pid_.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, deathSignal);
        // The death signal covers only a parent that ends after prctl. If it ended between fork
        // and prctl, getppid already names another process and no signal would come.
        if (getppid() != parent) _exit(126); // the test is already gone
        // The signal mask survives exec, so signals blocked in the test would stay blocked in the
        // program, and a SIGTERM from stop() might not arrive.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(options.stdoutFd >= 0 ? options.stdoutFd : out.write, 1);
        dup2(options.stderrFd >= 0 ? options.stderrFd : err.write, 2);
        // The standard streams are in place by now, so a target number may overwrite a descriptor
        // that served as their source. dup2 clears close-on-exec on the copy, but does nothing
        // when both numbers are equal, so that case clears the flag by hand.
        for (const auto& [from, to] : options.extraFds) {
            if (from == to) fcntl(from, F_SETFD, 0);
            else dup2(from, to);
        }
        execvpe(argv[0], argv.data(), envp.data());
        // Descriptor 2 is already redirected, so the message arrives in the child's captured error
        // output or wherever stderrFd leads.
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid_, pid_);
    // The read ends move into the object, and -1 stops the Pipe destructors from closing them. The
    // write ends do close when the constructor returns, which lets the reader see end of file once
    // the child side has closed its copies.
    outFd_ = out.read;
    out.read = -1;
    errFd_ = err.read;
    err.read = -1;
    if (options.stdoutFd >= 0) closeFd(outFd_);
    if (options.stderrFd >= 0) closeFd(errFd_);
}

Child::~Child() {
    stop();
    closeFd(outFd_);
    closeFd(errFd_);
}

// Records the end of the child once. With block false it returns at once if the child still runs.
// A death by signal becomes 128 plus its number, as in shells: SIGKILL (9) gives 137. After that
// the pid may belong to another process, so it is not waited for again.
void Child::reap(bool block) {
    if (exited_ || pid_ < 0) return;
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    if (done != pid_) return;
    exited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

void Child::stop() {
    if (pid_ < 0) return;
    reap(false);
    if (exited_) return; // what it started dies with it (they have a parent-death signal)
    // The group holds the child and what it started (the program under the emulated calculator).
    if (gentle_) {
        kill(-pid_, SIGTERM);
        // Pumping instead of just waiting keeps the pipes drained, so a child blocked on a full
        // pipe can still write and clean up. After five seconds without an exit, SIGKILL follows
        // for the whole group.
        pump({this}, [this] { return exited_; }, Clock::now() + milliseconds(5000));
    }
    if (!exited_) kill(-pid_, SIGKILL);
    reap(true);
}

// Collects output from all the given children until done() holds, or returns false at the
// deadline. The order in a turn matters: reaping comes first so that done() sees fresh exit
// states, and done() comes before the deadline check, so it is asked at least once even with no
// time left.
bool Child::pump(std::initializer_list<Child*> children, const std::function<bool()>& done, Clock::time_point deadline) {
    for (;;) {
        for (Child* child : children) child->reap(false);
        if (done()) return true;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;

        std::vector<pollfd> fds;
        std::vector<std::pair<Child*, bool>> owners; // child, is stdout
        for (Child* child : children) {
            if (child->outFd_ >= 0) {
                fds.push_back({child->outFd_, POLLIN, 0});
                owners.push_back({child, true});
            }
            if (child->errFd_ >= 0) {
                fds.push_back({child->errFd_, POLLIN, 0});
                owners.push_back({child, false});
            }
        }
        // A child's end shows as no output at all, so look again at least every 10 ms.
        const int wait = static_cast<int>(left < 10 ? left : 10);
        if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) failure(std::string("poll: ") + std::strerror(errno));
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A closed pipe may report POLLHUP without POLLIN, and must still be read: the read
            // returns 0 and the descriptor is closed. It then drops out of the next poll, which
            // would otherwise return at once on every turn.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Child* child = owners[i].first;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (owners[i].second ? child->out_ : child->err_).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                closeFd(owners[i].second ? child->outFd_ : child->errFd_);
            }
        }
    }
}

// ---- XServer ----

XServer::XServer(const TempDir& dir, const std::vector<std::string>& extraArguments) {
    Pipe displayNumber;
    logPath_ = dir.path() + "/xvfb.log";
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Child::Options options;
    // With -displayfd the server picks a free display itself and writes the number to descriptor
    // 3, so parallel tests do not compete for one. -noreset keeps its state when the last client
    // leaves, and -r turns off key repeat.
    options.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", "-r"};
    options.argv.insert(options.argv.end(), extraArguments.begin(), extraArguments.end());
    options.env = childEnvironment({});
    options.stdoutFd = log;
    options.stderrFd = log;
    options.extraFds = {{displayNumber.write, 3}};
    options.gentle = true;
    server_ = new Child(options);
    if (log >= 0) close(log);
    // With the test's own write end closed, a server that dies gives end of file on the read end,
    // and the loop below stops early instead of waiting out kServerStart.
    closeFd(displayNumber.write);

    // The server writes its display number once it takes clients.
    std::string number;
    const auto deadline = Clock::now() + kServerStart;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd fd{displayNumber.read, POLLIN, 0};
        if (poll(&fd, 1, 10) > 0) {
            char buffer[32];
            const ssize_t n = read(displayNumber.read, buffer, sizeof buffer);
            if (n <= 0) break; // the server ended, or closed the descriptor without a number
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The number counts only when its newline has arrived, since a read may deliver part of it.
    // "7\n" becomes ":7"; without a full line display_ is not assigned.
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
}

XServer::~XServer() { delete server_; }

void XServer::stop() {
    if (server_) server_->stop();
}

pid_t XServer::pid() const { return server_ ? server_->pid() : -1; }

std::string XServer::log() const { return readFile(logPath_); }

// ---- The emulated calculator ----

std::string packetOf(const std::string& token) {
    std::string statement = "packet \"";
    for (unsigned char c : token) {
        if (c == '"' || c == '\\') {
            statement += '\\';
            statement += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            statement += escaped;
        } else {
            statement += static_cast<char>(c);
        }
    }
    return statement + "\\0\"";
}

namespace {

struct StartedTool {
    std::unique_ptr<Child> child;
    std::string log;
    milliseconds deadline; // after the start, for the harness to give up on the tool
};

StartedTool startCalculator(const TempDir& dir, const std::string& script, const RunOptions& options) {
    // The counter gives each run in this process its own log and script names, so several runs can
    // share one directory.
    static int runs = 0;
    const std::string tag = std::to_string(++runs);
    StartedTool started;
    started.log = dir.path() + "/events-" + tag + ".log";
    Child::Options child;
    const int timeout = options.timeoutSeconds > 0 ? options.timeoutSeconds : kToolTimeoutSeconds;
    child.argv = {fakeCalculatorPath(), "--log", started.log, "--timeout", std::to_string(timeout)};
    for (int fd : options.closedFds) {
        child.argv.push_back("--close-fd");
        child.argv.push_back(std::to_string(fd));
    }
    // The tool's own options end with the script path; after "--" come the program and its
    // arguments.
    child.argv.insert(child.argv.end(), {dir.file("script-" + tag + ".txt", script), "--",
                                         options.program.empty() ? quorvikPath() : options.program});
    child.argv.insert(child.argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment = options.environment;
    environment.push_back("TMPDIR=" + dir.path()); // where the testbed is made
    child.env = childEnvironment(environment);
    child.stdoutFd = options.stdoutFd;
    child.gentle = true; // on SIGTERM the tool stops the program and removes its testbed
    started.child = std::make_unique<Child>(child);
    // Keeps the harness limit 20 seconds behind the tool's own limit, so the tool can end the
    // program and report it first. The default of 20 gives 40 seconds, and a timeout of 5 gives
    // 25.
    started.deadline = kRunDeadline - milliseconds(kToolTimeoutSeconds * 1000) + milliseconds(timeout * 1000);
    return started;
}

// Call it after stop(): only then are the status and the event log final. The output is whatever
// was collected, even when finished is false.
void finishRun(RunResult& run, const StartedTool& tool, bool finished, Clock::time_point started) {
    run.finished = finished;
    run.status = tool.child->status();
    run.out = lines(tool.child->out());
    run.err = lines(tool.child->err());
    run.events = lines(readFile(tool.log));
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
}

} // namespace

RunResult runWithCalculator(const TempDir& dir, const std::string& script, const RunOptions& options) {
    const auto started = Clock::now();
    StartedTool tool = startCalculator(dir, script, options);
    Child* t = tool.child.get();
    // Waits for the closed output as well as the exit, because data can still sit in the pipes
    // when the process has ended.
    const bool finished = Child::pump({t}, [t] { return t->exited() && t->outputClosed(); }, started + tool.deadline);
    t->stop();
    RunResult run;
    finishRun(run, tool, finished, started);
    return run;
}

// ---- A run in the background ----

struct BackgroundRun::Started {
    StartedTool tool;
};

BackgroundRun::BackgroundRun(const TempDir& dir, const std::string& script, const RunOptions& options)
    : started_(new Started{startCalculator(dir, script, options)}), begun_(Clock::now()) {}

BackgroundRun::~BackgroundRun() { started_->tool.child->stop(); }

// Takes the first pid from the kernel's list of children of the tool's main thread. The result is
// -1 while the tool has started nothing or once it is gone.
pid_t BackgroundRun::programPid() const {
    const pid_t tool = started_->tool.child->pid();
    std::ifstream children("/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children");
    pid_t pid = -1;
    return children >> pid ? pid : -1;
}

// Output keeps being collected during the wait, so done may look at out().
bool BackgroundRun::waitFor(const std::function<bool()>& done, milliseconds timeout) {
    return Child::pump({started_->tool.child.get()}, done, Clock::now() + timeout);
}

bool BackgroundRun::waitForFile(const std::string& path, milliseconds timeout) {
    return waitFor([&path] { return access(path.c_str(), F_OK) == 0; }, timeout);
}

const std::string& BackgroundRun::out() const { return started_->tool.child->out(); }

Child* BackgroundRun::process() const { return started_->tool.child.get(); }

RunResult BackgroundRun::finish() {
    Child* t = started_->tool.child.get();
    const bool finished =
        Child::pump({t}, [t] { return t->exited() && t->outputClosed(); }, begun_ + started_->tool.deadline);
    t->stop();
    RunResult run;
    finishRun(run, started_->tool, finished, begun_);
    return run;
}

// ---- The recorder ----

Recorder::Recorder(const std::string& display, const std::vector<std::string>& arguments) {
    Pipe in;
    Child::Options options;
    options.argv = {xRecorderPath(), "--timeout", "60"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = childEnvironment({"DISPLAY=" + display});
    options.stdinFd = in.read;
    child_ = std::make_unique<Child>(options);
    input_ = in.write;
    in.write = -1;
    Child* r = child_.get();
    // Ready means a complete line starting with "ready". An exit ends the wait early, and a
    // recorder that has already exited counts as not ready even if it printed that line.
    ready_ = Child::pump(
                 {r}, [r] { return (r->out().rfind("ready", 0) == 0 && r->out().find('\n') != std::string::npos) || r->exited(); },
                 Clock::now() + kRecorderReady) &&
             !r->exited();
    if (!ready_) errors_ = "the recorder did not get ready: " + r->err();
}

Recorder::~Recorder() {
    closeFd(input_);
    child_->stop();
}

void Recorder::closeInput() { closeFd(input_); }

Transcript Recorder::finish() {
    // The end of input tells the recorder to finish, so this must come before the wait. A recorder
    // that never got ready is stopped without waiting.
    closeFd(input_);
    Child* r = child_.get();
    if (ready_ && !Child::pump({r}, [r] { return r->exited() && r->outputClosed(); }, Clock::now() + kRunDeadline))
        errors_ += "the recorder did not end";
    r->stop();
    errors_ += r->err();
    if (r->status() != 0) errors_ += "(recorder status " + std::to_string(r->status()) + ")";
    return parseTranscript(r->out());
}

// Each line starts with a word that names its kind. Every line goes into all, in order, so lines
// of an unknown kind are kept there too; complete stays unset if the "end" line is absent, as when
// the output was cut off.
Transcript parseTranscript(const std::string& text) {
    Transcript t;
    for (const std::string& line : lines(text)) {
        t.all.push_back(line);
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        // The text after the kind and one space, with its inner spacing intact, which word-by-word
        // reading would lose. A line with nothing after the kind gives an empty string.
        auto rest = [&line, &kind] { return line.size() > kind.size() ? line.substr(kind.size() + 1) : std::string(); };
        if (kind == "ready") {
            t.ready = line;
        } else if (kind == "out" || kind == "out-unterminated") {
            t.out.push_back(kind == "out" ? rest() : "(unterminated) " + rest());
        } else if (kind == "raw") {
            std::string action, what, name;
            words >> action >> what >> name;
            // "raw press button 1" becomes "press button 1", while for other devices only the name
            // stays, as in "press Return".
            t.raw.push_back(action + " " + (what == "button" ? "button " + name : name));
        } else if (kind == "key") {
            Transcript::Key key;
            std::string action, state, text;
            words >> action >> key.keysym >> state >> text;
            key.press = action == "press";
            key.state = static_cast<unsigned>(std::strtoul(state.c_str() + 6, nullptr, 16)); // "state=0x.."
            // Two hex digits make one byte, starting behind the five characters of "text=":
            // "text=6162" gives "ab". A lone last digit is skipped, and no digits leave the text
            // empty.
            for (std::size_t i = 5; i + 1 < text.size(); i += 2)                               // "text=.."
                key.text += static_cast<char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
            t.keys.push_back(key);
        } else if (kind == "button") {
            std::string action, number, at, where;
            words >> action >> number >> at >> where;
            t.buttons.push_back(action + " " + number + " at " + where);
        } else if (kind == "motion") {
            t.motions.push_back(rest());
        } else if (kind == "end") {
            t.complete = true;
        } else if (kind == "numlock") {
            t.numlock = rest();
        } else if (kind == "keys-down") {
            t.keysDown = rest();
        } else if (kind == "buttons-down") {
            t.buttonsDown = rest();
        } else if (kind == "pointer") {
            t.pointer = rest();
        }
    }
    return t;
}

// Reduces the key presses to what a reader would call typed. Releases and presses of modifier keys
// alone are left out; other modifiers show through the state of the key they act on.
std::vector<std::string> Transcript::typed() const {
    static const char* const modifierKeys[] = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R",
                                               "Meta_L", "Meta_R", "Super_L", "Super_R", "Num_Lock", "Caps_Lock",
                                               "ISO_Level3_Shift", "Mode_switch"};
    // Bits of the X11 state mask. Mod2, usually Num Lock, is left out on purpose of the comparison
    // below, so its state does not change the result.
    constexpr unsigned kShift = 1u << 0, kLock = 1u << 1, kControl = 1u << 2, kMod1 = 1u << 3, kMod4 = 1u << 6;
    std::vector<std::string> units;
    for (const Key& key : keys) {
        if (!key.press) continue;
        bool modifier = false;
        for (const char* name : modifierKeys) modifier = modifier || key.keysym == name;
        if (modifier) continue;
        const unsigned state = key.state & (kShift | kLock | kControl | kMod1 | kMod4);
        // A printable character stands for itself, since its text already reflects Shift and Lock:
        // Shift with a gives "A". Control, Alt or Super makes it a named unit instead, as do keys
        // without printable text: Return gives "<Return>" and Shift with Left gives
        // "<Shift+Left>".
        if (key.text.size() == 1 && key.text[0] >= 0x20 && key.text[0] < 0x7f && !(state & (kControl | kMod1 | kMod4))) {
            units.push_back(key.text);
            continue;
        }
        std::string unit = "<";
        if (state & kShift) unit += "Shift+";
        if (state & kLock) unit += "Lock+";
        if (state & kControl) unit += "Control+";
        if (state & kMod1) unit += "Alt+";
        if (state & kMod4) unit += "Super+";
        units.push_back(unit + key.keysym + ">");
    }
    return units;
}

// Finds the first line that begins with the text, not one that merely contains it. Comparing two
// indexes shows which event came first; -1 means there is none.
int Transcript::indexOf(const std::string& text) const {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].rfind(text, 0) == 0) return static_cast<int>(i);
    return -1;
}

RecordedRun recordRun(const TempDir& dir, const std::string& display, const std::vector<std::string>& recorderArguments,
                      const std::string& script, const std::vector<std::string>& environment) {
    RecordedRun result;
    Recorder recorder(display, recorderArguments);
    // Without a ready recorder the tool is not started, so result.run keeps its initial values and
    // recorderErrors holds the reason.
    if (!recorder.ready()) {
        result.transcript = recorder.finish();
        result.recorderErrors = recorder.errors();
        return result;
    }
    RunOptions run;
    run.environment = environment;
    run.environment.push_back("DISPLAY=" + display);
    run.stdoutFd = recorder.input();
    const auto started = Clock::now();
    StartedTool tool = startCalculator(dir, script, run);
    recorder.closeInput(); // the recorder sees the end of its input when the tool has ended
    Child* t = tool.child.get();
    Child* r = recorder.process();
    // Both children are pumped together so that neither blocks on a full pipe. A false result can
    // therefore also mean that the recorder, not the tool, was still running.
    const bool finished = Child::pump(
        {t, r}, [t, r] { return t->exited() && t->outputClosed() && r->exited() && r->outputClosed(); },
        started + tool.deadline);
    // Stopping the tool first closes its end of the pipe, so after a timeout the recorder can
    // still reach the end of its input in finish().
    t->stop();
    finishRun(result.run, tool, finished, started);
    result.transcript = recorder.finish();
    result.recorderErrors = recorder.errors();
    return result;
}

} // namespace e2e
