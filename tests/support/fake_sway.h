// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <json-c/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A sway that answers GET_INPUTS and SUBSCRIBE on its socket and sends the input events it is
// given, as sway 1.7 and 1.10 do: only to a client that has subscribed to "input" (sway answers a
// subscription to an event it does not know with success false, and sends nothing of it). It can
// also speak something that is not sway's IPC at all, and be too busy to take a connection for a
// while (its main loop held up, its backlog full).
class FakeSway {
public:
    FakeSway(const std::string& path, std::string inputs, bool speaksIpc = true,
             std::chrono::milliseconds busyFor = std::chrono::milliseconds(0))
        : inputs_(std::move(inputs)), ipc_(speaksIpc) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where = {};
        where.sun_family = AF_UNIX;
        std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        const bool busy = busyFor.count() > 0;
        EXPECT_EQ(listen(listener_, busy ? 0 : 4), 0);
        if (busy) {
            // A backlog of none holds one connection that is not taken yet: this one fills it.
            filler_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        }
        thread_ = std::thread([this, busyFor] { serve(busyFor); });
    }
    ~FakeSway() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        if (client_ >= 0) close(client_);
        if (filler_ >= 0) close(filler_);
    }
    // What it answers to GET_INPUTS from now on.
    void answerInputs(const std::string& json) {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_ = json;
    }
    void sendEvent(const std::string& json) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({message(0x80000015, json), 1, true});
    }
    // Sends these events, `times` over, as fast as the socket takes them.
    void flood(const std::vector<std::string>& events, int times) {
        std::string all;
        for (const std::string& event : events) all += message(0x80000015, event);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({all, times, false});
    }

private:
    struct Burst {
        std::string bytes;
        int times;
        bool inTwoParts;
    };

    std::string message(std::uint32_t type, const std::string& payload) const {
        std::string message = ipc_ ? "i3-ipc" : "HTTP/1";
        const auto length = static_cast<std::uint32_t>(payload.size());
        message.append(reinterpret_cast<const char*>(&length), 4);
        message.append(reinterpret_cast<const char*>(&type), 4);
        return message + payload;
    }
    // Sends all of it, waiting while the socket is full; false once the fake stops or the client
    // has gone.
    bool sendAll(const char* bytes, std::size_t size) {
        for (std::size_t at = 0; at < size;) {
            if (stop_) return false;
            const ssize_t n = send(client_, bytes + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                at += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd room = {client_, POLLOUT, 0};
            poll(&room, 1, 20);
        }
        return true;
    }
    bool deliver(const Burst& burst) {
        if (burst.inTwoParts) { // as a socket may deliver it
            const std::size_t half = burst.bytes.size() / 2;
            if (!sendAll(burst.bytes.data(), half)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return sendAll(burst.bytes.data() + half, burst.bytes.size() - half);
        }
        for (int i = 0; i < burst.times; ++i)
            if (!sendAll(burst.bytes.data(), burst.bytes.size())) return false;
        return true;
    }
    // sway's SUBSCRIBE: a JSON array of event names, taken in turn; an unknown one ends the
    // subscription with success false (the names before it stay taken).
    std::string subscribe(const std::string& payload) {
        static const char* const kEvents[] = {"workspace", "output", "mode", "window", "barconfig_update",
                                              "binding", "shutdown", "tick", "bar_state_update", "input"};
        json_object* names = json_tokener_parse(payload.c_str());
        bool known = json_object_is_type(names, json_type_array);
        for (std::size_t i = 0; known && i < json_object_array_length(names); ++i) {
            json_object* name = json_object_array_get_idx(names, i);
            const char* text = json_object_is_type(name, json_type_string) ? json_object_get_string(name) : "";
            known = std::any_of(std::begin(kEvents), std::end(kEvents), [&](const char* e) { return std::strcmp(e, text) == 0; });
            if (known && std::strcmp(text, "input") == 0) subscribed_ = true;
        }
        json_object_put(names);
        return known ? R"({"success": true})" : R"({"success": false})";
    }
    void serve(std::chrono::milliseconds busyFor) {
        for (const auto free = std::chrono::steady_clock::now() + busyFor; !stop_ && std::chrono::steady_clock::now() < free;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (filler_ >= 0) { // the backlog has room again
            const int filler = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (filler >= 0) close(filler);
        }
        if (stop_) return;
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
                const std::string payload = in.substr(14, length);
                in.erase(0, 14 + length);
                if (type == 2 && !deliver({message(2, subscribe(payload)), 1, true})) return;
                if (type == 100) {
                    std::string inputs;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        inputs = inputs_;
                    }
                    if (!deliver({message(100, inputs), 1, true})) return;
                }
            }
            std::vector<Burst> events;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                events.swap(events_);
            }
            if (!subscribed_) continue; // sway sends its events to subscribers only
            for (const Burst& burst : events)
                if (!deliver(burst)) return;
        }
    }

    int listener_ = -1;
    int client_ = -1;
    int filler_ = -1;
    std::string inputs_;
    bool ipc_;
    bool subscribed_ = false;
    std::mutex mutex_;
    std::vector<Burst> events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
