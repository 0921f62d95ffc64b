// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The token step: reading past tokens without an action, passing link failures on, NumLock at
// start, and the primitives.
#include <gtest/gtest.h>

#include <string>

#include "injector_fixture.h"
#include "input/input.h"

using namespace expected;

namespace {

// Texts that are close to a token but are not one, and their echo lines. Each is echoed and read
// past without input.
const struct {
    // The whole text has to match, case included: "Sin", "sin " and "^(1/3) " each differ from a
    // token by one character.
    const char* text;
    // What follows "#Receive: " on the line. A byte that is not printable shows as an escape, so a
    // newline in a token comes out as \x0a and cannot break the line.
    const char* echo;
} kUnmatched[] = {
    {"J", "J"},         {"a", "a"},         {"Sin", "Sin"},       {"SIN", "SIN"},       {"$EXE", "$EXE"},
    {"sin ", "sin "},   {" sin", " sin"},   {"sin\n", "sin\\x0a"}, {"^(1", "^(1"},       {"^(1/2", "^(1/2"},
    {"^(1/3) ", "^(1/3) "}, {"", ""},     {"$", "$"},           {"0.", "0."},         {"xx", "xx"},
    {"\xff", "\\xff"},
};

TEST_F(InjectorTest, TextsWithoutARowAreReadPastWithoutInput) {
    for (const auto& unmatched : kUnmatched) {
        SCOPED_TRACE(std::string("token \"") + unmatched.text + "\"");
        // Nothing but the end of the link follows the text, so the call below returns
        // Disconnected: having found no action, it reads on and meets that end.
        send({unmatched.text});
        input::recording::clearEvents();
        CapturedStdout out;

        EXPECT_EQ(injector.handleNextToken(), LinkStatus::Disconnected);

        EXPECT_EQ(recorded(), nothing());
        EXPECT_EQ(out.text(), std::string("#Receive: ") + unmatched.echo + "\n");
    }
}

TEST_F(InjectorTest, UnmatchedTokensAreReadPastUntilOneMatches) {
    // The "8" is there to be left alone: it would show up as a fifth read or a second tap if the
    // step went on after "7".
    send({"J", "hello", "", "7"}, fake_usb::packet("8"));
    input::recording::clearEvents();
    CapturedStdout out;

    EXPECT_EQ(injector.handleNextToken(), LinkStatus::Ok);

    // 0x67 is the 7 of the keypad, not the 7 of the main row (0x37).
    EXPECT_EQ(recorded(), tap(0x67));
    EXPECT_EQ(out.text(), "#Receive: J\n#Receive: hello\n#Receive: \n#Receive: 7\n");
    EXPECT_EQ(fake_usb::calls().reads, 4) << "nothing is read after the token that matched";
}

TEST_F(InjectorTest, LinkFailuresPassThrough) {
    const struct {
        int libusbResult;
        LinkStatus expected;
    } cases[] = {
        {LIBUSB_ERROR_PIPE, LinkStatus::Disconnected},     {LIBUSB_ERROR_NO_DEVICE, LinkStatus::TransmitError},
        {LIBUSB_ERROR_TIMEOUT, LinkStatus::TransmitError}, {LIBUSB_ERROR_IO, LinkStatus::TransmitError},
        {LIBUSB_ERROR_OVERFLOW, LinkStatus::TransmitError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.libusbResult);
        // "J" has no action, so the failure arrives on a later read of the same call and must
        // still come back as its result.
        send({"J"}, fake_usb::failure(c.libusbResult));
        input::recording::clearEvents();
        CapturedStdout quiet;
        EXPECT_EQ(injector.handleNextToken(), c.expected);
        EXPECT_EQ(recorded(), nothing());
    }
}

// Each token's events leave as one batch: one flush, after the last of them. So an interrupt
// between two flushes can never leave a key of a chord held.
TEST_F(InjectorTest, EachHandledTokenIsOneBatchFlushedAfterItsLastEvent) {
    // One injector handles the whole list, so the state a token leaves behind carries over to the
    // next; "$optn" comes twice, with other tokens between.
    for (const char* token : {"^(1/3)", "$clip", "7", "arcsin", "$optn", "$exe", "$up", "$optn"}) {
        SCOPED_TRACE(token);
        const std::size_t before = input::recording::flushes();
        // The unmatched "J" in front must not cause a flush of its own, which would make the count
        // before + 2.
        send({"J", token});
        CapturedStdout quiet;

        EXPECT_EQ(injector.handleNextToken(), LinkStatus::Ok);

        EXPECT_EQ(input::recording::flushes(), before + 1);
        // The count alone would also accept a single flush in the middle of the events.
        EXPECT_TRUE(input::recording::allFlushed()) << "an event came after the flush";
    }
    const std::size_t before = input::recording::flushes();
    send({"J"});
    CapturedStdout quiet;
    EXPECT_EQ(injector.handleNextToken(), LinkStatus::Disconnected);
    EXPECT_EQ(input::recording::flushes(), before) << "a run that ends sends no batch";
}

TEST(InjectorStart, SwitchesNumLockOnOnlyWhenItIsOff) {
    // This must come before the injector is made, because the constructor itself looks at NumLock
    // and taps it.
    input::recording::reset(/*numLockOn=*/false);
    const std::size_t flushesBefore = input::recording::flushes();
    KeyInjector whenOff;
    EXPECT_EQ(recorded(), tap(0x90));
    EXPECT_EQ(input::recording::flushes(), flushesBefore + 1);
    EXPECT_TRUE(input::recording::allFlushed()) << "the NumLock tap is sent before anything else happens";
    // The recording input follows the tap, so NumLock now reads as on.
    EXPECT_TRUE(input::numLockOn());
    EXPECT_FALSE(whenOff.inPointerMode());

    // This also drops the tap recorded above; otherwise the check for no events would fail.
    input::recording::reset(/*numLockOn=*/true);
    KeyInjector whenOn;
    EXPECT_EQ(recorded(), nothing());
    EXPECT_TRUE(input::numLockOn());
    EXPECT_FALSE(whenOn.inPointerMode());
}

TEST(InjectorPrimitives, ChordLetsGoOfTheModifierFirst) {
    // NumLock starts on so that the constructor's tap does not appear among the chord's four
    // events.
    input::recording::reset(true);
    KeyInjector injector;
    // Ctrl (0x11) with V (0x56): the modifier goes down first, so V is pressed while Ctrl is held,
    // and it is also the first to come up.
    injector.chord(0x11, 0x56);
    EXPECT_EQ(recorded(), (Events{Event::press(0x11), Event::press(0x56), Event::release(0x11), Event::release(0x56)}));
    EXPECT_EQ(input::recording::keysDown(), 0);
}

} // namespace
