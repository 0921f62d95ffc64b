// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The real program and the real libusb against emulated USB devices: finding, opening and reading
// the calculator, checked through the program's whole output and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "system_test.h"

namespace e2e {
namespace {

class Usb : public WithXServer {
protected:
    RunResult run(const std::string& script, RunOptions options = {}) {
        options.environment.push_back("XDG_SESSION_TYPE=x11");
        options.environment.push_back("DISPLAY=" + x.display());
        RunResult result = runWithCalculator(dir, script, options);
        EXPECT_TRUE(result.finished) << "the run did not end in time";
        return result;
    }

    // The run printed exactly `out`, nothing on standard error, and ended with status 1.
    static void expectRun(const RunResult& r, const std::vector<std::string>& out) {
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.empty()) << "standard error:\n" << joined(r.err);
    }

    static std::vector<std::string> events(const RunResult& r, const std::string& kind) {
        std::vector<std::string> found;
        for (const std::string& line : r.events)
            if (line.rfind(kind + " ", 0) == 0) found.push_back(line);
        return found;
    }
};

TEST_F(Usb, NoDeviceAtAll) {
    const RunResult r = run("");
    std::vector<std::string> out = banner();
    out.push_back(kNotFound);
    expectRun(r, out);
}

TEST_F(Usb, OnlyOtherDevices) {
    const RunResult r = run(
        "device 1-1 07cf:6102   # the calculator's vendor, another product\n"
        "device 1-2 1234:6101   # the calculator's product number, another vendor\n"
        "device 2-1 046d:c52b\n");
    std::vector<std::string> out = banner();
    out.push_back(kNotFound);
    expectRun(r, out);
    EXPECT_TRUE(events(r, "open").empty()) << joined(r.events);
}

// Several calculators: the one that comes last in libusb's list is opened and read; the others
// are not even opened. Which one that is comes from libusb itself, listed by the same library.
TEST_F(Usb, OfSeveralCalculatorsTheLastInLibusbsListIsRead) {
    const std::vector<std::string> scripts = {
        "device 1-1 07cf:6101\n  " + packetOf("from 1-1") + "\n  stall\n"
        "device 1-2 07cf:6101\n  " + packetOf("from 1-2") + "\n  stall\n",

        "device 2-1 07cf:6101\n  " + packetOf("from 2-1") + "\n  stall\n"
        "device 1-3 07cf:6101\n  " + packetOf("from 1-3") + "\n  stall\n"
        "device 1-2 07cf:6102\n"
        "device 1-1 07cf:6101\n  " + packetOf("from 1-1") + "\n  stall\n",
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        RunOptions list;
        list.program = usbListPath();
        const RunResult listed = run(script, list);
        ASSERT_EQ(listed.status, 0) << joined(listed.err);
        std::vector<std::string> calculators;
        for (const std::string& line : listed.out)
            if (line.size() > 10 && line.compare(line.size() - 10, 10, " 07cf:6101") == 0)
                calculators.push_back(line.substr(0, line.size() - 10));
        ASSERT_GE(calculators.size(), 2u) << "libusb listed:\n" << joined(listed.out);
        std::string order;
        for (const std::string& port : calculators) order += (order.empty() ? "" : ", ") + port;
        RecordProperty("libusb_order", order);
        std::cout << "libusb lists the calculators in this order: " << order << "\n";

        const std::string last = calculators.back();
        const RunResult r = run(script);
        expectRun(r, connectedOutput({"from " + last}, kDisconnect));
        EXPECT_EQ(events(r, "open"), std::vector<std::string>{"open " + last}) << joined(r.events);
    }
}

TEST_F(Usb, OpeningRefused) {
    const RunResult r = run("device 1-1 07cf:6101 refuse-open\n");
    std::vector<std::string> out = banner();
    out.push_back(kAccessError);
    expectRun(r, out);
}

TEST_F(Usb, GoneBetweenEnumerationAndOpening) {
    const RunResult r = run("device 1-1 07cf:6101 gone-before-open\n");
    std::vector<std::string> out = banner();
    out.push_back(kConnectError);
    expectRun(r, out);
}

TEST_F(Usb, ConnectsEvenWhenClaimingTheInterfaceFails) {
    const RunResult r = run("device 1-1 07cf:6101 claim-fails\n  " + packetOf("7") + "\n  stall\n");
    expectRun(r, connectedOutput({"7"}, kDisconnect));
    EXPECT_EQ(events(r, "claim"), std::vector<std::string>{"claim 1-1 0 -> EBUSY"});
}

TEST_F(Usb, ArgumentsAreIgnored) {
    const std::string script = calculatorSending({"sin", "7"});
    RunOptions withArguments;
    withArguments.arguments = {"--help", "-v", "/dev/bus/usb/001/002", ""};
    const RunResult plain = run(script);
    const RunResult r = run(script, withArguments);
    expectRun(plain, connectedOutput({"sin", "7"}, kDisconnect));
    expectRun(r, plain.out);
}

// ---- What the reads of endpoint 0x82 answer, and what the program makes of it ----

struct ReadCase {
    const char* name;
    std::string reads;                 // script statements for the calculator at 1-1
    std::vector<std::string> echoed;   // the tokens of the echo lines
    const char* closing;
};

// Shown by name in test listings.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

const ReadCase kReadCases[] = {
    {"TokensSinAnd7ThenAStall", "packet \"sin\\0\"\npacket \"7\\0\"\nstall\n", {"sin", "7"}, kDisconnect},
    {"StallAtTheFirstRead", "stall\n", {}, kDisconnect},
    {"TenEmptyPacketsThen7", "empty 10\npacket \"7\\0\"\nstall\n", {"7"}, kDisconnect},
    {"BytesAfterTheNulAreNotPartOfTheToken", "packet \"sin\\0cos\\0tan\"\nstall\n", {"sin"}, kDisconnect},
    {"A256BytePacketWithoutNulGivesItsFirst255Bytes", "packet 255*\"a\" \"Z\"\nstall\n", {repeated('a', 255)}, kDisconnect},
    {"AShortPacketAfterALongerOneHoldsOnlyItsOwnBytes", "packet \"arccos\\0\"\npacket \"tan\"\nstall\n",
     {"arccos", "tan"}, kDisconnect},
    {"APacketStartingWithNulIsTheEmptyToken", "packet \"\\0sin\"\npacket \"7\\0\"\nstall\n", {"", "7"}, kDisconnect},
    {"TheDeviceGoesAwayDuringARead", "packet \"sin\\0\"\nunplug\n", {"sin"}, kTransmitError},
    {"NoAnswerWithin2000ms", "packet \"7\\0\"\nsilence\n", {"7"}, kTransmitError},
    {"APacketLongerThanTheRead", "packet \"7\\0\"\npacket 300*\"b\"\n", {"7"}, kTransmitError},
    // The echo shows terminal controls as text: no token retitles or clears the terminal, or
    // prints a line that passes for the program's own.
    {"TokensWithTerminalControlsAreShownAsText",
     "packet \"\\x1b]0;owned\\x07\\0\"\npacket \"7\\nDevice disconnect!\\0\"\npacket \"\\x1b[2J\\x9b\\0\"\nstall\n",
     {"\\x1b]0;owned\\x07", "7\\x0aDevice disconnect!", "\\x1b[2J\\x9b"}, kDisconnect},
    {"EmptyPacketsEvery1500msKeepTheRunGoing", "delay 1500\nempty\ndelay 1500\nempty\npacket \"7\\0\"\nstall\n", {"7"},
     kDisconnect},
};

class Reads : public Usb, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reads, WholeOutputAndExitStatus) {
    const ReadCase& c = GetParam();
    const RunResult r = run("device 1-1 07cf:6101\n" + c.reads);
    expectRun(r, connectedOutput(c.echoed, c.closing));

    const std::vector<std::string> reads = events(r, "read");
    EXPECT_FALSE(reads.empty());
    for (const std::string& read : reads)
        EXPECT_NE(read.find(" endpoint=0x82 length=256 -> "), std::string::npos) << read;

    // A read that gets no answer is given up after 2000 ms, not sooner and not much later.
    for (const std::string& read : reads) {
        const std::size_t at = read.find("silence, discarded after ");
        if (at == std::string::npos) continue;
        const long waited = std::strtol(read.c_str() + at + 25, nullptr, 10);
        EXPECT_GE(waited, 1995) << read;
        EXPECT_LE(waited, 4000) << read;
    }
}

INSTANTIATE_TEST_SUITE_P(Calculator, Reads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
