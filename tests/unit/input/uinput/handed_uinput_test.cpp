// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// What the program takes of QUORVIK_UINPUT, which anyone may set: the opener's words, and a
// descriptor only where it really is /dev/uinput open for reading and writing.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "captured_stderr.h"
#include "input/uinput/handed_uinput.h"

namespace {

using input::handed_uinput::Word;

// One row of the table below: the text handed to read() and what it must make of it. The fd counts
// only where word is Descriptor; the loop doesn't compare it in the other rows.
struct WordCase {
    const char* value;
    Word word;
    int fd;
};

TEST(HandedUinput, ReadsTheOpenersWordsAndNothingElse) {
    // The rows sit on both sides of each limit: 3 and 1048576 are accepted, 2 and 1048577 refused.
    // The words match only exactly, so a trailing space, other capitals or a second line make them
    // Unreadable, while an unset variable (nullptr) is None.
    const WordCase cases[] = {
        {nullptr, Word::None, -1},
        {"3", Word::Descriptor, 3},
        {"17", Word::Descriptor, 17},
        {"1048576", Word::Descriptor, 1048576},
        {"no-session", Word::NoSession, -1},
        {"unopened", Word::Unopened, -1},
        {"", Word::Unreadable, -1},
        {"0", Word::Unreadable, -1},   // the standard streams are never the device
        {"1", Word::Unreadable, -1},
        {"2", Word::Unreadable, -1},
        {"03", Word::Unreadable, -1},  // one way to write a number
        {"-3", Word::Unreadable, -1},
        {"+3", Word::Unreadable, -1},
        {" 3", Word::Unreadable, -1},
        {"3 ", Word::Unreadable, -1},
        {"3x", Word::Unreadable, -1},
        {"1048577", Word::Unreadable, -1},
        {"99999999999999999999", Word::Unreadable, -1}, // would overflow
        {"no-session ", Word::Unreadable, -1},
        {"No-Session", Word::Unreadable, -1},
        {"no-session\n3", Word::Unreadable, -1},
    };
    for (const WordCase& c : cases) {
        const input::handed_uinput::Handed handed = input::handed_uinput::read(c.value);
        EXPECT_EQ(handed.word, c.word) << (c.value ? c.value : "(unset)");
        if (c.word == Word::Descriptor) {
            EXPECT_EQ(handed.fd, c.fd) << c.value;
        }
    }
}

TEST(HandedUinput, TakesOnlyTheUinputDeviceOpenForReadingAndWriting) {
    // A hand-filled stat stands in for the device, so the test needs neither /dev/uinput nor the
    // rights to open it.
    struct stat uinput {};
    uinput.st_mode = S_IFCHR | 0660;
    uinput.st_rdev = makedev(10, 223);
    struct stat other = uinput;
    // O_NONBLOCK beside the access mode must not spoil the match. O_RDONLY, O_WRONLY and O_RDWR
    // are the values 0, 1 and 2 rather than separate bits, hence a case for each.
    EXPECT_TRUE(input::handed_uinput::isUinput(uinput, O_RDWR | O_NONBLOCK));
    EXPECT_FALSE(input::handed_uinput::isUinput(uinput, O_RDONLY)) << "open for reading only";
    EXPECT_FALSE(input::handed_uinput::isUinput(uinput, O_WRONLY)) << "open for writing only";
    other.st_rdev = makedev(10, 224);
    EXPECT_FALSE(input::handed_uinput::isUinput(other, O_RDWR)) << "another misc device";
    other.st_rdev = makedev(11, 223);
    EXPECT_FALSE(input::handed_uinput::isUinput(other, O_RDWR)) << "another major";
    // Back to the accepted numbers, so that from here on the file type alone is the reason for a
    // refusal.
    other.st_rdev = makedev(10, 223);
    other.st_mode = S_IFBLK | 0660;
    EXPECT_FALSE(input::handed_uinput::isUinput(other, O_RDWR)) << "a block device of the same numbers";
    other.st_mode = S_IFREG | 0660;
    EXPECT_FALSE(input::handed_uinput::isUinput(other, O_RDWR)) << "a file";
}

// Descriptors that are not /dev/uinput, handed as the opener hands one: each is refused in one
// line that shows the value as it was, left open (it is its owner's), and the variable is gone.
TEST(HandedUinput, RefusesOtherDescriptorsAndSaysSoOnce) {
    const int null = open("/dev/null", O_RDWR);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    char file[] = "/tmp/quorvik-handed-XXXXXX";
    const int regular = mkstemp(file);
    // Below 3, a descriptor would be refused for its number alone, as read() does with "0" to "2",
    // and the check of what it refers to would go untested.
    ASSERT_GE(null, 3);
    ASSERT_GE(regular, 3);
    // Only the name goes; the file itself lives until its descriptor is closed at the end of the
    // test.
    unlink(file);
    const int closed = 1000;
    const int dumpable = prctl(PR_GET_DUMPABLE); // (other tests' seteuid may have changed it)
    for (const std::string& value : {std::to_string(null), std::to_string(pipeEnds[0]), std::to_string(regular),
                                    std::to_string(closed), std::string("3\x1b[2J")}) {
        // Set anew on each turn, since take() removes the variable.
        setenv("QUORVIK_UINPUT", value.c_str(), 1);
        CapturedStderr err;
        input::handed_uinput::take();
        const std::string said = err.text();
        // The escape byte must come out as the four characters \x1b; written raw, ESC[2J would
        // clear the terminal that shows the message.
        const std::string shown = value == "3\x1b[2J" ? "3\\x1b[2J" : value;
        EXPECT_EQ(said, "quorvik: QUORVIK_UINPUT=" + shown +
                            " is not a descriptor of /dev/uinput handed over by quorvik; it is ignored.\n");
        EXPECT_EQ(std::getenv("QUORVIK_UINPUT"), nullptr) << value;
        EXPECT_EQ(input::handed_uinput::openersWord(), Word::None) << value;
        CapturedStderr again;
        // With the variable gone, this second call has nothing left to refuse.
        input::handed_uinput::take();
        EXPECT_EQ(again.text(), "") << "said once: " << value;
    }
    for (int fd : {null, pipeEnds[0], pipeEnds[1], regular}) {
        EXPECT_GE(fcntl(fd, F_GETFD), 0) << "a refused descriptor was closed";
        // None of these was opened with close-on-exec, so a flag found set here would come from
        // take().
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a refused descriptor was changed";
        close(fd);
    }
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), dumpable) << "nothing was taken, so nothing to guard";
}

TEST(HandedUinput, TheOpenersWordsAreKeptForTheMessage) {
    for (const char* word : {"no-session", "unopened"}) {
        setenv("QUORVIK_UINPUT", word, 1);
        CapturedStderr err;
        input::handed_uinput::take();
        EXPECT_EQ(err.text(), "") << word;
        // The expected word comes from read(), so the check below makes sure that the two don't
        // merely agree on None.
        EXPECT_EQ(input::handed_uinput::openersWord(), input::handed_uinput::read(word).word) << word;
        EXPECT_NE(input::handed_uinput::openersWord(), Word::None) << word;
        EXPECT_EQ(std::getenv("QUORVIK_UINPUT"), nullptr) << word;
    }
    // The loop left the word for "unopened" in place; an unreadable value must clear it rather
    // than leave it standing. The refusal is captured here but not compared.
    setenv("QUORVIK_UINPUT", "no-sessionX", 1);
    CapturedStderr err;
    input::handed_uinput::take();
    EXPECT_EQ(input::handed_uinput::openersWord(), Word::None) << "a later word replaces it";
}

} // namespace
