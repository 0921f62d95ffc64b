// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Packets written as text, as the scripts of the emulated calculators write them (the system
// tests' umockdev calculator and the test VM's USB gadget).
#pragma once

#include <string>

// Reads the pieces of a packet statement (the text after the word "packet") and appends their
// bytes: C-style strings ("sin\0", with \0 \n \r \t \\ \" \xHH), repeated strings (256*"a") and
// hex bytes (hex:73696e00), up to the end of the text or a '#' outside a string. On a mistake
// returns false and says what is wrong in `error`.
bool parsePacketText(const std::string& text, std::string& bytes, std::string& error);

// The bytes as printable ASCII, with every other byte and the backslash as \xHH.
std::string printableBytes(const std::string& bytes);
