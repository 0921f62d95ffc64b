#include <libusb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "fake_libusb.h"
#include "link/calculator_link.h"

using fake_usb::Device;
using fake_usb::Script;

namespace {

constexpr Device kCalculator{0x07CF, 0x6101};

// ---- connect ----------------------------------------------------------------------------------

struct ConnectCase {
    const char* name;
    Script script;
    ConnectStatus expected;
    std::vector<int> opened; // which devices libusb_open was called for
};

Script devices(std::vector<Device> list) {
    Script s;
    s.devices = std::move(list);
    return s;
}

Script withOpenResult(int result) {
    Script s = devices({kCalculator});
    s.devices[0].openResult = result;
    return s;
}

std::vector<ConnectCase> connectCases() {
    std::vector<ConnectCase> cases;
    cases.push_back({"NoDeviceAtAll", devices({}), ConnectStatus::NotFound, {}});
    cases.push_back({"OnlyOtherDevices",
                     devices({{0x07CF, 0x6102}, {0x1234, 0x6101}, {0x046D, 0xC52B}}),
                     ConnectStatus::NotFound, {}});
    cases.push_back({"OneCalculatorAmongOthers", devices({{0x1234, 0x6101}, kCalculator, {0x07CF, 0x6102}}),
                     ConnectStatus::Connected, {1}});
    cases.push_back({"TwoCalculatorsTheLaterIsOpened",
                     devices({kCalculator, {0x046D, 0xC52B}, kCalculator, {0x1234, 0x5678}}),
                     ConnectStatus::Connected, {2}});
    {
        Script s = devices({kCalculator, kCalculator});
        s.devices[1].descriptorResult = LIBUSB_ERROR_IO;
        cases.push_back({"UnreadableDescriptorIsPassedOver", s, ConnectStatus::Connected, {0}});
    }
    {
        Script s = devices({kCalculator});
        s.devices[0].descriptorResult = LIBUSB_ERROR_NO_MEM;
        cases.push_back({"OnlyCalculatorUnreadable", s, ConnectStatus::NotFound, {}});
    }
    cases.push_back({"DriverNotSupported", withOpenResult(LIBUSB_ERROR_NOT_SUPPORTED),
                     ConnectStatus::DriverUnsupported, {0}});
    cases.push_back({"AccessRefused", withOpenResult(LIBUSB_ERROR_ACCESS), ConnectStatus::AccessDenied, {0}});
    cases.push_back({"GoneBeforeOpening", withOpenResult(LIBUSB_ERROR_NO_DEVICE), ConnectStatus::OtherError, {0}});
    cases.push_back({"OutOfMemory", withOpenResult(LIBUSB_ERROR_NO_MEM), ConnectStatus::OtherError, {0}});
    cases.push_back({"InputOutputError", withOpenResult(LIBUSB_ERROR_IO), ConnectStatus::OtherError, {0}});
    {
        Script s = devices({kCalculator});
        s.claimResult = LIBUSB_ERROR_BUSY;
        cases.push_back({"FailedClaimStillConnects", s, ConnectStatus::Connected, {0}});
    }
    {
        Script s = devices({kCalculator});
        s.overrideCount = true;
        s.count = LIBUSB_ERROR_NO_MEM;
        cases.push_back({"NoDeviceList", s, ConnectStatus::OtherError, {}});
    }
    return cases;
}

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
        EXPECT_EQ(calls.claimed, std::vector<int>{0});
    } else {
        EXPECT_EQ(link.deviceHandle, nullptr);
        EXPECT_TRUE(calls.claimed.empty());
    }
    EXPECT_EQ(out.text(), "") << "connect prints nothing";
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectTest, testing::ValuesIn(connectCases()),
                         [](const testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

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
        std::memset(buffer, '#', sizeof buffer);
    }

    std::string token() const { return std::string(buffer); }

    CalculatorLink link;
    char buffer[CalculatorLink::kPacketSize];
};

struct PacketCase {
    const char* name;
    std::string packet;
    std::string token;
};

std::vector<PacketCase> packetCases() {
    const std::string bytes256(256, 'q');
    std::string binary = "\x01\x7f\x80\xff\t\r\n";
    return {
        {"TokenUpToTheNul", std::string("sin\0", 4), "sin"},
        {"PacketWithoutNul", "cos", "cos"},
        {"FirstByteNulGivesEmptyToken", std::string("\0", 1), ""},
        {"BytesAfterTheNulAreIgnored", std::string("ab\0cd\0ef", 8), "ab"},
        {"FullPacketWithoutNulIsCutTo255", bytes256, bytes256.substr(0, 255)},
        {"FullPacketNulLastGives255", std::string(255, 'z') + std::string("\0", 1), std::string(255, 'z')},
        {"BytesPassedOnUnchanged", binary, binary},
        {"BlanksAreKept", " 7 ", " 7 "},
    };
}

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class PacketTest : public ReceiveTest, public testing::WithParamInterface<PacketCase> {};

TEST_P(PacketTest, TokenAndEchoLine) {
    const PacketCase& c = GetParam();
    connect({fake_usb::packet(c.packet)});
    CapturedStdout out;

    ASSERT_EQ(link.receive(buffer), LinkStatus::Ok);

    EXPECT_EQ(token(), c.token);
    EXPECT_EQ(out.text(), "#Receive: " + c.token + "\n");
    EXPECT_EQ(out.flushes(), std::vector<std::size_t>{out.text().size()}) << "one flush, right after the line";
    const fake_usb::Calls& calls = fake_usb::calls();
    EXPECT_EQ(calls.reads, 1);
    EXPECT_EQ(calls.endpoint, 0x82);
    EXPECT_EQ(calls.length, 256);
    EXPECT_EQ(calls.timeout, 2000u);
    EXPECT_TRUE(calls.handleWasOpened);
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketTest, testing::ValuesIn(packetCases()),
                         [](const testing::TestParamInfo<PacketCase>& info) { return info.param.name; });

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
    EXPECT_EQ(fake_usb::calls().reads, 11);
}

struct FailureCase {
    const char* name;
    int libusbResult;
    LinkStatus expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFailureTest : public ReceiveTest, public testing::WithParamInterface<FailureCase> {};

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

INSTANTIATE_TEST_SUITE_P(
    Errors, ReadFailureTest,
    testing::Values(FailureCase{"StallMeansDisconnected", LIBUSB_ERROR_PIPE, LinkStatus::Disconnected},
                    FailureCase{"DeviceGone", LIBUSB_ERROR_NO_DEVICE, LinkStatus::TransmitError},
                    FailureCase{"Timeout", LIBUSB_ERROR_TIMEOUT, LinkStatus::TransmitError},
                    FailureCase{"InputOutput", LIBUSB_ERROR_IO, LinkStatus::TransmitError},
                    FailureCase{"Overflow", LIBUSB_ERROR_OVERFLOW, LinkStatus::TransmitError},
                    FailureCase{"Interrupted", LIBUSB_ERROR_INTERRUPTED, LinkStatus::TransmitError}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

} // namespace
