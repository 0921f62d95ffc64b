// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A sway that answers GET_INPUTS and SUBSCRIBE on its socket and sends the input events it is
// given, as sway 1.7 and 1.10 do. It can also speak something that is not sway's IPC at all.
class FakeSway {
public:
    FakeSway(const std::string& path, std::string inputs, bool speaksIpc = true) : inputs_(std::move(inputs)), ipc_(speaksIpc) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where = {};
        where.sun_family = AF_UNIX;
        std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSway() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        if (client_ >= 0) close(client_);
    }
    // What it answers to GET_INPUTS from now on.
    void answerInputs(const std::string& json) {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_ = json;
    }
    void sendEvent(const std::string& json) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(json);
    }

private:
    void reply(std::uint32_t type, const std::string& payload) {
        std::string message = ipc_ ? "i3-ipc" : "HTTP/1";
        const auto length = static_cast<std::uint32_t>(payload.size());
        message.append(reinterpret_cast<const char*>(&length), 4);
        message.append(reinterpret_cast<const char*>(&type), 4);
        message += payload;
        // In two parts, as a socket may deliver it.
        const std::size_t half = message.size() / 2;
        (void)!send(client_, message.data(), half, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)!send(client_, message.data() + half, message.size() - half, MSG_NOSIGNAL);
    }
    void serve() {
        client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return;
        std::string in;
        while (!stop_) {
            pollfd ready = {client_, POLLIN, 0};
            if (poll(&ready, 1, 20) == 1) {
                char chunk[4096];
                const ssize_t n = recv(client_, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                in.append(chunk, static_cast<std::size_t>(n));
            }
            while (in.size() >= 14) {
                std::uint32_t length, type;
                std::memcpy(&length, in.data() + 6, 4);
                std::memcpy(&type, in.data() + 10, 4);
                if (in.size() < 14 + length) break;
                in.erase(0, 14 + length);
                if (type == 2) reply(2, R"({"success":true})");
                if (type == 100) {
                    std::string inputs;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        inputs = inputs_;
                    }
                    reply(100, inputs);
                }
            }
            std::vector<std::string> events;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                events.swap(events_);
            }
            for (const std::string& event : events) reply(0x80000015, event);
        }
    }

    int listener_ = -1;
    int client_ = -1;
    std::string inputs_;
    bool ipc_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

