// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// A private session bus for a test: a dbus-daemon of its own, listening in a directory of its own,
// whose address is put into DBUS_SESSION_BUS_ADDRESS for the test's lifetime; services and
// clients of the test's own on it, and a stand-in between the program and the bus that holds
// back the program's question who owns a name.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

// A dbus-daemon listening in `dir` (made for it, removed with it), from its construction on.
class BusDaemon {
public:
    explicit BusDaemon(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        address_ = "unix:path=" + (dir_ / "bus").string();
        const std::string listen = "--address=" + address_;
        // The daemon prints its address once it takes connections; the socket file is there
        // earlier, and a connection then is refused.
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe for dbus-daemon";
            return;
        }
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3", listen.c_str(), nullptr};
        posix_spawn_file_actions_t actions; // it complains that root may not raise its fd limit here
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        const int spawned = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (spawned != 0) {
            daemon_ = -1;
            close(ready[0]);
            ADD_FAILURE() << "dbus-daemon is needed (Debian: dbus-daemon)";
            return;
        }
        std::string printed;
        char byte;
        pollfd readable = {ready[0], POLLIN, 0};
        while (printed.find('\n') == std::string::npos && poll(&readable, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1)
            printed += byte;
        close(ready[0]);
        started_ = printed.find('\n') != std::string::npos;
        if (!started_) ADD_FAILURE() << "dbus-daemon did not start";
    }
    ~BusDaemon() {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;

    bool started() const { return started_; }
    const std::string& address() const { return address_; }
    std::filesystem::path socket() const { return dir_ / "bus"; }

private:
    std::filesystem::path dir_;
    std::string address_;
    pid_t daemon_ = -1;
    bool started_ = false;
};

class PrivateSessionBus : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("quorvik-bus-" + std::to_string(getpid()));
        daemon_ = std::make_unique<BusDaemon>(dir_);
        ASSERT_TRUE(daemon_->started());
        address_ = daemon_->address();
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override {
        daemon_.reset();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    std::filesystem::path dir_;
    std::string address_;
    std::unique_ptr<BusDaemon> daemon_;
};

// Returns once the bus has passed on everything this connection sent before: it answers a
// question only after what came before it on the same connection, and writes out a signal to
// each of its receivers as it takes it.
inline void passedOn(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    EXPECT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                 &error, &reply, ""),
              0)
        << (error.message ? error.message : "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

// Sends a signal to `destination` alone (null: to whoever matches it), with the values of `types`.
inline int sendSignalv(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                       const char* types, va_list values) {
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(bus, &signal, path, interface, member);
    if (r >= 0 && destination) r = sd_bus_message_set_destination(signal, destination);
    if (r >= 0) r = sd_bus_message_appendv(signal, types, values);
    if (r >= 0) r = sd_bus_send(bus, signal, nullptr);
    sd_bus_message_unref(signal);
    return r;
}

// A client of the test's own on that bus, used from the test's thread: it sends signals in
// anyone's name, as any client can.
class BusClient {
public:
    explicit BusClient(const std::string& address) {
        EXPECT_GE(sd_bus_new(&bus_), 0);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        EXPECT_GE(sd_bus_start(bus_), 0);
    }
    ~BusClient() { sd_bus_flush_close_unref(bus_); }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    std::string uniqueName() {
        const char* name = nullptr;
        EXPECT_GE(sd_bus_get_unique_name(bus_, &name), 0);
        return name ? name : "";
    }
    // Sends a signal (see sendSignalv) and returns once the bus has passed it on.
    void signal(const char* destination, const char* path, const char* interface, const char* member, const char* types, ...) {
        va_list values;
        va_start(values, types);
        EXPECT_GE(sendSignalv(bus_, destination, path, interface, member, types, values), 0) << member;
        va_end(values);
        passedOn(bus_);
    }

private:
    sd_bus* bus_ = nullptr;
};

// A service of a test's own on that bus: it owns `name` and offers `vtable` (with `owner` as its
// data) at `path`, on a thread of its own, which runs `turn` (the signals to send now) before each
// look at the bus. Declared as its owner's last member, it stops before the owner's other members go.
class BusService {
public:
    BusService(const std::string& address, const char* name, const char* path, const char* interface,
               const sd_bus_vtable* vtable, void* owner, std::function<void(sd_bus*)> turn = [](sd_bus*) {})
        : turn_(std::move(turn)) {
        EXPECT_GE(sd_bus_new(&bus_), 0);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        EXPECT_GE(sd_bus_start(bus_), 0);
        EXPECT_GE(sd_bus_add_object_vtable(bus_, &slot_, path, interface, vtable, owner), 0);
        EXPECT_GE(sd_bus_request_name(bus_, name, 0), 0) << name;
        thread_ = std::thread([this] {
            while (!stop_) {
                turn_(bus_);
                runJobs();
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 20000); // µs
            }
        });
    }
    ~BusService() {
        stop_ = true;
        thread_.join();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }

    // Runs `job` on the service's thread, with its bus, and returns once it has run.
    void onBus(std::function<void(sd_bus*)> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        const unsigned long mine = ++queued_;
        done_.wait(lock, [&] { return ran_ >= mine; });
    }
    std::string uniqueName() {
        std::string unique;
        onBus([&](sd_bus* bus) {
            const char* name = nullptr;
            if (sd_bus_get_unique_name(bus, &name) >= 0 && name) unique = name;
        });
        return unique;
    }

private:
    void runJobs() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!jobs_.empty()) {
            std::function<void(sd_bus*)> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job(bus_);
            lock.lock();
            ++ran_;
            done_.notify_all();
        }
    }

    std::function<void(sd_bus*)> turn_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void(sd_bus*)>> jobs_;
    unsigned long queued_ = 0, ran_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Stands between one client and the bus, passing everything on both ways, except the client's
