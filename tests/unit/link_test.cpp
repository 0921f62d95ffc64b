// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include <libusb.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture_stdout.h"
#include "fake_libusb.h"
#include "keys/token_table.h"
#include "link/calculator_link.h"

using fake_usb::Device;
using fake_usb::Script;

namespace {

// Runs CalculatorLink's connect and receive against a scripted libusb and checks the status, the
// token, the printed text and the calls libusb saw. A test builds a Script, passes it to
// fake_usb::reset, then uses the link and reads fake_usb::calls(); both belong to the fake and not
// to the link, so reset has to come before connect. Receive tests go through a fixture whose own
// connect does this and prefills the buffer. Except on Windows, a last fixture puts a full pipe in
// place of standard output to show that receive drops echo lines instead of waiting.
constexpr Device kCalculator{0x07CF, 0x6101};

// ---- connect ----------------------------------------------------------------------------------

struct ConnectCase {
    const char* name;
    Script script;
    ConnectStatus expected;
    // Holds indices into script.devices in the order of the calls. A refused open is listed too,
    // so an empty list means that no open was even tried.
    std::vector<int> opened; // which devices libusb_open was called for
};

Script devices(std::vector<Device> list) {
    Script s;
    s.devices = std::move(list);
    return s;
}

Script withOpenResult(int result) {
    Script s = devices({kCalculator});
    // Changes the copy inside the script; kCalculator itself stays as it is for the other rows.
    s.devices[0].openResult = result;
    return s;
}

std::vector<ConnectCase> connectCases() {
    std::vector<ConnectCase> cases;
    cases.push_back({"NoDeviceAtAll", devices({}), ConnectStatus::NotFound, {}});
    // The first device shares only the first number with the calculator and the second only the
    // second, so a match on one number alone would fail this row.
    cases.push_back({"OnlyOtherDevices",
                     devices({{0x07CF, 0x6102}, {0x1234, 0x6101}, {0x046D, 0xC52B}}),
                     ConnectStatus::NotFound, {}});
    cases.push_back({"OneCalculatorAmongOthers", devices({{0x1234, 0x6101}, kCalculator, {0x07CF, 0x6102}}),
                     ConnectStatus::Connected, {1}});
    // The calculators sit at indices 0 and 2. Expecting exactly {2} also rules out opening the
    // first one on the way to the later one.
    cases.push_back({"TwoCalculatorsTheLaterIsOpened",
                     devices({kCalculator, {0x046D, 0xC52B}, kCalculator, {0x1234, 0x5678}}),
                     ConnectStatus::Connected, {2}});
    {
        Script s = devices({kCalculator, kCalculator});
        // The unreadable one is the later, which would win if it could be read; the choice has to
        // fall back to index 0.
        s.devices[1].descriptorResult = LIBUSB_ERROR_IO;
        cases.push_back({"UnreadableDescriptorIsPassedOver", s, ConnectStatus::Connected, {0}});
    }
    {
        Script s = devices({kCalculator});
        // A descriptor that can't be read counts as no match, so the result is NotFound and not
        // OtherError.
        s.devices[0].descriptorResult = LIBUSB_ERROR_NO_MEM;
        cases.push_back({"OnlyCalculatorUnreadable", s, ConnectStatus::NotFound, {}});
    }
    // In this row and the four after it the device is found but libusb_open fails. Two of the
    // errors have a status of their own; the other three share OtherError.
    cases.push_back({"DriverNotSupported", withOpenResult(LIBUSB_ERROR_NOT_SUPPORTED),
                     ConnectStatus::DriverUnsupported, {0}});
    cases.push_back({"AccessRefused", withOpenResult(LIBUSB_ERROR_ACCESS), ConnectStatus::AccessDenied, {0}});
    cases.push_back({"GoneBeforeOpening", withOpenResult(LIBUSB_ERROR_NO_DEVICE), ConnectStatus::OtherError, {0}});
    cases.push_back({"OutOfMemory", withOpenResult(LIBUSB_ERROR_NO_MEM), ConnectStatus::OtherError, {0}});
    cases.push_back({"InputOutputError", withOpenResult(LIBUSB_ERROR_IO), ConnectStatus::OtherError, {0}});
    {
        Script s = devices({kCalculator});
        // A refused claim does not change the outcome: the link is still Connected and keeps its
        // handle.
        s.claimResult = LIBUSB_ERROR_BUSY;
        cases.push_back({"FailedClaimStillConnects", s, ConnectStatus::Connected, {0}});
    }
    {
        Script s = devices({kCalculator});
        s.overrideCount = true;
        // libusb reports a failed enumeration as a negative count. The calculator stays in the
        // script, so the row shows that the error is told apart from an empty list, which gives
        // NotFound.
        s.count = LIBUSB_ERROR_NO_MEM;
        cases.push_back({"NoDeviceList", s, ConnectStatus::OtherError, {}});
    }
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConnectCase; without it a failing row would be printed as raw bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectTest : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectTest, ReportsTheOutcomeAndOpensOnlyTheChosenDevice) {
    const ConnectCase& c = GetParam();
    fake_usb::reset(c.script);
    CalculatorLink link;
    CapturedStdout out;

    EXPECT_EQ(link.connect(), c.expected);

    const fake_usb::Calls& calls = fake_usb::calls();
    EXPECT_EQ(calls.init, 1);
    EXPECT_EQ(calls.deviceList, 1);
    EXPECT_EQ(calls.opened, c.opened);
    if (c.expected == ConnectStatus::Connected) {
        EXPECT_EQ(link.deviceHandle, fake_usb::openedHandle());
        // Interface 0 is asked for exactly once. The row with the busy interface comes through
        // here too, so the list records attempts, not successes.
        EXPECT_EQ(calls.claimed, std::vector<int>{0});
    } else {
        EXPECT_EQ(link.deviceHandle, nullptr);
        EXPECT_TRUE(calls.claimed.empty());
    }
    EXPECT_EQ(out.text(), "") << "connect prints nothing";
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ConnectTest, testing::ValuesIn(connectCases()),
                         [](const testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

// The script does offer a calculator, so the zero counts come from the early return and not from
// an empty bus.
TEST(Connect, FailedInitialisationStopsBeforeEnumerating) {
    Script s = devices({kCalculator});
    s.initResult = LIBUSB_ERROR_OTHER;
    fake_usb::reset(s);
    CalculatorLink link;

    EXPECT_EQ(link.connect(), ConnectStatus::OtherError);
    EXPECT_EQ(fake_usb::calls().deviceList, 0);
    EXPECT_EQ(fake_usb::calls().descriptors, 0);
    EXPECT_TRUE(fake_usb::calls().opened.empty());
}

// The NoDeviceList row above checks the status and the opens; this adds that a negative count is
// not used to walk the list.
TEST(Connect, NoDeviceListMeansNoDescriptorIsRead) {
    Script s = devices({kCalculator});
    s.overrideCount = true;
    s.count = LIBUSB_ERROR_NO_MEM;
    fake_usb::reset(s);
    CalculatorLink link;

    EXPECT_EQ(link.connect(), ConnectStatus::OtherError);
    EXPECT_EQ(fake_usb::calls().descriptors, 0);
}

// ---- receive ----------------------------------------------------------------------------------

class ReceiveTest : public testing::Test {
protected:
    // Connects a link to one calculator whose reads are `reads`.
    void connect(std::vector<fake_usb::Read> reads) {
        Script s = devices({kCalculator});
        s.reads = std::move(reads);
        fake_usb::reset(s);
        ASSERT_EQ(link.connect(), ConnectStatus::Connected);
        // The fill holds no NUL, so it shows whether receive wrote anything and whether it ended
        // the token itself.
        std::memset(buffer, '#', sizeof buffer);
    }

    // Reads up to the first NUL, so call it only after a receive that returned Ok; the fill alone
    // has no end.
    std::string token() const { return std::string(buffer); }

    // Tests that loop over rows connect this same link again for each row, with the fake reset in
    // between.
    CalculatorLink link;
    char buffer[CalculatorLink::kPacketSize];
};

struct PacketCase {
    const char* name;
    std::string packet;
    std::string token;
    std::string echoed; // what the echo line shows after "#Receive: "
};

// Packets with a NUL inside are built with an explicit length, because a std::string made from a
// plain literal stops at the first NUL: "ab\0cd\0ef" needs its 8 to keep what follows "ab".
std::vector<PacketCase> packetCases() {
    // As long as the 256 bytes receive asks for. With the closing NUL only 255 characters fit, so
    // the last 'q' has to go.
    const std::string bytes256(256, 'q');
    std::string binary = "\x01\x7f\x80\xff\t\r\n";
    return {
        {"TokenUpToTheNul", std::string("sin\0", 4), "sin", "sin"},
        {"PacketWithoutNul", "cos", "cos", "cos"},
        {"FirstByteNulGivesEmptyToken", std::string("\0", 1), "", ""},
        {"BytesAfterTheNulAreIgnored", std::string("ab\0cd\0ef", 8), "ab", "ab"},
        {"FullPacketWithoutNulIsCutTo255", bytes256, bytes256.substr(0, 255), bytes256.substr(0, 255)},
        {"FullPacketNulLastGives255", std::string(255, 'z') + std::string("\0", 1), std::string(255, 'z'),
         std::string(255, 'z')},
        // The token is handed on as it came; only its echo shows the control bytes as text.
        {"BytesPassedOnUnchanged", binary, binary, "\\x01\\x7f\\x80\\xff\\x09\\x0d\\x0a"},
        {"BlanksAreKept", " 7 ", " 7 ", " 7 "},
    };
}

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

// ReceiveTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PacketTest : public ReceiveTest, public testing::WithParamInterface<PacketCase> {};

TEST_P(PacketTest, TokenAndEchoLine) {
    const PacketCase& c = GetParam();
    connect({fake_usb::packet(c.packet)});
    CapturedStdout out;

    ASSERT_EQ(link.receive(buffer), LinkStatus::Ok);

    EXPECT_EQ(token(), c.token);
    EXPECT_EQ(out.text(), "#Receive: " + c.echoed + "\n") << "the line has been written when receive returns";
    const fake_usb::Calls& calls = fake_usb::calls();
    // One read is enough even for a packet without a NUL: the end of the packet ends the token,
    // and no more is awaited.
    EXPECT_EQ(calls.reads, 1);
    EXPECT_EQ(calls.endpoint, 0x82);
    EXPECT_EQ(calls.length, 256);
    EXPECT_EQ(calls.timeout, 2000u);
    EXPECT_TRUE(calls.handleWasOpened);
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketTest, testing::ValuesIn(packetCases()),
                         [](const testing::TestParamInfo<PacketCase>& info) { return info.param.name; });

// The second packet carries no NUL. If receive did not end the token at the packet's length, the
// first packet's rest would show through as "sindefghijklmnop".
TEST_F(ReceiveTest, ShortPacketAfterALongOneHoldsNothingOfIt) {
    connect({fake_usb::packet("abcdefghijklmnop"), fake_usb::packet("sin")});
    CapturedStdout out;

    ASSERT_EQ(link.receive(buffer), LinkStatus::Ok);
    ASSERT_EQ(link.receive(buffer), LinkStatus::Ok);

    EXPECT_EQ(token(), "sin");
    EXPECT_EQ(out.text(), "#Receive: abcdefghijklmnop\n#Receive: sin\n");
}

TEST_F(ReceiveTest, EmptyPacketsAreReadPastWithoutOutput) {
    std::vector<fake_usb::Read> reads(10, fake_usb::emptyPacket());
    reads.push_back(fake_usb::packet(std::string("7\0", 2)));
    connect(reads);
    CapturedStdout out;

    ASSERT_EQ(link.receive(buffer), LinkStatus::Ok);

    EXPECT_EQ(token(), "7");
    EXPECT_EQ(out.text(), "#Receive: 7\n");
    // Ten empty packets and the one that holds the token.
    EXPECT_EQ(fake_usb::calls().reads, 11);
}

struct FailureCase {
    const char* name;
    int libusbResult;
    LinkStatus expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFailureTest : public ReceiveTest, public testing::WithParamInterface<FailureCase> {};

// The script goes on with a good packet after the failure. Exactly three reads, two empty and one
// failed, prove that it was left alone.
TEST_P(ReadFailureTest, EndsTheCallWithoutOutputOrToken) {
    const FailureCase& c = GetParam();
    // A few empty packets first: the failure ends the call however many were read past.
    connect({fake_usb::emptyPacket(), fake_usb::emptyPacket(), fake_usb::failure(c.libusbResult),
             fake_usb::packet("7")});
    CapturedStdout out;

    EXPECT_EQ(link.receive(buffer), c.expected);

    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(buffer[0], '#') << "nothing is written into the receive buffer";
    EXPECT_EQ(fake_usb::calls().reads, 3) << "no error is retried";
}

// Only the stall maps to Disconnected. LIBUSB_ERROR_NO_DEVICE, despite its name, is expected as
// TransmitError like the rest.
INSTANTIATE_TEST_SUITE_P(
    Errors, ReadFailureTest,
    testing::Values(FailureCase{"StallMeansDisconnected", LIBUSB_ERROR_PIPE, LinkStatus::Disconnected},
                    FailureCase{"DeviceGone", LIBUSB_ERROR_NO_DEVICE, LinkStatus::TransmitError},
                    FailureCase{"Timeout", LIBUSB_ERROR_TIMEOUT, LinkStatus::TransmitError},
                    FailureCase{"InputOutput", LIBUSB_ERROR_IO, LinkStatus::TransmitError},
                    FailureCase{"Overflow", LIBUSB_ERROR_OVERFLOW, LinkStatus::TransmitError},
                    FailureCase{"Interrupted", LIBUSB_ERROR_INTERRUPTED, LinkStatus::TransmitError}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// ---- the echo line ------------------------------------------------------------------------------

// The echo line is for a person at a terminal: no token may steer the terminal or pass for a line of
// the program's own, whatever its bytes. The token itself is handed on exactly as it came.
struct EchoCase {
    // Free text for SCOPED_TRACE, not part of a test name, so spaces and punctuation are fine.
    const char* what;
    // Serves as both the packet and the expected token, so it must hold no NUL and at most 255
    // bytes.
    std::string token;
    std::string shown;
};

// Some literals are split, as in "\x9b" "2J", because a hex escape takes in every hex digit that
// follows: unsplit, the 2 would become part of the escape. A doubled backslash in the last column
// stands for the visible text of an escape.
const EchoCase kEchoCases[] = {
    {"retitling the terminal (OSC 0)", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"writing the clipboard (OSC 52)", "\x1b]52;c;SGVsbG8=\x07", "\\x1b]52;c;SGVsbG8=\\x07"},
    {"clearing the screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
    {"a fake closing message on a line of its own", "7\nDevice disconnect!", "7\\x0aDevice disconnect!"},
    {"a carriage return over the line", "7\rOther error in transmit process!", "7\\x0dOther error in transmit process!"},
    {"tab, backspace, bell", "\t\b\a", "\\x09\\x08\\x07"},
    {"DEL", "a\x7f", "a\\x7f"},
    {"a C1 control as a raw byte (CSI)", "\x9b" "2J", "\\x9b2J"},
    {"a C1 control encoded in UTF-8 (CSI, NEL)", "\xc2\x9b" "2J\xc2\x85", "\\xc2\\x9b2J\\xc2\\x85"},
    {"UTF-8 text is kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xce\xb8\xc2\xa0\xf4\x8f\xbf\xbf",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xce\xb8\xc2\xa0\xf4\x8f\xbf\xbf"},
    // UTF-8 at the edges of its ranges: the first and last character of each length, and the
    // encodings just beyond them.
    {"U+07FF, the last of two bytes", "\xdf\xbf", "\xdf\xbf"},
    {"U+0800 and U+FFFF, the first and last of three bytes", "\xe0\xa0\x80\xef\xbf\xbf", "\xe0\xa0\x80\xef\xbf\xbf"},
    {"U+D7FF, the last before the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"U+10000 and U+10FFFF, the first and last of four bytes", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
     "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
    {"overlong: U+0000 and U+007F in two bytes", "\xc0\x80\xc1\xbf", "\\xc0\\x80\\xc1\\xbf"},
    {"overlong: U+07FF in three bytes, U+FFFF in four", "\xe0\x9f\xbf\xf0\x8f\xbf\xbf",
     "\\xe0\\x9f\\xbf\\xf0\\x8f\\xbf\\xbf"},
    {"the first and last surrogates", "\xed\xa0\x80\xed\xbf\xbf", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},
    {"U+110000, beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"leads 0xF5 to 0xFF, each before three continuation bytes", [] {
         std::string token;
         // Eleven leads of four bytes each make 44 bytes, well within one packet.
         for (int lead = 0xF5; lead <= 0xFF; ++lead) token += std::string(1, static_cast<char>(lead)) + "\x80\x80\x80";
         return token;
     }(), [] {
         static constexpr char kHex[] = "0123456789abcdef";
         std::string shown;
         // The high digit is f for the whole range, so only the low one is looked up: 0xF5 & 0xF
         // is 5, which gives "\xf5" as text.
         for (int lead = 0xF5; lead <= 0xFF; ++lead) shown += std::string("\\xf") + kHex[lead & 0xF] + "\\x80\\x80\\x80";
         return shown;
     }()},
    {"a sequence of each length cut short, before text and at the end", "\xdf" "A\xef\xbf" "A\xf4\x8f\xbf" "A\xf0\x90\x80",
     "\\xdfA\\xef\\xbfA\\xf4\\x8f\\xbfA\\xf0\\x90\\x80"},
    {"a lone continuation byte", "a\x80z", "a\\x80z"},
    {"a backslash is printable and stays as it is", "\\x41\\", "\\x41\\"},
    {"255 escape bytes, the longest line", std::string(255, '\x1b'), [] {
         std::string shown;
         // Each byte grows to four characters, so the line is 10 for "#Receive: ", 1020 for the
         // token and 1 for the newline, 1031 in all.
         for (int i = 0; i < 255; ++i) shown += "\\x1b";
         return shown;
     }()},
};

TEST_F(ReceiveTest, EchoShowsControlBytesAndBrokenUtf8AsText) {
    for (const EchoCase& c : kEchoCases) {
        SCOPED_TRACE(c.what);
        connect({fake_usb::packet(c.token)});
        // Made anew for each row, so that its text holds one echo line and not those of earlier
        // rows.
        CapturedStdout out;

        ASSERT_EQ(link.receive(buffer), LinkStatus::Ok);

        EXPECT_EQ(out.text(), "#Receive: " + c.shown + "\n");
        EXPECT_EQ(token(), c.token) << "the token is handed on unchanged";
    }
}

TEST_F(ReceiveTest, EchoShowsEveryTokenOfTheTableAndPrintableAsciiAsTheyAre) {
    std::vector<std::string> texts;
    const TokenTable table = tokenTable();
    for (std::size_t row = 0; row < table.size; ++row) texts.emplace_back(table.rows[row].text);
    std::string ascii;
    // Covers the 95 characters from the blank to '~'. Stopping before 0x7F leaves out DEL, which
    // the echo shows as an escape.
    for (char c = 0x20; c < 0x7F; ++c) ascii += c;
    texts.push_back(ascii);

    for (const std::string& text : texts) {
        connect({fake_usb::packet(text)});
        CapturedStdout out;
        ASSERT_EQ(link.receive(buffer), LinkStatus::Ok);
        EXPECT_EQ(out.text(), "#Receive: " + text + "\n");
    }
}

#ifndef _WIN32

// Standard output is a pipe whose reader has stopped reading, and which is full. The pipe's
// descriptor is an ordinary blocking one, as a shell gives it.
class StalledReader : public ReceiveTest {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(ends), 0);
        // Fill it through a description of our own that does not block, so that the program's
        // standard output keeps its blocking one.
        const std::string writeEnd = "/proc/self/fd/" + std::to_string(ends[1]);
        // Opening the /proc entry makes a new file description with flags of its own; a dup of
        // ends[1] would share them and turn standard output non-blocking as well.
        const int filler = open(writeEnd.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(filler, 0);
        // Linux writes up to 4096 bytes to a pipe whole or not at all, so the loop ends on a
        // refused chunk and filled is exact. A pipe of 64 KiB takes 16 chunks.
        const std::string chunk(4096, '.');
        while (write(filler, chunk.data(), chunk.size()) > 0) filled += chunk.size();
        close(filler);
        // Text still buffered has to leave through the real standard output; after the dup2 it
        // would go to the full pipe.
        std::fflush(stdout);
        saved = dup(1);
        dup2(ends[1], 1);
        // Should receive wait for room in the pipe, this drains it after 5 s, so that the test
        // fails instead of hanging.
        watchdog = std::thread([this] {
            // 500 rounds of 10 ms make the 5 s; the short sleeps let TearDown join soon after it
            // sets done.
            for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) {
                // Set before draining, because the drain is what releases a blocked receive, and
                // the test reads the flag right after that.
                hadToDrain = true;
                drain();
            }
        });
    }
    void TearDown() override {
        // Has to come before the join, or the join would sit out the 5 s. The join in turn comes
        // before the drain below, since both threads use filled and the pipe.
        done = true;
        watchdog.join();
        std::fflush(stdout);
        // Goes to stderr because descriptor 1 is still the pipe here.
        if (HasFailure()) std::fprintf(stderr, "standard output while captured:\n%s\n", drain().c_str());
        dup2(saved, 1);
        close(saved);
        close(ends[0]);
        close(ends[1]);
    }
    // Reads everything in the pipe; returns what came after the filling.
    std::string drain() {
        // The write ends are still open, so a blocking read would wait for more instead of
        // reporting that the pipe is empty.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        std::string all;
        char chunk[4096];
        ssize_t n;
        while ((n = read(ends[0], chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<std::size_t>(n));
        // The filling comes out first. With filled at 65536 and 65550 bytes read, the last 14 are
        // returned and filled drops to 0, so a later call returns all it reads.
        const std::size_t skipped = std::min(filled, all.size());
        filled -= skipped;
        return all.substr(skipped);
    }

    int ends[2] = {-1, -1};
    int saved = -1;
    std::size_t filled = 0;
    std::thread watchdog;
    // Written by the test's thread and polled by the watchdog, hence atomic; hadToDrain goes the
    // other way.
    std::atomic<bool> done{false};
    std::atomic<bool> hadToDrain{false};
};

TEST_F(StalledReader, EchoLinesThatCannotBeWrittenAreDroppedWholeAndReadingGoesOn) {
    connect({fake_usb::packet("sin"), fake_usb::packet("cos"), fake_usb::packet("tan")});

    EXPECT_EQ(link.receive(buffer), LinkStatus::Ok);
    EXPECT_EQ(token(), "sin");
    EXPECT_EQ(link.receive(buffer), LinkStatus::Ok);
    EXPECT_EQ(token(), "cos");
    // Checked before the test's own drain: tokens that arrive only because the watchdog made room
    // would not count.
    EXPECT_FALSE(hadToDrain) << "receive waited for the reader";

    // This also empties the pipe, which gives the third receive room for its line.
    EXPECT_EQ(drain(), "") << "the lines of a full pipe are dropped, not written in part";
    EXPECT_EQ(link.receive(buffer), LinkStatus::Ok);
    // Only the line for "tan" comes out, so the dropped lines were not kept back to be written
    // later.
    EXPECT_EQ(drain(), "#Receive: tan\n") << "once the reader reads again, lines are written whole";
}

#endif

} // namespace
