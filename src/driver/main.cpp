// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "common/console.h"
#include "driver/driver.h"

#ifndef _WIN32
#include <csignal>
#endif

int main() {
#ifndef _WIN32
    // A reader that goes away (quorvik | head) must not end the run: lines that cannot be
    // written are dropped, and the calculator keeps typing.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const int status = runQuorvik();
    // A console window made for this run alone (a double-click) would close with the closing
    // message still unread.
    console::holdWindowUntilEnter();
    return status;
}
