// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "packet_text.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The value of a hex digit in either case, or -1, which callers test for before they compute with
// it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one piece at text[at...] and appends its bytes; returns the index after it, or
// std::string::npos with the mistake in error.
std::size_t parsePiece(const std::string& text, std::size_t at, std::string& bytes, std::string& error) {
    const auto bad = [&](const char* what) {
        error = what;
        return std::string::npos;
    };
    if (text.compare(at, 4, "hex:") == 0) {
        at += 4;
        std::size_t digits = 0;
        while (at + digits < text.size() && hexDigit(text[at + digits]) >= 0) ++digits;
        // The run of digits is checked before anything is appended, so an odd one adds no bytes.
        // "73696e00" has eight digits and gives four bytes, the first 7 * 16 + 3 = 115, an 's'.
        if (digits == 0 || digits % 2 != 0) return bad("hex: needs an even number of hex digits");
        for (std::size_t i = 0; i < digits; i += 2)
            bytes += static_cast<char>(hexDigit(text[at + i]) * 16 + hexDigit(text[at + i + 1]));
        return at + digits;
    }
    long repeat = 1;
    if (text[at] >= '0' && text[at] <= '9') {
        char* end = nullptr;
        // at stands on a digit, so strtol reads at least one character. A number too large for
        // long comes back as LONG_MAX and fails the limit below. A count of 0 is accepted and adds
        // nothing.
        repeat = std::strtol(text.c_str() + at, &end, 10);
        at = static_cast<std::size_t>(end - text.c_str());
        if (at >= text.size() || text[at] != '*' || repeat < 0 || repeat > 100000) return bad("expected COUNT*\"string\"");
        ++at;
    }
    if (at >= text.size() || text[at] != '"') return bad("expected a quoted string, N*\"string\" or hex:");
    ++at;
    // Collected apart from bytes, so that it can be repeated and a string with a mistake in it
    // adds nothing.
    std::string piece;
    for (;;) {
        if (at >= text.size()) return bad("unterminated string");
        const char c = text[at++];
        if (c == '"') break;
        if (c != '\\') {
            piece += c;
            continue;
        }
        if (at >= text.size()) return bad("unterminated escape");
        const char e = text[at++];
        switch (e) {
        // Takes the one digit only, with no octal as in C: "\01" is a NUL followed by the
        // character '1'.
        case '0': piece += '\0'; break;
        case 'n': piece += '\n'; break;
        case 'r': piece += '\r'; break;
        case 't': piece += '\t'; break;
        case '\\': piece += '\\'; break;
        case '"': piece += '"'; break;
        case 'x':
            // Exactly two digits are taken: "\x41b" is 'A' and then 'b'.
            if (at + 2 > text.size() || hexDigit(text[at]) < 0 || hexDigit(text[at + 1]) < 0) return bad("\\x needs two hex digits");
            piece += static_cast<char>(hexDigit(text[at]) * 16 + hexDigit(text[at + 1]));
            at += 2;
            break;
        default:
            error = std::string("unknown escape \\") + e;
            return std::string::npos;
        }
    }
    for (long i = 0; i < repeat; ++i) bytes += piece;
    return at;
}

} // namespace

// Pieces are appended to what bytes already holds, and those before a mistake stay there. A '#' is
// seen here only between pieces, because parsePiece consumes the ones inside strings.
bool parsePacketText(const std::string& text, std::string& bytes, std::string& error) {
    for (std::size_t at = 0;;) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string::npos || text[at] == '#') return true;
        at = parsePiece(text, at, bytes, error);
        if (at == std::string::npos) return false;
    }
}

std::string printableBytes(const std::string& bytes) {
    std::string out;
    // Unsigned, so that a byte such as 0xff prints as \xff and is not sign-extended.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}
