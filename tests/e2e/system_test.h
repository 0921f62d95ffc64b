// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// What the USB and the X system tests share: the expected output and a fixture with a private
// X server, so that whatever the program types lands there and never on the desktop of whoever
// runs the tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

inline const std::vector<std::string>& banner() {
    static const std::vector<std::string> lines = {
        "Quorvik v0.1",
        "Copyright (C) 2026 the Quorvik developers. Free software, without any warranty.",
        "",
    };
    return lines;
}

inline const char* const kNotFound = "fx-9860 not found! Check the USB port and Add-in status.";
inline const char* const kAccessError = "Access error! Check if the USB port has been occupied.";
inline const char* const kConnectError = "Other error in connect process!";
inline const char* const kConnected = "Connect fx-9860 calculator!";
inline const char* const kDisconnect = "Device disconnect!";
inline const char* const kTransmitError = "Other error in transmit process!";

// The whole output of a run that connected, echoed `tokens` and ended with `closing`.
inline std::vector<std::string> connectedOutput(const std::vector<std::string>& tokens, const std::string& closing) {
    std::vector<std::string> out = banner();
    out.push_back(kConnected);
    for (const std::string& token : tokens) out.push_back("#Receive: " + token);
    out.push_back(closing);
    return out;
}

// One calculator at port 1-1 that sends `tokens`, one packet each, then answers with `ending`.
inline std::string calculatorSending(const std::vector<std::string>& tokens, const std::string& ending = "stall") {
    std::string script = "device 1-1 07cf:6101\n";
    for (const std::string& token : tokens) script += "  " + packetOf(token) + "\n";
    return script + "  " + ending + "\n";
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  | " + line + "\n";
    return text;
}

class WithXServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.running()) << "Xvfb did not start:\n" << x.log(); }

    void TearDown() override {
        // The emulated calculator removes its testbed; one left behind means it was killed.
        for (const std::string& name : dir.entries())
            EXPECT_NE(name.rfind("umockdev.", 0), 0u) << "left behind: " << dir.path() << "/" << name;
    }

    TempDir dir{QUORVIK_SYSTEM_TEST_TMP};
    XServer x{dir};
};

} // namespace e2e
