// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Whom the opener opens /dev/uinput for: the user with the active session of a seat, as logind's
// state of the seats says, and no one where that state cannot be read; and for whom the service's
// start goes on to the program: the user who may open the plugged-in calculator.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "opener/seat.h"

namespace {

// A folder of the test's, removed with its files at the end.
class Folder {
public:
    Folder() {
        char name[] = "/tmp/quorvik-opener-XXXXXX";
        if (mkdtemp(name)) path_ = name;
        chmod(path_.c_str(), 0755); // (another user looks into it in the calculator's cases)
    }
    ~Folder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        chmod(file.c_str(), mode);
        return file;
    }

private:
    std::string path_;
};

const uid_t anyOwner = static_cast<uid_t>(-1);

// What logind writes for seat0 while the session of user 1000 is the active one there.
const std::string seat0Active1000 =
    "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n"
    "ACTIVE=2\nACTIVE_UID=1000\nSESSIONS=2 c1\nUIDS=1000 115\n";

struct SeatCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> seats; // file name, its text
    int atSeat;
};

TEST(OpenerSeat, OnlyTheUserWithTheActiveSessionOfASeat) {
    const SeatCase cases[] = {
        {"the user is active on seat0", {{"seat0", seat0Active1000}}, 1},
        {"another user is active on seat0", {{"seat0", "ACTIVE=3\nACTIVE_UID=1001\nSESSIONS=3 2\nUIDS=1001 1000\n"}}, 0},
        {"the user's session is in the background of seat0 (no session active)", {{"seat0", "SESSIONS=2\nUIDS=1000\n"}}, 0},
        {"active on the second of two seats", {{"seat0", "ACTIVE_UID=1001\n"}, {"seat1", "ACTIVE_UID=1000\n"}}, 1},
        {"no seat at all (a server, a container)", {}, 0},
        {"the last line of the file, without its newline", {{"seat0", "ACTIVE=2\nACTIVE_UID=1000"}}, 1},
        {"blanks after the number", {{"seat0", "ACTIVE_UID=1000 \t\n"}}, 1},
        {"the last of two lines counts", {{"seat0", "ACTIVE_UID=1000\nACTIVE_UID=1001\n"}}, 0},
        {"a number that is not the whole value", {{"seat0", "ACTIVE_UID=1000x\n"}}, 0},
        {"a number with a sign", {{"seat0", "ACTIVE_UID=+1000\n"}}, 0},
        {"a leading zero", {{"seat0", "ACTIVE_UID=01000\n"}}, 0},
        {"a quoted number", {{"seat0", "ACTIVE_UID=\"1000\"\n"}}, 0},
        {"a longer number that starts with the user's", {{"seat0", "ACTIVE_UID=10000\n"}}, 0},
        {"the number past the end of uids", {{"seat0", "ACTIVE_UID=4294968296\n"}}, 0},
        {"the key inside another line", {{"seat0", "X_ACTIVE_UID=1000\n"}}, 0},
        {"a file that is no seat's (logind names them seat0, seat-...)", {{"user1000", "ACTIVE_UID=1000\n"}}, 0},
        {"a hidden file", {{".seat0", "ACTIVE_UID=1000\n"}}, 0},
        {"an empty file", {{"seat0", ""}}, 0},
        {"a seat's file longer than logind ever writes",
         {{"seat0", "ACTIVE_UID=1000\n#" + std::string(OPENER_MAX_SEAT_STATE, '#') + "\n"}},
         0},
    };
    for (const SeatCase& c : cases) {
        Folder seats;
        ASSERT_FALSE(seats.path().empty());
        for (const auto& [name, text] : c.seats) seats.write(name, text);
        EXPECT_EQ(opener_user_at_seat(1000, seats.path().c_str(), anyOwner), c.atSeat) << c.name;
    }
}

TEST(OpenerSeat, WhereTheStateCannotBeReadTheUserIsNotAtASeat) {
    Folder seats;
    ASSERT_FALSE(seats.path().empty());
    // logind does not run: no folder.
    EXPECT_EQ(opener_user_at_seat(1000, (seats.path() + "/none").c_str(), anyOwner), 0);
    // The folder is a file.
    EXPECT_EQ(opener_user_at_seat(1000, seats.write("file", seat0Active1000).c_str(), anyOwner), 0);

    // A seat's state owned by someone else than logind's user.
    const std::string file = seats.write("seat0", seat0Active1000);
    EXPECT_EQ(opener_user_at_seat(1000, seats.path().c_str(), getuid()), 1);
    EXPECT_EQ(opener_user_at_seat(1000, seats.path().c_str(), getuid() + 1), 0);
    // A link to a file that says so, and a folder of that name.
    std::rename(file.c_str(), (seats.path() + "/elsewhere").c_str());
    ASSERT_EQ(symlink("elsewhere", file.c_str()), 0);
    EXPECT_EQ(opener_user_at_seat(1000, seats.path().c_str(), anyOwner), 0) << "a link was followed";
    unlink(file.c_str());
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    EXPECT_EQ(opener_user_at_seat(1000, seats.path().c_str(), anyOwner), 0);
    rmdir(file.c_str());
    // A pipe in its place: not waited on.
    ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    EXPECT_EQ(opener_user_at_seat(1000, seats.path().c_str(), anyOwner), 0);
}

