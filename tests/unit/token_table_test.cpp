// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Every token the add-in sends, with the input it must produce, written out from the token
// vocabulary (US keyboard, virtual-key codes in hex).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "injector_fixture.h"

using namespace expected;

namespace {

// One row of the vocabulary: the token as it arrives and the full event sequence it must give
// while pointer mode is off. Each row becomes a test of its own through the parameterised suite
// below.
struct TokenCase {
    const char* token;
    // Order matters as well as content: "^2" is the Shift chord on 0x36 followed by a plain tap of
    // 0x32. A token that only changes state, such as "$optn", has an empty sequence here.
    Events keyboardMode;
};

// clang-format off
const std::vector<TokenCase> kTokens = {
    {"0", tap(0x60)}, {"1", tap(0x61)}, {"2", tap(0x62)}, {"3", tap(0x63)}, {"4", tap(0x64)},
    {"5", tap(0x65)}, {"6", tap(0x66)}, {"7", tap(0x67)}, {"8", tap(0x68)}, {"9", tap(0x69)},
    {".", tap(0x6E)},
    {"$exp", tap(0x45)},
    {"+", tap(0x6B)}, {"-", tap(0x6D)}, {"*", tap(0x6A)}, {"/", tap(0x6F)},
    {"$exe", tap(0x0D)},
    {"$del", tap(0x08)},
    {"(", shift(0x39)}, {")", shift(0x30)},
    {",", tap(0xBC)},
    {"x", tap(0x58)},
    {"log", tap(0x4C) + tap(0x4F) + tap(0x47)},
    {"ln", tap(0x4C) + tap(0x4E)},
    {"sin", tap(0x53) + tap(0x49) + tap(0x4E)},
    {"cos", tap(0x43) + tap(0x4F) + tap(0x53)},
    {"tan", tap(0x54) + tap(0x41) + tap(0x4E)},
    {"^2", shift(0x36) + tap(0x32)},
    {"^", shift(0x36)},
    {"$exit", tap(0x1B)},
    {"$optn", nothing()},
    {"$up", tap(0x26)}, {"$down", tap(0x28)}, {"$left", tap(0x25)}, {"$right", tap(0x27)},
    {"$f1", tap(0x70)}, {"$f2", tap(0x71)}, {"$f3", tap(0x72)},
    {"$f4", tap(0x73)}, {"$f5", tap(0x74)}, {"$f6", tap(0x75)},
    {"i", tap(0x49)},
    {"$capture", tap(0x2C)},
    {"$clip", ctrl(0x43)}, {"$paste", ctrl(0x56)},
    {"=", tap(0xBB)},
    {"pi", tap(0x50) + tap(0x49)},
    {"[", tap(0xDB)}, {"]", tap(0xDD)}, {"{", shift(0xDB)}, {"}", shift(0xDD)},
    {"$return", shift(0x0D)},
    {"$insert", tap(0x2D)},
    {"^(1/3)", shift(0x36) + shift(0x39) + tap(0x31) + tap(0x6F) + tap(0x33) + shift(0x30)},
    {"^(-1)", shift(0x36) + shift(0x39) + tap(0x6D) + tap(0x31) + shift(0x30)},
    {"<", shift(0xBC)},
    {"10^", tap(0x31) + tap(0x30) + shift(0x36)},
    {"e^", tap(0x45) + shift(0x36)},
    {"arcsin", tap(0x41) + tap(0x52) + tap(0x43) + tap(0x53) + tap(0x49) + tap(0x4E)},
    {"arccos", tap(0x41) + tap(0x52) + tap(0x43) + tap(0x43) + tap(0x4F) + tap(0x53)},
    {"arctan", tap(0x41) + tap(0x52) + tap(0x43) + tap(0x54) + tap(0x41) + tap(0x4E)},
    {"^(1/2)", shift(0x36) + shift(0x39) + tap(0x31) + tap(0x6F) + tap(0x32) + shift(0x30)},
    {"^(1/", shift(0x36) + shift(0x39) + tap(0x31) + tap(0x6F)},
    {"$quit", tap(0x1B)},
    {"$pageup", tap(0x21)}, {"$pagedown", tap(0x22)},
    {"A", tap(0x41)}, {"B", tap(0x42)}, {"C", tap(0x43)}, {"D", tap(0x44)}, {"E", tap(0x45)},
    {"F", tap(0x46)}, {"G", tap(0x47)}, {"H", tap(0x48)}, {"I", tap(0x49)}, {"K", tap(0x4B)},
    {"L", tap(0x4C)}, {"M", tap(0x4D)}, {"N", tap(0x4E)}, {"O", tap(0x4F)}, {"P", tap(0x50)},
    {"Q", tap(0x51)}, {"R", tap(0x52)}, {"S", tap(0x53)}, {"T", tap(0x54)}, {"U", tap(0x55)},
    {"V", tap(0x56)}, {"W", tap(0x57)}, {"X", tap(0x58)}, {"Y", tap(0x59)}, {"Z", tap(0x5A)},
    {" ", tap(0x20)},
    {"\"", shift(0xDE)},
    {"r", tap(0x52)},
    {"theta", tap(0x54) + tap(0x48) + tap(0x45) + tap(0x54) + tap(0x41)},
};
// clang-format on

void PrintTo(const TokenCase& c, std::ostream* os) { *os << '"' << c.token << '"'; }

// Joins the injector fixture to a table row as the test parameter. GoogleTest builds a new fixture
// object for each row, and a failing row does not stop the others.
class TokenRowTest : public InjectorTest, public testing::WithParamInterface<TokenCase> {};

TEST_P(TokenRowTest, KeyboardModeSendsExactlyTheRowsEvents) {
    const TokenCase& c = GetParam();
    // The whole sequence is compared, so a missing, extra or reordered event fails the row.
    EXPECT_EQ(handle(c.token), c.keyboardMode);
    // Nothing may stay held once a token is done: a Shift left down after "(" would change
    // whatever is typed next.
    EXPECT_EQ(input::recording::keysDown(), 0);
    EXPECT_FALSE(input::recording::unbalanced());
}

INSTANTIATE_TEST_SUITE_P(Vocabulary, TokenRowTest, testing::ValuesIn(kTokens),
                         [](const testing::TestParamInfo<TokenCase>& info) {
                             // Test names may not hold characters such as "^" or "$", so rows are
                             // named by position, counted from 1: "0" is row1 and "." is row11.
                             // Inserting a row renames those after it.
                             return "row" + std::to_string(info.index + 1);
                         });

// The mode lasts from one token to the next, so the steps depend on their order: enter, use the
// pointer, type, leave.
TEST_F(InjectorTest, PointerModeMovesAndClicksWhileOtherTokensStillType) {
    EXPECT_EQ(handle("$optn"), nothing());
    EXPECT_TRUE(injector.inPointerMode());

    // Each arrow token is one relative step of 5 units, with y growing downwards, so up is
    // negative.
    EXPECT_EQ(handle("$up"), move(0, -5));
    EXPECT_EQ(handle("$down"), move(0, 5));
    EXPECT_EQ(handle("$left"), move(-5, 0));
    EXPECT_EQ(handle("$right"), move(5, 0));
    EXPECT_EQ(handle("$exe"), click());
    // The click has to include its own release, or the next move would drag.
    EXPECT_FALSE(input::recording::buttonsDown());

    // Only the arrows and "$exe" change meaning among the tokens tried here; "$return" still sends
    // Shift with 0x0D although "$exe" now clicks.
    EXPECT_EQ(handle("7"), tap(0x67));
    EXPECT_EQ(handle("$return"), shift(0x0D));
    EXPECT_EQ(handle("sin"), tap(0x53) + tap(0x49) + tap(0x4E));

    EXPECT_EQ(handle("$optn"), nothing());
    EXPECT_FALSE(injector.inPointerMode());
    // The same two tokens that clicked and moved above give their keys again.
    EXPECT_EQ(handle("$exe"), tap(0x0D));
    EXPECT_EQ(handle("$right"), tap(0x27));
}

// Toggles with no token in between, so leaving the mode does not depend on having used it.
TEST_F(InjectorTest, ToggleTwiceIsKeyboardModeAgain) {
    handle("$optn");
    handle("$optn");
    EXPECT_FALSE(injector.inPointerMode());
    EXPECT_EQ(handle("$up"), tap(0x26));
}

} // namespace
