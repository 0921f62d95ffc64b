// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "keys/token_table.h"

#include <cstring>
#include <iterator>

#include "common/virtual_keys.h"

using namespace virtual_keys;

namespace {

using Kind = ActionStep::Kind;

// Maps each token text to the input steps it stands for. The small constexpr builders fill
// ActionStep values, so kRows is a compile-time constant that sends nothing itself; the caller
// performs the steps of the row it finds. Steps a row does not list are zero-filled and so read as
// End: "theta" has five steps and one End, while "^(1/3)" fills all six and has none, so readers
// must also stop at kMaxActionSteps.
constexpr ActionStep tap(std::uint8_t vk) { return {Kind::Tap, 0, vk, 0, 0, 0}; }
constexpr ActionStep chord(std::uint8_t modifier, std::uint8_t vk) { return {Kind::Chord, modifier, vk, 0, 0, 0}; }
constexpr ActionStep pointerOrKey(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::uint8_t vk) {
    // The key is the last argument but the third field: for "$up", the arguments MOUSEEVENTF_MOVE,
    // 0, -5, VK_UP become vk VK_UP, dx 0 and dy -5, with modifier 0 because this kind does not use
    // it.
    return {Kind::PointerOrKey, 0, vk, flags, dx, dy};
}
// The mode itself lives in KeyInjector, so this step needs no operands.
constexpr ActionStep togglePointerMode() { return {Kind::TogglePointerMode, 0, 0, 0, 0, 0}; }

// Press and release are flags of the same event because a PointerOrKey step carries just one;
// "$exe" sends them with dx and dy 0 and without the move flag.
constexpr std::uint32_t kClick = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP;

// Compared from the top; the first row whose text equals the token wins. In keyboard mode the
// comments show what a US layout types.
constexpr TokenRow kRows[] = {
    {"0", {tap(VK_NUMPAD0)}},
    {"1", {tap(VK_NUMPAD1)}},
    {"2", {tap(VK_NUMPAD2)}},
    {"3", {tap(VK_NUMPAD3)}},
    {"4", {tap(VK_NUMPAD4)}},
    {"5", {tap(VK_NUMPAD5)}},
    {"6", {tap(VK_NUMPAD6)}},
    {"7", {tap(VK_NUMPAD7)}},
    {"8", {tap(VK_NUMPAD8)}},
    {"9", {tap(VK_NUMPAD9)}},
    {".", {tap(VK_DECIMAL)}},
    {"$exp", {tap('E')}},
    {"+", {tap(VK_ADD)}},
    {"-", {tap(VK_SUBTRACT)}},
    {"*", {tap(VK_MULTIPLY)}},
    {"/", {tap(VK_DIVIDE)}},
    {"$exe", {pointerOrKey(kClick, 0, 0, VK_RETURN)}},                 // Enter, or a left click
    {"$del", {tap(VK_BACK)}},                                          // Backspace
    {"(", {chord(VK_SHIFT, '9')}},
    {")", {chord(VK_SHIFT, '0')}},
    {",", {tap(VK_OEM_COMMA)}},
    {"x", {tap('X')}},
    {"log", {tap('L'), tap('O'), tap('G')}},
    {"ln", {tap('L'), tap('N')}},
    {"sin", {tap('S'), tap('I'), tap('N')}},
    {"cos", {tap('C'), tap('O'), tap('S')}},
    {"tan", {tap('T'), tap('A'), tap('N')}},
    {"^2", {chord(VK_SHIFT, '6'), tap('2')}},
    {"^", {chord(VK_SHIFT, '6')}},
    {"$exit", {tap(VK_ESCAPE)}},
    {"$optn", {togglePointerMode()}},
    {"$up", {pointerOrKey(MOUSEEVENTF_MOVE, 0, -5, VK_UP)}},
    {"$down", {pointerOrKey(MOUSEEVENTF_MOVE, 0, 5, VK_DOWN)}},
    {"$left", {pointerOrKey(MOUSEEVENTF_MOVE, -5, 0, VK_LEFT)}},
    {"$right", {pointerOrKey(MOUSEEVENTF_MOVE, 5, 0, VK_RIGHT)}},
    {"$f1", {tap(VK_F1)}},
    {"$f2", {tap(VK_F2)}},
    {"$f3", {tap(VK_F3)}},
    {"$f4", {tap(VK_F4)}},
    {"$f5", {tap(VK_F5)}},
    {"$f6", {tap(VK_F6)}},
    {"i", {tap('I')}},
    {"$capture", {tap(VK_SNAPSHOT)}},                                  // Print Screen
    {"$clip", {chord(VK_CONTROL, 'C')}},                               // Ctrl+C
    {"$paste", {chord(VK_CONTROL, 'V')}},                              // Ctrl+V
    {"=", {tap(VK_OEM_PLUS)}},
    {"pi", {tap('P'), tap('I')}},
    {"[", {tap(VK_OEM_4)}},
    {"]", {tap(VK_OEM_6)}},
    {"{", {chord(VK_SHIFT, VK_OEM_4)}},
    {"}", {chord(VK_SHIFT, VK_OEM_6)}},
    {"$return", {chord(VK_SHIFT, VK_RETURN)}},                         // Shift+Enter
    {"$insert", {tap(VK_INSERT)}},
    {"^(1/3)", {chord(VK_SHIFT, '6'), chord(VK_SHIFT, '9'), tap('1'), tap(VK_DIVIDE), tap('3'), chord(VK_SHIFT, '0')}},
    {"^(-1)", {chord(VK_SHIFT, '6'), chord(VK_SHIFT, '9'), tap(VK_SUBTRACT), tap('1'), chord(VK_SHIFT, '0')}},
    {"<", {chord(VK_SHIFT, VK_OEM_COMMA)}},
    {"10^", {tap('1'), tap('0'), chord(VK_SHIFT, '6')}},
    {"e^", {tap('E'), chord(VK_SHIFT, '6')}},
    {"arcsin", {tap('A'), tap('R'), tap('C'), tap('S'), tap('I'), tap('N')}},
    {"arccos", {tap('A'), tap('R'), tap('C'), tap('C'), tap('O'), tap('S')}},
    {"arctan", {tap('A'), tap('R'), tap('C'), tap('T'), tap('A'), tap('N')}},
    {"^(1/2)", {chord(VK_SHIFT, '6'), chord(VK_SHIFT, '9'), tap('1'), tap(VK_DIVIDE), tap('2'), chord(VK_SHIFT, '0')}},
    {"^(1/", {chord(VK_SHIFT, '6'), chord(VK_SHIFT, '9'), tap('1'), tap(VK_DIVIDE)}},  // leaves "(" open
    {"$quit", {tap(VK_ESCAPE)}},
    {"$pageup", {tap(VK_PRIOR)}},
    {"$pagedown", {tap(VK_NEXT)}},
    {"A", {tap('A')}},                                                 // capitals type lower case
    {"B", {tap('B')}},
    {"C", {tap('C')}},
    {"D", {tap('D')}},
    {"E", {tap('E')}},
    {"F", {tap('F')}},
    {"G", {tap('G')}},
    {"H", {tap('H')}},
    {"I", {tap('I')}},
    {"K", {tap('K')}},                                                 // there is no "J"
    {"L", {tap('L')}},
    {"M", {tap('M')}},
    {"N", {tap('N')}},
    {"O", {tap('O')}},
    {"P", {tap('P')}},
    {"Q", {tap('Q')}},
    {"R", {tap('R')}},
    {"S", {tap('S')}},
    {"T", {tap('T')}},
    {"U", {tap('U')}},
    {"V", {tap('V')}},
    {"W", {tap('W')}},
    {"X", {tap('X')}},
    {"Y", {tap('Y')}},
    {"Z", {tap('Z')}},
    {" ", {tap(VK_SPACE)}},
    {"\"", {chord(VK_SHIFT, VK_OEM_7)}},
    {"r", {tap('R')}},
    {"theta", {tap('T'), tap('H'), tap('E'), tap('T'), tap('A')}},
};

// Adding or removing a row stops the build until this number is changed to match. It counts rows,
// not distinct texts; a second row with the same text would never be found, as the search ends at
// the first.
static_assert(std::size(kRows) == 95, "the add-in sends 95 different tokens");

} // namespace

// The token must be NUL-terminated. Whole texts are compared, so "^", "^2" and "^(1/" cannot be
// mistaken for one another whatever their order. For "^(1/2)", strcmp runs on the five rows from
// "^2" to the match that begin with "^". The returned row lies in the static table, so it stays
// valid and is not the caller's to free.
const TokenRow* findTokenRow(const char* token) {
    // Most rows differ from the token in their first byte; looking at it first spares those rows
    // the call of strcmp. No row text is empty, so the empty token matches none.
    for (const TokenRow& row : kRows)
        if (row.text[0] == token[0] && std::strcmp(row.text, token) == 0) return &row;
    // Reached for a token such as "J", which has no row; KeyInjector::handleNextToken then goes on
    // to receive the next token.
    return nullptr;
}

// Hands out a view of kRows itself, not a copy.
TokenTable tokenTable() { return {kRows, std::size(kRows)}; }
