// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Whom the opener opens /dev/uinput for: the user with the active session of a seat, on logind's
// answers, and no one where logind cannot say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "opener/seat.h"

namespace {

// The answers of one case: sd_get_seats' result and seats, and sd_uid_is_on_seat's per seat.
struct Logind {
    int seatsResult;
    std::vector<std::string> seats;
    std::map<std::string, int> onSeat; // a seat not named answers 0
};
const Logind* answering = nullptr;
std::vector<std::string> asked;
uid_t askedUid = 0;
// Starts at -1, which is neither of the flag's values 0 and 1.
int requireActive = -1;

int getSeats(char*** seats) {
    *seats = nullptr;
    if (answering->seatsResult < 0) return answering->seatsResult;
    // One slot more than there are names: calloc leaves it null, which ends the list. Array and
    // strings come from malloc's heap, as with sd_get_seats, whose caller frees both.
    char** names = static_cast<char**>(std::calloc(answering->seats.size() + 1, sizeof(char*)));
    for (std::size_t i = 0; i < answering->seats.size(); i++) names[i] = strdup(answering->seats[i].c_str());
    *seats = names;
    // The count comes from the case, not from the list: with 5 said and one seat listed, names[1]
    // is already the null end.
    return answering->seatsResult;
}

// Keeps each seat asked about in order, but only the last call's uid and flag.
int uidIsOnSeat(uid_t uid, int active, const char* seat) {
    asked.push_back(seat);
    askedUid = uid;
    requireActive = active;
    const auto answer = answering->onSeat.find(seat);
    return answer == answering->onSeat.end() ? 0 : answer->second;
}

struct Case {
    const char* name;
    Logind logind;
    int atSeat;
};

TEST(OpenerSeat, OnlyTheUserWithTheActiveSessionOfASeat) {
    const std::vector<std::string> many(100, "seatN");
    const Case cases[] = {
        {"the user is active on seat0", {1, {"seat0"}, {{"seat0", 1}}}, 1},
        {"the user is not on seat0", {1, {"seat0"}, {{"seat0", 0}}}, 0},
        {"active on the second of two seats", {2, {"seat0", "seat1"}, {{"seat1", 1}}}, 1},
        {"logind's error for one seat, active on the other", {2, {"seat0", "seat1"}, {{"seat0", -EIO}, {"seat1", 1}}}, 1},
        {"logind's error for the only seat", {1, {"seat0"}, {{"seat0", -ENXIO}}}, 0},
        {"no seat at all (a server, a container)", {0, {}, {}}, 0},
        {"logind does not run", {-ENOENT, {}, {}}, 0},
        {"logind's list fails", {-ENOMEM, {}, {}}, 0},
        {"more seats said than listed", {5, {"seat0"}, {{"seat0", 0}}}, 0},
    };
    for (const Case& c : cases) {
        answering = &c.logind;
        // Seats left from the case before would fail the check that only listed seats are asked
        // about.
        asked.clear();
        const opener_logind logind = {getSeats, uidIsOnSeat};
        EXPECT_EQ(opener_user_at_seat(1000, &logind), c.atSeat) << c.name;
        for (const std::string& seat : asked) EXPECT_NE(std::find(c.logind.seats.begin(), c.logind.seats.end(), seat), c.logind.seats.end()) << c.name;
        // With no seat asked about, askedUid and requireActive still hold an earlier case's
        // values.
        if (!asked.empty()) {
            EXPECT_EQ(askedUid, 1000u) << c.name;
            EXPECT_EQ(requireActive, 1) << c.name << ": a session in the background of a seat counted";
        }
    }
}

TEST(OpenerSeat, AsksAboutABoundedNumberOfSeats) {
    Logind logind{200, std::vector<std::string>(200, "seat"), {{"seat", 0}}};
    // Only the 200th seat would answer 1, so a result of 0 shows that the search ended before it.
    // This needs OPENER_MAX_SEATS to be below 200.
    logind.seats.back() = "last";
    logind.onSeat["last"] = 1;
    answering = &logind;
    asked.clear();
    const opener_logind calls = {getSeats, uidIsOnSeat};
    EXPECT_EQ(opener_user_at_seat(1000, &calls), 0);
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(OPENER_MAX_SEATS));
}

} // namespace