// GetNameOwner calls: those are held back until release(). The bus answers them only after what
// it takes meanwhile, so a signal sent to the client in the meantime comes to it before it learns
// who owns the name. The client connects to address().
class HeldOwnerQuestions {
public:
    HeldOwnerQuestions(const std::filesystem::path& socket, std::filesystem::path bus) : path_(socket), bus_(std::move(bus)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un where = at(path_);
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~HeldOwnerQuestions() {
        stop_ = true;
        thread_.join();
        for (int fd : {listener_, client_, upstream_})
            if (fd >= 0) close(fd);
        std::filesystem::remove(path_);
    }
    HeldOwnerQuestions(const HeldOwnerQuestions&) = delete;
    HeldOwnerQuestions& operator=(const HeldOwnerQuestions&) = delete;

    std::string address() const { return "unix:path=" + path_.string(); }
    // True once a GetNameOwner call is held back, within `within`.
    bool holding(std::chrono::milliseconds within = std::chrono::milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (held_ == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return held_ > 0;
    }
    // Passes the held calls on, and every later one.
    void release() { released_ = true; }

private:
    static sockaddr_un at(const std::filesystem::path& path) {
        sockaddr_un where = {};
        where.sun_family = AF_UNIX;
        std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
        return where;
    }
    static void sendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // The length of the whole message at the front of `bytes` (0 while it is not all there), and
    // whether it is a method call named GetNameOwner.
    static std::size_t message(const std::string& bytes, bool& ownerQuestion) {
        if (bytes.size() < 16) return 0;
        const bool little = bytes[0] == 'l';
        const auto u32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + (little ? i : 3 - i)])) << (8 * i);
            return v;
        };
        const std::size_t fields = u32(12);
        const std::size_t size = 16 + ((fields + 7) & ~std::size_t{7}) + u32(4);
        if (bytes.size() < size) return 0;
        // The header's fields: (code, variant) structs, each 8-aligned; the member's code is 3.
        ownerQuestion = false;
        const auto align = [](std::size_t at, std::size_t to) { return (at + to - 1) / to * to; };
        for (std::size_t at = 16; at + 3 < 16 + fields;) {
            at = align(at, 8);
            const char code = bytes[at];
            const std::size_t signatureLength = static_cast<unsigned char>(bytes[at + 1]);
            const char type = bytes[at + 2];
            at += 2 + signatureLength + 1;
            if (type == 's' || type == 'o') {
                at = align(at, 4);
                const std::size_t length = u32(at);
                if (code == 3 && bytes[1] == 1) ownerQuestion = bytes.compare(at + 4, length, "GetNameOwner") == 0 && length == 12;
                at += 4 + length + 1;
            } else if (type == 'g') {
                at += 1 + static_cast<unsigned char>(bytes[at]) + 1;
            } else if (type == 'u') {
                at = align(at, 4) + 4;
            } else {
                break;
            }
        }
        return size;
    }

    void passHeld() {
        if (!released_) return;
        for (const std::string& call : heldCalls_) sendAll(upstream_, call.data(), call.size());
        heldCalls_.clear();
    }

    // The client's bytes: its authentication (a NUL, then lines up to BEGIN) passes as it is, then
    // each whole message, the owner questions held while not released.
    void fromClient() {
        passHeld();
        std::size_t at = 0;
        if (!begun_) {
            for (std::size_t end; !begun_ && (end = fromClient_.find("\r\n", at)) != std::string::npos; at = end + 2)
                begun_ = fromClient_.compare(at, 5, "BEGIN") == 0 || fromClient_.compare(at, 6, std::string("\0BEGIN", 6)) == 0;
            if (!begun_) return; // the rest of the line is to come
            sendAll(upstream_, fromClient_.data(), at);
            fromClient_.erase(0, at);
        }
        bool ownerQuestion = false;
        for (std::size_t size; (size = message(fromClient_, ownerQuestion)) > 0; fromClient_.erase(0, size)) {
            if (ownerQuestion && !released_) {
                heldCalls_.push_back(fromClient_.substr(0, size));
                ++held_;
            } else {
                sendAll(upstream_, fromClient_.data(), size);
            }
        }
    }

    void serve() {
        char chunk[65536];
        while (!stop_) {
            passHeld();
            pollfd ready[3] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}, {upstream_, POLLIN, 0}};
            if (poll(ready, 3, 10) <= 0) continue;
            if (ready[0].revents & POLLIN && client_ < 0) {
                client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                upstream_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_un where = at(bus_);
                if (connect(upstream_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) ADD_FAILURE() << "no bus";
            }
            if (ready[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = recv(client_, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    shutdown(upstream_, SHUT_WR);
                    close(client_);
                    client_ = -1;
                } else {
                    fromClient_.append(chunk, static_cast<std::size_t>(n));
                    fromClient();
                }
            }
            if (ready[2].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = recv(upstream_, chunk, sizeof chunk, 0);
                if (n > 0 && client_ >= 0) sendAll(client_, chunk, static_cast<std::size_t>(n));
                if (n <= 0) {
                    close(upstream_);
                    upstream_ = -1;
                }
            }
        }
    }
    std::filesystem::path path_, bus_;
    int listener_ = -1, client_ = -1, upstream_ = -1;
    std::string fromClient_;
    bool begun_ = false;
    std::vector<std::string> heldCalls_;
    std::atomic<unsigned> held_{0}; // calls held so far
    std::atomic<bool> released_{false}, stop_{false};
    std::thread thread_;
};
