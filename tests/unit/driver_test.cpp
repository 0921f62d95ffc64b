// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// A whole run: banner, connect, token loop, closing message, exit status.
#include <libusb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_stdout.h"
#include "driver/driver.h"
#include "expected_events.h"
#include "fake_libusb.h"

namespace {

// A run prints this before it looks for the calculator, so each expected output starts with it,
// even where connecting fails. The run tests compare the whole of standard output, so one changed
// character here fails them all.
const std::string kBanner =
    "Quorvik v0.1\n"
    "Copyright (C) 2026 the Quorvik developers. Free software, without any warranty.\n"
    "\n";

// Only -1, -2 and -3 have a message of their own. The values -5, 1 and -100 check that a status
// outside the known ones gets the same text as -4.
TEST(ClosingMessages, ForEveryConnectResult) {
    const struct {
        int status;
        const char* message;
    } cases[] = {
        {-1, "fx-9860 not found! Check the USB port and Add-in status."},
        {-2, "Access error! Check if the USB port has been occupied."},
        {-3, "Driver error! Please read the doc and use Zadig to replace the driver."},
        {-4, "Other error in connect process!"},
        {-5, "Other error in connect process!"},
        {1, "Other error in connect process!"},
        {-100, "Other error in connect process!"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(connectFailureMessage(static_cast<ConnectStatus>(c.status)), c.message) << c.status;
}

// Only -1 reads as a disconnect; the other negative values and the positive 1 share the general
// message.
TEST(ClosingMessages, ForEveryTokenLoopResult) {
    const struct {
        int status;
        const char* message;
    } cases[] = {
        {-1, "Device disconnect!"},
        {-2, "Other error in transmit process!"},
        {-3, "Other error in transmit process!"},
        {1, "Other error in transmit process!"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(transmitFailureMessage(static_cast<LinkStatus>(c.status)), c.message) << c.status;
}

fake_usb::Script calculatorThatSends(std::vector<fake_usb::Read> reads) {
    fake_usb::Script s;
    s.devices = {{0x07CF, 0x6101}};
    s.reads = std::move(reads);
    return s;
}

struct RunCase {
    const char* name;
    fake_usb::Script script;
    std::string output; // after the banner
};

// The outputs leave out the banner but include the final newline, which the message functions do
// not return.
std::vector<RunCase> runCases() {
    using fake_usb::failure;
    using fake_usb::packet;
    std::vector<RunCase> cases;
    cases.push_back({"NoCalculator", fake_usb::Script{}, "fx-9860 not found! Check the USB port and Add-in status.\n"});
    for (const auto& [name, openResult, message] :
         std::vector<std::tuple<const char*, int, const char*>>{
             {"AccessRefused", LIBUSB_ERROR_ACCESS, "Access error! Check if the USB port has been occupied.\n"},
             {"WrongDriver", LIBUSB_ERROR_NOT_SUPPORTED,
              "Driver error! Please read the doc and use Zadig to replace the driver.\n"},
             {"GoneBeforeOpening", LIBUSB_ERROR_NO_DEVICE, "Other error in connect process!\n"},
         }) {
        // No reads are scripted because a failed open ends the run before the token loop.
        fake_usb::Script s = calculatorThatSends({});
        // The device stays in the list and only opening it fails. That is why
        // LIBUSB_ERROR_NO_DEVICE gives the general connect message here and not the "not found"
        // one, which needs an empty list as in NoCalculator.
        s.devices[0].openResult = openResult;
        cases.push_back({name, s, message});
    }
    // The length 4 keeps the NUL in the packet; without it the string would stop after "sin".
    // "nothing" comes without a NUL and is echoed just the same, and the empty packet prints no
    // line at all.
    cases.push_back({"DisconnectAfterTokens",
                     calculatorThatSends({packet(std::string("sin\0", 4)), packet("nothing"), fake_usb::emptyPacket(),
                                          packet("7"), failure(LIBUSB_ERROR_PIPE)}),
                     "Connect fx-9860 calculator!\n#Receive: sin\n#Receive: nothing\n#Receive: 7\nDevice disconnect!\n"});
    // A timeout is not waited out with another read: the first one ends the run.
    cases.push_back({"FirstReadTimesOut", calculatorThatSends({failure(LIBUSB_ERROR_TIMEOUT)}),
                     "Connect fx-9860 calculator!\nOther error in transmit process!\n"});
    // A device that vanishes during a read counts as a transmit error; only the pipe error above
    // gives "Device disconnect!".
    cases.push_back({"DeviceGoneDuringRead", calculatorThatSends({packet("$exe"), failure(LIBUSB_ERROR_NO_DEVICE)}),
                     "Connect fx-9860 calculator!\n#Receive: $exe\nOther error in transmit process!\n"});
    return cases;
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTest : public testing::TestWithParam<RunCase> {};

TEST_P(RunTest, PrintsEachLineFlushedInOrderAndReturnsOne) {
    const RunCase& c = GetParam();
    fake_usb::reset(c.script);
    // Capturing has to start before the run, or the banner would be missing from the text.
    CapturedStdout out;

    // The status is 1 for every case, a disconnect after good tokens included.
    EXPECT_EQ(runQuorvik(), 1);

    EXPECT_EQ(out.text(), kBanner + c.output);
    EXPECT_TRUE(out.everyLineFlushedAtOnce());
}

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Outcomes, RunTest, testing::ValuesIn(runCases()),
                         [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST(Run, TokensBecomeInputBeforeTheRunEnds) {
    fake_usb::reset(calculatorThatSends({fake_usb::packet("sin"), fake_usb::packet("$del"),
                                         fake_usb::failure(LIBUSB_ERROR_PIPE)}));
    // With NumLock already on, the start adds no tap of its own, and the events below are the
    // tokens' alone.
    input::recording::reset(true);
    CapturedStdout out;

    EXPECT_EQ(runQuorvik(), 1);

    using namespace expected;
    EXPECT_EQ(recorded(), tap(0x53) + tap(0x49) + tap(0x4E) + tap(0x08));
}

TEST(Run, ConnectsOnceAndNeverRetries) {
    fake_usb::Script s = calculatorThatSends({});
    s.devices[0].openResult = LIBUSB_ERROR_BUSY;
    fake_usb::reset(s);
    CapturedStdout out;

    runQuorvik();

    EXPECT_EQ(fake_usb::calls().init, 1);
    // The refused attempt is counted too, so a second try would make this 2.
    EXPECT_EQ(fake_usb::calls().opened.size(), 1u);
    EXPECT_EQ(fake_usb::calls().reads, 0);
}

} // namespace