// The listing's order, as readdir gives it for the unchanged folder.
std::vector<std::string> listed(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listing))
            if (std::string(entry->d_name).rfind("seat", 0) == 0) names.push_back(entry->d_name);
        closedir(listing);
    }
    return names;
}

TEST(OpenerSeat, LooksAtABoundedNumberOfSeats) {
    Folder seats;
    ASSERT_FALSE(seats.path().empty());
    for (int i = 0; i < 3 * OPENER_MAX_SEATS; i++) seats.write("seat" + std::to_string(i), "ACTIVE_UID=1001\n");
    const std::vector<std::string> order = listed(seats.path());
    ASSERT_EQ(order.size(), 3u * OPENER_MAX_SEATS);
    // Active on the last seat looked at, then only on the first one past the bound.
    seats.write(order[OPENER_MAX_SEATS - 1], "ACTIVE_UID=1000\n");
    ASSERT_EQ(listed(seats.path()), order);
    EXPECT_EQ(opener_user_at_seat(1000, seats.path().c_str(), anyOwner), 1);
    seats.write(order[OPENER_MAX_SEATS - 1], "ACTIVE_UID=1001\n");
    seats.write(order[OPENER_MAX_SEATS], "ACTIVE_UID=1000\n");
    ASSERT_EQ(listed(seats.path()), order);
    EXPECT_EQ(opener_user_at_seat(1000, seats.path().c_str(), anyOwner), 0);
}

// The calculator's sysfs folder and /dev/bus/usb, made by the test.
struct CalculatorCase {
    const char* name;
    const char* busnum; // nullptr: no file
    const char* devnum;
    const char* node; // under the usb folder; nullptr: none
    mode_t mode;
    int usable;
};

// The check as the service's user makes it: the test's own user, or where that is root (who may
// open any node) the user nobody, in a child, with the node given to it.
int usableAsAUser(const std::string& sysfs, const std::string& usb, const std::string& node) {
    if (getuid() != 0) return opener_calculator_usable(sysfs.c_str(), usb.c_str());
    const uid_t nobody = 65534;
    if (!node.empty() && chown(node.c_str(), nobody, nobody) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
        _exit(opener_calculator_usable(sysfs.c_str(), usb.c_str()));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(OpenerCalculator, TheServiceGoesOnOnlyForTheUserWhoMayOpenTheCalculator) {
    const CalculatorCase cases[] = {
        {"the calculator's node, the user's", "1\n", "5\n", "001/005", 0600, 1},
        {"three digits each", "12\n", "123\n", "012/123", 0600, 1},
        {"no newline after the numbers", "3", "7", "003/007", 0600, 1},
        {"another device's node", "3\n", "7\n", "003/008", 0600, 0},
        {"the device went away: no busnum", nullptr, "7\n", "003/007", 0600, 0},
        {"no devnum", "3\n", nullptr, "003/007", 0600, 0},
        {"a node the user may not read", "3\n", "7\n", "003/007", 0200, 0},
        {"a node the user may not write", "3\n", "7\n", "003/007", 0400, 0},
        {"a number that is not one", "3x\n", "7\n", "003/007", 0600, 0},
        {"a negative number", "-3\n", "7\n", "003/007", 0600, 0},
        {"number 0", "0\n", "7\n", "000/007", 0600, 0},
        {"four digits", "1003\n", "7\n", "003/007", 0600, 0},
        {"an empty file", "", "7\n", "003/007", 0600, 0},
        {"a path in the number", "../1\n", "7\n", "003/007", 0600, 0},
        {"two lines", "3\n4\n", "7\n", "003/007", 0600, 0},
    };
    for (const CalculatorCase& c : cases) {
        Folder sysfs, usb;
        ASSERT_FALSE(sysfs.path().empty() || usb.path().empty());
        if (c.busnum) sysfs.write("busnum", c.busnum);
        if (c.devnum) sysfs.write("devnum", c.devnum);
        std::string node;
        if (c.node) {
            const std::string name(c.node);
            ASSERT_EQ(mkdir((usb.path() + "/" + name.substr(0, name.find('/'))).c_str(), 0755), 0);
            node = usb.write(name, "", c.mode);
        }
        EXPECT_EQ(usableAsAUser(sysfs.path(), usb.path(), node), c.usable) << c.name;
    }
}

TEST(OpenerCalculator, AFolderThatIsNoDevicesIsRefused) {
    Folder usb;
    ASSERT_FALSE(usb.path().empty());
    EXPECT_EQ(opener_calculator_usable((usb.path() + "/none").c_str(), usb.path().c_str()), 0);
    EXPECT_EQ(opener_calculator_usable(std::string(8192, '/').c_str(), usb.path().c_str()), 0);
    // busnum a folder, and a pipe: not waited on.
    Folder sysfs;
    ASSERT_EQ(mkdir((sysfs.path() + "/busnum").c_str(), 0755), 0);
    sysfs.write("devnum", "7\n");
    EXPECT_EQ(opener_calculator_usable(sysfs.path().c_str(), usb.path().c_str()), 0);
    rmdir((sysfs.path() + "/busnum").c_str());
    ASSERT_EQ(mkfifo((sysfs.path() + "/busnum").c_str(), 0644), 0);
    EXPECT_EQ(opener_calculator_usable(sysfs.path().c_str(), usb.path().c_str()), 0);
}

} // namespace
