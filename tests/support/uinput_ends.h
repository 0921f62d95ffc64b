// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// The uinput backend attached to one end of a socket pair that stands in for /dev/uinput: the
// test reads the events from the other end, one write at a time (a packet socket keeps each write
// whole), and writes the LED reports the kernel would send back.
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "input/uinput/device.h"

namespace uinput_ends {

struct InputEvent {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    friend bool operator==(const InputEvent& a, const InputEvent& b) { return a.type == b.type && a.code == b.code && a.value == b.value; }
    friend std::ostream& operator<<(std::ostream& out, const InputEvent& e) {
        return out << "{type " << e.type << ", code " << e.code << ", value " << e.value << "}";
    }
};
using InputEvents = std::vector<InputEvent>;

inline const InputEvent kSyn = {EV_SYN, SYN_REPORT, 0};
inline InputEvents press(std::uint16_t key) { return {{EV_KEY, key, 1}, kSyn}; }
inline InputEvents release(std::uint16_t key) { return {{EV_KEY, key, 0}, kSyn}; }
inline InputEvents operator+(InputEvents a, const InputEvents& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UinputBackend : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        input::uinput::attach(ends[0]);
    }
    void TearDown() override {
        close(ends[0]);
        close(ends[1]);
    }

    // The backend's writes so far, each with its events.
    std::vector<InputEvents> writes() {
        std::vector<InputEvents> all;
        input_event batch[256];
        ssize_t n;
        while ((n = recv(ends[1], batch, sizeof batch, MSG_DONTWAIT)) > 0) {
            EXPECT_EQ(n % static_cast<ssize_t>(sizeof batch[0]), 0) << "a partial input_event was written";
            InputEvents events;
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof batch[0]); ++i)
                events.push_back({batch[i].type, batch[i].code, batch[i].value});
            all.push_back(events);
        }
        return all;
    }

    // Flushes, and gives back what the backend wrote, which must have been one write or none.
    InputEvents flushed() {
        input::uinput::flush();
        const std::vector<InputEvents> all = writes();
        EXPECT_LE(all.size(), 1u) << "the events of one batch were written in several writes";
        return all.empty() ? InputEvents{} : all.front();
    }

public:
    // What the kernel sends back through the device when an LED changes.
    void reportLed(std::uint16_t led, std::int32_t value) {
        input_event e{};
        e.type = EV_LED;
        e.code = led;
        e.value = value;
        ASSERT_EQ(write(ends[1], &e, sizeof e), static_cast<ssize_t>(sizeof e));
    }

    // Waits until the backend has read every report written to it, at most 2 s.
    void awaitReportsRead() {
        for (int i = 0; i < 2000; ++i) {
            pollfd unread = {ends[0], POLLIN, 0};
            if (poll(&unread, 1, 0) == 0) return;
            usleep(1000);
        }
        ADD_FAILURE() << "the backend did not read the reports";
    }

    // Throws away the reports the backend has not read, so that what it took in before is what
    // the test sees.
    void throwAwayUnreadReports() {
        input_event reports[64];
        while (recv(ends[0], reports, sizeof reports, MSG_DONTWAIT) > 0) {
        }
    }

    int ends[2] = {-1, -1};
};

} // namespace uinput_ends
