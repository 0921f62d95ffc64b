// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// Finding the keys on real keyboard layouts, compiled by libxkbcommon from the system's xkb data:
// for each layout, every token that types text is pressed on the keys that findKeys chose, the
// text those presses make on that layout is worked out with libxkbcommon, and it is compared with
// what Windows types there. The expected texts are written from Windows' rules: a letter key is
// the key of that letter, the digit keys are the main row (on AZERTY their unshifted characters
// are "&", "é", ...), the keys of "+" and "," are wherever the layout has those characters, and
// every other key, the brackets and the quote key among them, stays at its US place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/virtual_keys.h"
#include "input/desktops/console.h"
#include "input/layout.h"
#include "input/xkb_keys.h"
#include "keys/token_table.h"

namespace {

using namespace virtual_keys;

// Every token that types text, with the text on a US layout (NumLock on, CapsLock off).
const std::vector<std::pair<std::string, std::string>> kUsText = {
    {"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"},
    {"9", "9"}, {".", "."}, {"$exp", "e"}, {"+", "+"}, {"-", "-"}, {"*", "*"}, {"/", "/"}, {"(", "("},
    {")", ")"}, {",", ","}, {"x", "x"}, {"log", "log"}, {"ln", "ln"}, {"sin", "sin"}, {"cos", "cos"},
    {"tan", "tan"}, {"^2", "^2"}, {"^", "^"}, {"i", "i"}, {"=", "="}, {"pi", "pi"}, {"[", "["}, {"]", "]"},
    {"{", "{"}, {"}", "}"}, {"^(1/3)", "^(1/3)"}, {"^(-1)", "^(-1)"}, {"<", "<"}, {"10^", "10^"},
    {"e^", "e^"}, {"arcsin", "arcsin"}, {"arccos", "arccos"}, {"arctan", "arctan"}, {"^(1/2)", "^(1/2)"},
    {"^(1/", "^(1/"}, {"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}, {"F", "f"}, {"G", "g"},
    {"H", "h"}, {"I", "i"}, {"K", "k"}, {"L", "l"}, {"M", "m"}, {"N", "n"}, {"O", "o"}, {"P", "p"},
    {"Q", "q"}, {"R", "r"}, {"S", "s"}, {"T", "t"}, {"U", "u"}, {"V", "v"}, {"W", "w"}, {"X", "x"},
    {"Y", "y"}, {"Z", "z"}, {" ", " "}, {"\"", "\""}, {"r", "r"}, {"theta", "theta"},
};

struct Layout {
    const char* layouts;  // xkb layouts, as setxkbmap -layout takes them
    unsigned active;      // the layout (group) in use
    // What differs from the US text; a dead key types nothing by itself ("").
    std::map<std::string, std::string> differences;
};
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.layouts << ", group " << layout.active + 1; }

// The main row of a German, Spanish and Italian keyboard shifts to ! " . $ % & / ( ) =: Shift+6
// is "&", Shift+9 ")", Shift+0 "=".
const std::map<std::string, std::string> kShiftedRowOfType4 = {
    {"(", ")"}, {")", "="}, {"^2", "&2"}, {"^", "&"}, {"^(1/3)", "&)1/3="}, {"^(-1)", "&)-1="}, {"10^", "10&"},
    {"e^", "e&"}, {"^(1/2)", "&)1/2="}, {"^(1/", "&)1/"},
};
// On AZERTY the main row types & é " ' ( - è _ ç à unshifted and the digits with Shift.
const std::map<std::string, std::string> kAzertyRow = {
    {"(", "9"}, {")", "0"}, {"^2", "6é"}, {"^", "6"}, {"^(1/3)", "69&/\"0"}, {"^(-1)", "69-&0"}, {"10^", "&à6"},
    {"e^", "e6"}, {"^(1/2)", "69&/é0"}, {"^(1/", "69&/"},
};

std::map<std::string, std::string> with(std::map<std::string, std::string> base, const std::map<std::string, std::string>& more) {
    for (const auto& [token, text] : more) base[token] = text;
    return base;
}

const Layout kGerman = {"de", 0, with(kShiftedRowOfType4, {
    {"=", "+"},   // the + key
    {"<", ";"},   // Shift on the , key
    {".", ","},   // the keypad's decimal key
    {"[", "ü"}, {"]", "+"}, {"{", "Ü"}, {"}", "*"}, {"\"", "Ä"},
})};

const Layout kLayouts[] = {
    {"us", 0, {}},
    {"gb", 0, {{"\"", "@"}}},
    kGerman,
    {"us,de", 1, kGerman.differences},
    {"ch", 0, with(kShiftedRowOfType4, {
        {"=", "1"},   // no key has + unshifted: the one that has it with Shift is the 1 key
        {"<", ";"},
        {"[", "ü"}, {"]", ""}, {"{", "è"}, {"}", "!"}, {"\"", "à"},
    })},
    {"fr", 0, with(kAzertyRow, {
        {"<", "?"},   // the , key is where a US keyboard has M
        {"[", ""}, {"]", "$"}, {"{", ""}, {"}", "£"}, {"\"", "%"},
    })},
    {"be", 0, with(kAzertyRow, {
        {"<", "?"},
        {"[", ""}, {"]", "$"}, {"{", ""}, {"}", "*"}, {"\"", "%"},
    })},
    {"es", 0, with(kShiftedRowOfType4, {
        {"=", "+"}, {"<", ";"},
        {"[", ""}, {"]", "+"}, {"{", ""}, {"}", "*"}, {"\"", ""},
    })},
    {"it", 0, with(kShiftedRowOfType4, {
        {"=", "+"}, {"<", ";"},
        {"[", "è"}, {"]", "+"}, {"{", "é"}, {"}", "*"}, {"\"", "°"},
    })},
    // 0 is left of 1, where a US keyboard has `: the digit keys are found there too. ö has the US
    // place of 0, and Shift+6 is "/", Shift+9 ")", Shift+0 "§".
    {"hu", 0, {
        {"(", ")"}, {")", "§"}, {"^2", "/2"}, {"^", "/"}, {"^(1/3)", "/)1/3§"}, {"^(-1)", "/)-1§"}, {"10^", "10/"},
        {"e^", "e/"}, {"^(1/2)", "/)1/2§"}, {"^(1/", "/)1/"},
        {"=", "3"},   // + is Shift+3
        {"<", "?"}, {".", ","},
        {"[", "ő"}, {"]", "ú"}, {"{", "Ő"}, {"}", "Ú"}, {"\"", "Á"},
    }},
    // The digits in the order 7 5 3 1 9 0 2 4 6 8: the digit keys are found by what they type.
    {"us(dvorak-classic)", 0, {
        {"[", "'"}, {"]", "="}, {"{", "\""}, {"}", "+"}, {"\"", "_"},
    }},
    // Turkish Q: i is where a US keyboard has the quote key, and the I key types the dotless ı.
    {"tr", 0, with(kShiftedRowOfType4, {
        {"=", "4"},   // + is Shift+4
        {"<", ";"},   // the , key is where a US keyboard has the backslash
        {".", ","},
        {"[", "ğ"}, {"]", "ü"}, {"{", "Ğ"}, {"}", "Ü"}, {"\"", "İ"},
    })},
};

struct XkbDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// A keymap compiled from the system's xkb data, as a desktop compiles it for these layouts.
std::unique_ptr<xkb_keymap, XkbDeleter> compile(const char* layouts) {
    std::unique_ptr<xkb_context, XkbDeleter> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    const xkb_rule_names names = {"evdev", "pc105", layouts, "", ""};
    return std::unique_ptr<xkb_keymap, XkbDeleter>(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr);
}

// A keyboard on that keymap, with that layout active and NumLock on: it types what the keys
// that `keys` gives for the virtual keys make.
class Keyboard {
public:
    Keyboard(xkb_keymap* keymap, unsigned layout, const input::KeyCodes& keys)
        : keymap_(keymap), state_(xkb_state_new(keymap)), keys_(keys), layout_(layout) {
        shift_ = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        numLock_ = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
        update();
    }

