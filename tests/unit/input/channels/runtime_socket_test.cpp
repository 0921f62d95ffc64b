// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The only socket of a kind in XDG_RUNTIME_DIR, as a user service finds the compositor's socket
// ("wayland-" and any end) and sway's ("sway-ipc." ... ".sock"): in directories made as a desktop
// leaves them, with the sockets of other programs (PipeWire, the session bus), lock files, and
// files, directories and FIFOs that bear a socket's name.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/channels/runtime_socket.h"

namespace {

// Runs onlySocket against real directory entries instead of a mocked listing. Each row of the
// test's table names the entries to make, the prefix and suffix to look for, and the name
// expected, if one is. For every row the loop creates a fresh RuntimeDirectory, fills it through
// make, asks onlySocket, and compares both its answer and the name it wrote. The directory goes
// away at the end of the iteration, so no row sees another's entries.
enum class Kind { Socket, File, Directory, Fifo };

struct Entry {
    const char* name;
    Kind kind;
};

// A directory of its own for each case, removed again at the end.
class RuntimeDirectory {
public:
    // mkdtemp overwrites the six X's in place, so the template has to be a writable array. When it
    // fails, path_ stays empty, which the test asserts on and the destructor checks before
    // removing anything.
    RuntimeDirectory() {
        char name[] = "/tmp/quorvik-runtime-XXXXXX";
        if (mkdtemp(name)) path_ = name;
    }
    ~RuntimeDirectory() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

    // Makes the entry; false (with a failure added) when it cannot be made.
    bool make(const Entry& entry) const {
        const std::string path = path_ + "/" + entry.name;
        switch (entry.kind) {
        case Kind::Socket: {
            // The socket's file stays when the socket is closed, as one that nobody listens on.
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // sun_path is small (108 bytes on Linux) and snprintf would cut a longer path short,
            // binding a different name. The paths here fit: 27 characters of directory, a slash
            // and at most 24 of name make 52.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (fd >= 0) close(fd);
            EXPECT_TRUE(bound) << "cannot make the socket " << path;
            return bound;
        }
        case Kind::File:
            // The temporary stream creates the empty file and closes it at the end of the
            // statement.
            std::ofstream(path) << "";
            break;
        case Kind::Directory:
            std::filesystem::create_directory(path);
            break;
        case Kind::Fifo:
            mkfifo(path.c_str(), 0600);
            break;
        }
        // The calls for the three other kinds report nothing themselves, so this one look at the
        // entry catches a failure of any of them.
        const bool made = std::filesystem::exists(std::filesystem::symlink_status(path));
        EXPECT_TRUE(made) << "cannot make " << path;
        return made;
    }

private:
    std::string path_;
};

std::string namesOf(const std::vector<Entry>& entries) {
    // Indexed by the value of Kind, so the order must match the enumerators.
    static const char* const kinds[] = {"socket", "file", "directory", "FIFO"};
    std::string names;
    for (const Entry& entry : entries)
        names += std::string(names.empty() ? "" : ", ") + entry.name + " (" + kinds[static_cast<int>(entry.kind)] + ")";
    return "{" + names + "}";
}

TEST(RuntimeSocket, OnlySocketOfAKind) {
    const char kWayland[] = "wayland-";
    const char kSway[] = "sway-ipc.";
    const char kSock[] = ".sock";
    // A null found covers both no match and several. In the row with the shared dot,
    // "sway-ipc.sock" has 13 characters while prefix and suffix need 9 + 5 = 14, so they would
    // overlap and the name must not count.
    const struct {
        const char* what;
        const char* prefix;
        const char* suffix;
        std::vector<Entry> entries;
        const char* found; // nullptr: none
    } cases[] = {
        {"the compositor's socket among a desktop's", kWayland, "",
         {{"bus", Kind::Socket}, {"pipewire-0", Kind::Socket}, {"pipewire-0-manager", Kind::Socket},
          {"wayland-1", Kind::Socket}, {"wayland-1.lock", Kind::File}, {"pulse", Kind::Directory}},
         "wayland-1"},
        {"PipeWire's socket, no compositor", kWayland, "",
         {{"pipewire-0", Kind::Socket}, {"wayland-0.lock", Kind::File}}, nullptr},
        {"two compositors: which is the user's cannot be told", kWayland, "",
         {{"wayland-1", Kind::Socket}, {"wayland-2", Kind::Socket}, {"pipewire-0", Kind::Socket}}, nullptr},
        {"a compositor's names on what is no socket", kWayland, "",
         {{"wayland-0.lock", Kind::File}, {"wayland-1", Kind::File}, {"wayland-2", Kind::Directory},
          {"wayland-3", Kind::Fifo}},
         nullptr},
        {"a socket whose name only contains the prefix", kWayland, "",
         {{"xwayland-1", Kind::Socket}, {"wayland-2", Kind::Socket}}, "wayland-2"},
        {"no entries", kWayland, "", {}, nullptr},

        {"sway's socket among a desktop's", kSway, kSock,
         {{"bus", Kind::Socket}, {"pipewire-0", Kind::Socket}, {"wayland-1", Kind::Socket},
          {"wayland-1.lock", Kind::File}, {"sway-ipc.1000.1234.sock", Kind::Socket}},
         "sway-ipc.1000.1234.sock"},
        {"sway's socket beside its neighbours' names", kSway, kSock,
         {{"sway-ipc2.1000.7.sock", Kind::Socket}, {"sway-ipc.1000.8.sock.old", Kind::Socket},
          {"sway-ipc.1000.9.socket", Kind::Socket}, {"sway-ipc.1000.1234.sock", Kind::Socket}},
         "sway-ipc.1000.1234.sock"},
        {"two sways", kSway, kSock,
         {{"sway-ipc.1000.1234.sock", Kind::Socket}, {"sway-ipc.1000.5678.sock", Kind::Socket}}, nullptr},
        {"a name where the prefix's dot is the suffix's", kSway, kSock, {{"sway-ipc.sock", Kind::Socket}}, nullptr},
        {"sway's names on what is no socket", kSway, kSock,
         {{"sway-ipc.1000.1.sock", Kind::File}, {"sway-ipc.1000.2.sock", Kind::Directory},
          {"sway-ipc.1000.3.sock", Kind::Fifo}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + namesOf(c.entries));
        RuntimeDirectory directory;
        ASSERT_FALSE(directory.path().empty()) << "no temporary directory";
        bool made = true;
        // make stands before && so that the remaining entries are still tried after one fails.
        for (const Entry& entry : c.entries) made = directory.make(entry) && made;
        // make has already recorded the failure; a half-filled directory would only add misleading
        // ones.
        if (!made) continue;
        // Starts empty so that the message below can print it even if nothing was written.
        char name[64] = "";
        const bool found = input::onlySocket(directory.path().c_str(), c.prefix, c.suffix, name, sizeof name);
        EXPECT_EQ(found, c.found != nullptr) << "onlySocket wrote \"" << name << "\"";
        // The names are compared only when both sides have one; a disagreement was reported just
        // above, and c.found may be null.
        if (c.found && found) {
            EXPECT_STREQ(name, c.found);
        }
    }
}

// A directory that cannot be opened must give a plain false from both functions, just as one
// without sockets does.
TEST(RuntimeSocket, NoDirectoryHasNoSocket) {
    char name[64] = "";
    EXPECT_FALSE(input::onlySocket("/nonexistent/quorvik-runtime", "wayland-", "", name, sizeof name));
    EXPECT_FALSE(input::isSocket("/nonexistent/quorvik-runtime", "wayland-0"));
}

} // namespace
