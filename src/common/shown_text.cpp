// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "common/shown_text.h"

#include <cstring>

namespace shown_text {

namespace {

// The number of bytes, from `at`, of one UTF-8 character that is neither a C1 control nor an
// overlong or a surrogate nor beyond U+10FFFF; 0 when the bytes there are no such character.
std::size_t utf8CharacterAt(const unsigned char* at, const unsigned char* end) {
    const unsigned char lead = at[0];
    std::size_t size;
    unsigned char low = 0x80, high = 0xBF; // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        if (lead == 0xC2) low = 0xA0; // U+0080..U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - at) < size || at[1] < low || at[1] > high) return 0;
    for (std::size_t i = 2; i < size; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    return size;
}

} // namespace

std::size_t show(const char* text, std::size_t length, char* shown) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = at + length;
    char* out = shown;
    while (at < end) {
        const unsigned char byte = *at;
        std::size_t size = byte >= 0x20 && byte < 0x7F ? 1 : byte >= 0x80 ? utf8CharacterAt(at, end) : 0;
        if (size == 0) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 0xF];
            size = 1;
        } else {
            std::memcpy(out, at, size);
            out += size;
        }
        at += size;
    }
    return static_cast<std::size_t>(out - shown);
}

std::string of(const char* text) {
    if (!text) return {};
    const std::size_t length = std::strlen(text);
    std::string shown(4 * length, '\0');
    shown.resize(show(text, length, &shown[0]));
    return shown;
}

} // namespace shown_text