    // The text a token's action types in keyboard mode.
    std::string type(const TokenRow& row) {
        std::string text;
        for (const ActionStep& step : row.steps) {
            switch (step.kind) {
            case ActionStep::Kind::Tap:
            case ActionStep::Kind::PointerOrKey:
                text += press(step.vk);
                break;
            case ActionStep::Kind::Chord:
                if (step.modifier == VK_SHIFT) shiftHeld_ = true;
                update();
                text += press(step.vk);
                shiftHeld_ = false;
                update();
                break;
            default:
                break;
            }
        }
        return text;
    }

    std::string keyOf(std::uint8_t vk) const {
        char name[64] = "none";
        if (keys_.of[vk] != 0) xkb_keysym_get_name(xkb_state_key_get_one_sym(state_.get(), keys_.of[vk] + 8), name, sizeof name);
        return "evdev " + std::to_string(keys_.of[vk]) + " (" + name + ")";
    }

private:
    std::string press(std::uint8_t vk) const {
        if (keys_.of[vk] == 0) return "<no key>";
        char utf8[16];
        xkb_state_key_get_utf8(state_.get(), keys_.of[vk] + 8, utf8, sizeof utf8);
        return utf8;
    }
    void update() {
        xkb_state_update_mask(state_.get(), shiftHeld_ ? 1u << shift_ : 0, 0, 1u << numLock_, 0, 0, layout_);
    }

