// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// A private session bus for a test: a dbus-daemon of its own, listening in a directory of its own,
// whose address is put into DBUS_SESSION_BUS_ADDRESS for the test's lifetime.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

extern char** environ;

class PrivateSessionBus : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("quorvik-bus-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        address_ = "unix:path=" + (dir_ / "bus").string();
        const std::string listen = "--address=" + address_;
        // The daemon prints its address once it takes connections; the socket file is there
        // earlier, and a connection then is refused.
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3", listen.c_str(), nullptr};
        posix_spawn_file_actions_t actions; // it complains that root may not raise its fd limit here
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        const int spawned = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (spawned != 0) close(ready[0]);
        ASSERT_EQ(spawned, 0) << "dbus-daemon is needed (Debian: dbus-daemon)";
        std::string printed;
        char byte;
        pollfd readable = {ready[0], POLLIN, 0};
        while (printed.find('\n') == std::string::npos && poll(&readable, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1)
            printed += byte;
        close(ready[0]);
        ASSERT_NE(printed.find('\n'), std::string::npos) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    std::string address_;
    pid_t daemon_ = -1;
};

// A service of a test's own on that bus: it owns `name` and offers `vtable` (with `owner` as its
// data) at `path`, on a thread of its own, which runs `turn` (the signals to send now) before each
// look at the bus. Declared as its owner's last member, it stops before the owner's other members go.
class BusService {
public:
    BusService(const std::string& address, const char* name, const char* path, const char* interface,
               const sd_bus_vtable* vtable, void* owner, std::function<void(sd_bus*)> turn)
        : turn_(std::move(turn)) {
        EXPECT_GE(sd_bus_new(&bus_), 0);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        EXPECT_GE(sd_bus_start(bus_), 0);
        EXPECT_GE(sd_bus_add_object_vtable(bus_, &slot_, path, interface, vtable, owner), 0);
        EXPECT_GE(sd_bus_request_name(bus_, name, 0), 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                turn_(bus_);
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

private:
    std::function<void(sd_bus*)> turn_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
