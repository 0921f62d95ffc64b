// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Prints the key codes the program's virtual device must declare, in ascending order, on one
// line: every Linux key of the key table, and the left button.
#include <linux/input-event-codes.h>

#include <cstdio>
#include <set>

#include "input/key_table.h"

int main() {
    std::set<int> codes = {BTN_LEFT};
    for (const input::KeyPlace& key : input::kKeyTable) codes.insert(key.evdev);
    const char* separator = "";
    for (int code : codes) {
        std::printf("%s%d", separator, code);
        separator = " ";
    }
    std::printf("\n");
}