    xkb_keymap* keymap_;
    std::unique_ptr<xkb_state, XkbDeleter> state_;
    input::KeyCodes keys_;
    unsigned layout_;
    xkb_mod_index_t shift_, numLock_;
    bool shiftHeld_ = false;
};

class OnLayout : public testing::TestWithParam<Layout> {};

TEST_P(OnLayout, EveryTokenTypesWhatWindowsTypes) {
    const Layout& layout = GetParam();
    const auto keymap = compile(layout.layouts);
    ASSERT_NE(keymap, nullptr) << "xkb could not compile " << layout.layouts;
    input::Keymap view;
    ASSERT_TRUE(input::keymapFromXkb(keymap.get(), layout.active, view));
    input::KeyCodes places, keys;
    input::usPlaces(0, places);
    input::findKeys(view, places, keys);

    Keyboard keyboard(keymap.get(), layout.active, keys);
    for (const auto& [token, usText] : kUsText) {
        const TokenRow* row = findTokenRow(token.c_str());
        ASSERT_NE(row, nullptr) << token;
        const auto difference = layout.differences.find(token);
        const std::string expected = difference != layout.differences.end() ? difference->second : usText;
        const std::string typed = keyboard.type(*row);
        std::string keysUsed;
        for (const ActionStep& step : row->steps)
            if (step.kind != ActionStep::Kind::End) keysUsed += " " + keyboard.keyOf(step.vk);
        EXPECT_EQ(typed, expected) << "token \"" << token << "\" on " << layout.layouts << ", keys:" << keysUsed;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OnLayout, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) {
                             std::string name = info.param.layouts;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_group" + std::to_string(info.param.active + 1);
                         });

// The entries of the console's keymap as KDGKBENT gives them (for a Unicode keymap, characters
// come as the code point ^ 0xf000): what each types, as findKeys reads it.
TEST(ConsoleKeymap, EntriesAsKeysyms) {
    struct Case {
        std::uint16_t entry;
        std::uint32_t keysym;
        const char* what;
    };
    const Case cases[] = {
        {0x0061, 'a', "a Latin-1 character"},
        {0x0b61, 'a', "a letter (CapsLock acts on it)"},
        {0x0b41, 'A', "a capital letter"},
        {0x00e9, 0xe9, "é in an 8-bit keymap"},
        {0xf0e9, 0xe9, "é in a Unicode keymap"},
        {0xd0ac, 0x010020ac, "€ in a Unicode keymap"},
        {0xf02b, '+', "+ in a Unicode keymap"},
        {0x0301, 0xffb1, "the keypad's 1"},
        {0x030a, 0xff80, "the keypad's +: a keypad key"},
        {0x0310, 0xff80, "the keypad's decimal point: a keypad key"},
        {0x0400, 0, "a dead key"},
        {0x0100, 0, "a function key"},
        {0x0700, 0, "Shift"},
        {0x0200, 0, "a hole"},
        {0x000d, 0, "a control character"},
        {0xf07f, 0, "DEL in a Unicode keymap"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(input::console_keymap::keysymOf(c.entry), c.keysym) << c.what << ": entry 0x" << std::hex << c.entry;
}

// The keys found on the console's keymap, from a few keys of the keymaps that loadkeys loads for
// Belgium and France (8-bit: letters are KT_LETTER entries, 0x0b00 + the character; every other
// key is a hole): the letters move with the layout, and "+" is found in the shift table too.
TEST(ConsoleKeymap, KeysAreFoundOnItsPlainAndShiftTables) {
    struct Key {
        std::uint8_t code;
        std::uint16_t plain, shifted;
    };
    struct Found {
        std::uint8_t vk;
        std::uint16_t code;
    };
    const struct {
        const char* keymap;
        std::vector<Key> keys;
        std::vector<Found> found;
    } cases[] = {
        {"be-latin1",
         {{KEY_MINUS, ')', 0xb0}, {KEY_EQUAL, '-', '_'}, {KEY_Q, 0x0b61, 0x0b41}, {KEY_A, 0x0b71, 0x0b51},
          {KEY_M, ',', '?'}, {KEY_SLASH, '=', '+'}},
         {{VK_OEM_PLUS, KEY_SLASH}, {VK_OEM_MINUS, KEY_EQUAL}, {VK_OEM_COMMA, KEY_M}, {'A', KEY_Q}}},
        {"fr-latin1",
         {{KEY_6, '-', '6'}, {KEY_EQUAL, '=', '+'}, {KEY_Q, 0x0b61, 0x0b41}, {KEY_A, 0x0b71, 0x0b51},
          {KEY_SEMICOLON, 0x0b6d, 0x0b4d}},
         {{'A', KEY_Q}, {'Q', KEY_A}, {'M', KEY_SEMICOLON}, {VK_OEM_PLUS, KEY_EQUAL}, {VK_OEM_MINUS, KEY_6}}},
    };
    input::KeyCodes places;
    input::usPlaces(0, places);
    for (const auto& c : cases) {
        const auto entry = [&](unsigned char table, unsigned char code, std::uint16_t& value) {
            value = K_HOLE;
            for (const Key& key : c.keys)
                if (key.code == code) value = table == K_SHIFTTAB ? key.shifted : key.plain;
            return true;
        };
        input::Keymap keymap;
        ASSERT_TRUE(input::console_keymap::fromEntries(entry, keymap)) << c.keymap;
        input::KeyCodes keys;
        input::findKeys(keymap, places, keys);
        for (const Found& f : c.found)
            EXPECT_EQ(keys.of[f.vk], f.code) << c.keymap << ": virtual key 0x" << std::hex << int{f.vk};
    }

    input::Keymap keymap;
    EXPECT_FALSE(input::console_keymap::fromEntries(
        [](unsigned char, unsigned char, std::uint16_t& value) {
            value = K_HOLE;
            return true;
        },
        keymap))
        << "a console with no keymap loaded";
}

// The console's keymap as read asks a virtual terminal for it: the console open as a file
// descriptor (here /dev/null, as no test has a virtual terminal) and a KDGKBENT of the test's own,
// which answers from its table of entries as the kernel does (a hole for any entry not there), and
// counts the questions on a descriptor that is not the console's, or no longer open.
class ConsoleRead : public testing::Test {
protected:
    using Entries = std::map<std::pair<unsigned char, unsigned char>, std::uint16_t>; // by table, key code

    // readFrom on a console opened for it, with a KDGKBENT that answers from these entries, or
    // refuses every question (EINVAL).
    bool read(const Entries& entries, bool refuse = false) {
        console_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(console_, 0);
        questions_ = notOnTheConsole_ = 0;
        return input::console_keymap::readFrom(
            console_,
            [&](int fd, kbentry& entry) {
                ++questions_;
                if (fd != console_ || fcntl(fd, F_GETFD) == -1) {
                    ++notOnTheConsole_;
                    errno = EBADF;
                    return -1;
                }
                if (refuse) {
                    errno = EINVAL;
                    return -1;
                }
                const auto found = entries.find({entry.kb_table, entry.kb_index});
                entry.kb_value = found != entries.end() ? found->second : K_HOLE;
                return 0;
            },
            keymap_, why_, sizeof why_);
    }

    // Every question was on the open console, and it is closed now.
    void expectAskedOnTheConsoleThenClosed() {
        EXPECT_GT(questions_, 0);
        EXPECT_EQ(notOnTheConsole_, 0) << "of " << questions_ << " questions, on a descriptor not the open console's";
        errno = 0;
        EXPECT_EQ(fcntl(console_, F_GETFD), -1) << "the console is still open after reading";
        EXPECT_EQ(errno, EBADF);
    }

    int console_ = -1;
    int questions_ = 0;
    int notOnTheConsole_ = 0;
    input::Keymap keymap_;
    char why_[128] = "";
};

// A few keys of fr-latin1: each entry is found by its table and key code, on the open console.
TEST_F(ConsoleRead, EntriesComeFromTheOpenConsoleByTableAndKeyCode) {
    ASSERT_TRUE(read({{{K_NORMTAB, KEY_Q}, 0x0b61},
                      {{K_SHIFTTAB, KEY_Q}, 0x0b41},
                      {{K_NORMTAB, KEY_A}, 0x0b71},
                      {{K_SHIFTTAB, KEY_A}, 0x0b51},
                      {{K_NORMTAB, KEY_6}, '-'},
                      {{K_SHIFTTAB, KEY_6}, '6'},
                      {{K_NORMTAB, KEY_KP1}, 0x0301},
                      {{K_SHIFTTAB, KEY_KP1}, 0x0301}}))
        << why_ << "; " << notOnTheConsole_ << " of " << questions_ << " questions not on the open console";
    const struct {
        std::uint16_t code;
        std::uint32_t plain, shifted;
    } expected[] = {
        {KEY_Q, 'a', 'A'}, {KEY_A, 'q', 'Q'}, {KEY_6, '-', '6'}, {KEY_KP1, 0xffb1, 0xffb1}, {KEY_W, 0, 0},
    };
    for (const auto& key : expected) {
        EXPECT_EQ(keymap_.keys[key.code].plain, key.plain) << "key code " << key.code;
        EXPECT_EQ(keymap_.keys[key.code].shifted, key.shifted) << "key code " << key.code;
    }
    expectAskedOnTheConsoleThenClosed();
}

TEST_F(ConsoleRead, WithoutAKeymapSaysSoAndClosesTheConsole) {
    const struct {
        const char* what;
        Entries entries;
        bool refuse;
    } cases[] = {
        {"every entry a hole", {}, false},
        {"every question refused", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::snprintf(why_, sizeof why_, "(nothing)");
        EXPECT_FALSE(read(c.entries, c.refuse));
        EXPECT_STREQ(why_, "the console has no keymap loaded");
        expectAskedOnTheConsoleThenClosed();
    }
}

} // namespace
