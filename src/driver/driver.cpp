// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "driver/driver.h"

#include <iostream>

#include "keys/key_injector.h"
#include "link/calculator_link.h"

namespace {

// One line of output, flushed at once so a pipe or file sees it when it is printed. The state of
// the stream is never looked at: a line that cannot be written is simply lost.
void say(const char* line) { std::cout << line << '\n' << std::flush; }

} // namespace

const char* connectFailureMessage(ConnectStatus status) {
    switch (status) {
    case ConnectStatus::NotFound:
        return "fx-9860 not found! Check the USB port and Add-in status.";
    case ConnectStatus::AccessDenied:
        return "Access error! Check if the USB port has been occupied.";
    case ConnectStatus::DriverUnsupported:
        return "Driver error! Please read the doc and use Zadig to replace the driver.";
    default:
        return "Other error in connect process!";
    }
}

const char* transmitFailureMessage(LinkStatus status) {
    if (status == LinkStatus::Disconnected) return "Device disconnect!";
    return "Other error in transmit process!";
}

int runQuorvik() {
    say("Quorvik v0.1");
    say("Copyright (C) 2026 the Quorvik developers. Free software, without any warranty.");
    say("");

    const ConnectStatus connected = calculatorLink.connect();
    if (connected != ConnectStatus::Connected) {
        say(connectFailureMessage(connected));
        return 1;
    }
    say("Connect fx-9860 calculator!");

    LinkStatus status;
    do {
        status = keyInjector.handleNextToken();
    } while (status == LinkStatus::Ok);
    say(transmitFailureMessage(status));
    return 1;
}
