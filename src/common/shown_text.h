// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>
#include <string>

// Text from outside (a token, a socket's name, a display's name) as the program's lines show it:
// printable ASCII and UTF-8 text as they are; C0 and C1 controls, DEL and every byte that is not
// part of valid UTF-8 as \xHH. So nothing from outside can move the cursor, retitle or clear the
// terminal, or start a line of its own.
namespace shown_text {

// Writes the shown form of text[0, length) into `shown`, which has room for 4 * length bytes, and
// returns its length. Allocates nothing (the token echo runs per packet).
std::size_t show(const char* text, std::size_t length, char* shown);

// The shown form of a NUL-terminated text; a null pointer shows as "".
std::string of(const char* text);

} // namespace shown_text
