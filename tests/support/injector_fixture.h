// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <libusb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_stdout.h"
#include "expected_events.h"
#include "fake_libusb.h"
#include "keys/key_injector.h"
#include "link/calculator_link.h"

// Runs the process-wide link against one fake calculator and gives each test a fresh injector.
class InjectorTest : public testing::Test {
protected:
    void SetUp() override {
        fake_usb::Script s;
        s.devices = {{0x07CF, 0x6101}};
        fake_usb::reset(s);
        CapturedStdout quiet;
        ASSERT_EQ(calculatorLink.connect(), ConnectStatus::Connected);
        input::recording::reset(/*numLockOn=*/true);
    }

    // The calculator's next packets: each token with its NUL, and then `last`.
    void send(const std::vector<std::string>& tokens, fake_usb::Read last = fake_usb::failure(LIBUSB_ERROR_PIPE)) {
        std::vector<fake_usb::Read> reads;
        for (const std::string& token : tokens) reads.push_back(fake_usb::packet(token + std::string(1, '\0')));
        reads.push_back(std::move(last));
        fake_usb::replaceReads(std::move(reads));
    }

    // Handles one token and gives back the events it sent.
    expected::Events handle(const std::string& token) {
        send({token});
        input::recording::clearEvents();
        CapturedStdout quiet;
        EXPECT_EQ(injector.handleNextToken(), LinkStatus::Ok) << token;
        return expected::recorded();
    }

    KeyInjector injector;
};

