// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// kwin's word on the layout in use: org.kde.keyboard (a service of the test's own on a private
// session bus), read at the start and followed when the user switches, from its owner only.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/shown_text.h"
#include "input/desktops/active_layout.h"
#include "input/desktops/kde.h"
#include "captured_stderr.h"
#include "fake_kwin.h"
#include "followed_layout.h"
#include "private_bus.h"

namespace {

using namespace std::chrono;
using input::active_layout::Desktop;

constexpr char kDevice[] = "Quorvik virtual keyboard";


// KDE ----------------------------------------------------------------------------------------

class KdeLayouts : public PrivateSessionBus {
protected:
    void TearDown() override {
        input::active_layout::end();
        PrivateSessionBus::TearDown();
    }
};

TEST_F(KdeLayouts, KwinsLayoutIsAskedAtTheStartAndFollowed) {
    FakeKeyboardLayouts kwin(address_, 1);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_TRUE(input::active_layout::answered()) << "kwin's answer did not come";
    EXPECT_EQ(followed(), 1);
    kwin.switchTo({2});
    EXPECT_EQ(followed(), 2);
    kwin.switchTo({0});
    EXPECT_EQ(followed(), 0);
}

// kwin's word that the layouts were reordered is followed by a question which is in use now.
TEST_F(KdeLayouts, ANewListOfLayoutsIsAskedAbout) {
    FakeKeyboardLayouts kwin(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    kwin.reorder(1);
    EXPECT_EQ(followed(), 1) << "the layout in use after the new list";
}

// The user may switch more than once between two tokens: the next token follows the last switch.
TEST_F(KdeLayouts, SwitchesBetweenTwoBatchesAreAllTakenAtTheNext) {
    FakeKeyboardLayouts kwin(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    kwin.switchTo({1, 2}); // both with the program's connection when this returns
    unsigned layout = 0;
    EXPECT_TRUE(input::active_layout::follow(layout));
    EXPECT_EQ(layout, 2u) << "one follow took the first switch only";
}

// Any client can send the program's connection a layoutChanged of its own, by name: only the
// owner of org.kde.keyboard is followed, and the others are said once.
TEST_F(KdeLayouts, AnyoneElsesLayoutsAreIgnoredAndSaidOnce) {
    FakeKeyboardLayouts kwin(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    const std::string program = kwin.askers.last();
    BusClient other(address_);
    testing::internal::CaptureStderr();
    other.signal(program.c_str(), "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", std::uint32_t{1});
    other.signal(program.c_str(), "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", std::uint32_t{1000});
    other.signal(program.c_str(), "/Layouts", "org.kde.KeyboardLayouts", "layoutListChanged", "");
    other.signal(nullptr, "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", std::uint32_t{7}); // to everyone
    const int spoofed = followed(milliseconds(300));
    kwin.switchTo({2});
    const int switched = followed();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(spoofed, -1) << "another client's layout was taken for kwin's";
    EXPECT_EQ(switched, 2) << "kwin's own switch";
    EXPECT_EQ(said, refusedLine("org.kde.keyboard", other.uniqueName(), "layoutChanged"));
}

// Only the bus says who owns a name: another client's NameOwnerChanged that hands it
// org.kde.keyboard is ignored, and so are its layouts after it.
TEST_F(KdeLayouts, ANewOwnerNamedByAnyoneButTheBusIsIgnored) {
    FakeKeyboardLayouts kwin(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    const std::string program = kwin.askers.last();
    BusClient other(address_);
    const std::string otherName = other.uniqueName();
    testing::internal::CaptureStderr();
    other.signal(program.c_str(), "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", "sss",
                 "org.kde.keyboard", kwin.uniqueName().c_str(), otherName.c_str());
    other.signal(program.c_str(), "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged", "u", std::uint32_t{1});
    const int spoofed = followed(milliseconds(300));
    kwin.switchTo({2});
    const int switched = followed();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(spoofed, -1) << "the other client was taken for the owner";
    EXPECT_EQ(switched, 2) << "kwin's own switch";
    EXPECT_EQ(said, refusedLine("org.freedesktop.DBus", otherName, "NameOwnerChanged"));
}

// kwin restarted: the name's new owner is followed, and the old one, still on the bus, no longer.
TEST_F(KdeLayouts, ANewOwnerIsFollowedAndTheOldOneNoLonger) {
    auto first = std::make_unique<FakeKeyboardLayouts>(address_, 0);
    input::active_layout::begin(Desktop::Kde, kDevice);
    input::active_layout::settle(2000);
    ASSERT_EQ(followed(), 0) << "kwin's answer did not come";
    const std::string program = first->askers.last();
    const std::string old = first->uniqueName();
    testing::internal::CaptureStderr();
    first->releaseName();
    FakeKeyboardLayouts second(address_, 0);
    first->switchFor(program, 2);
    const int fromOld = followed(milliseconds(300));
    second.switchTo({1});
    const int fromNew = followed();
    second.switchFor(program, 2); // the owner's word sent to the program alone counts too
    const int fromNewByName = followed();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fromOld, -1) << "the old owner's switch was taken";
    EXPECT_EQ(fromNew, 1) << "the new owner's switch";
    EXPECT_EQ(fromNewByName, 2);
    EXPECT_EQ(said, refusedLine("org.kde.keyboard", old, "layoutChanged"));
}

TEST_F(KdeLayouts, WithoutKwinsServiceTheStartIsNotHeldUp) {
    input::active_layout::begin(Desktop::Kde, kDevice);
    const auto before = steady_clock::now();
    input::active_layout::settle(3000);
    EXPECT_LT(steady_clock::now() - before, milliseconds(1500)) << "the bus's error did not end the wait";
    EXPECT_FALSE(input::active_layout::answered());
    EXPECT_EQ(followed(milliseconds(100)), -1);
}

} // namespace
