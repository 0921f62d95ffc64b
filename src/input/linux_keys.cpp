#include "input/linux_keys.h"

#include <linux/input-event-codes.h>

#include <array>

#include "common/virtual_keys.h"

namespace input {
namespace {

struct KeyPlace {
    std::uint8_t vk;
    std::uint16_t code;
};

constexpr KeyPlace kUsKeyboard[] = {
    {VK_BACK, KEY_BACKSPACE},   {VK_TAB, KEY_TAB},          {VK_RETURN, KEY_ENTER},
    {VK_SHIFT, KEY_LEFTSHIFT},  {VK_CONTROL, KEY_LEFTCTRL}, {VK_MENU, KEY_LEFTALT},
    {VK_CAPITAL, KEY_CAPSLOCK}, {VK_ESCAPE, KEY_ESC},       {VK_SPACE, KEY_SPACE},
    {VK_PRIOR, KEY_PAGEUP},     {VK_NEXT, KEY_PAGEDOWN},    {VK_END, KEY_END},
    {VK_HOME, KEY_HOME},        {VK_LEFT, KEY_LEFT},        {VK_UP, KEY_UP},
    {VK_RIGHT, KEY_RIGHT},      {VK_DOWN, KEY_DOWN},        {VK_SNAPSHOT, KEY_SYSRQ},
    {VK_INSERT, KEY_INSERT},    {VK_DELETE, KEY_DELETE},

    {'0', KEY_0}, {'1', KEY_1}, {'2', KEY_2}, {'3', KEY_3}, {'4', KEY_4},
    {'5', KEY_5}, {'6', KEY_6}, {'7', KEY_7}, {'8', KEY_8}, {'9', KEY_9},

    {'A', KEY_A}, {'B', KEY_B}, {'C', KEY_C}, {'D', KEY_D}, {'E', KEY_E}, {'F', KEY_F},
    {'G', KEY_G}, {'H', KEY_H}, {'I', KEY_I}, {'J', KEY_J}, {'K', KEY_K}, {'L', KEY_L},
    {'M', KEY_M}, {'N', KEY_N}, {'O', KEY_O}, {'P', KEY_P}, {'Q', KEY_Q}, {'R', KEY_R},
    {'S', KEY_S}, {'T', KEY_T}, {'U', KEY_U}, {'V', KEY_V}, {'W', KEY_W}, {'X', KEY_X},
    {'Y', KEY_Y}, {'Z', KEY_Z},

    {VK_NUMPAD0, KEY_KP0}, {VK_NUMPAD1, KEY_KP1}, {VK_NUMPAD2, KEY_KP2}, {VK_NUMPAD3, KEY_KP3},
    {VK_NUMPAD4, KEY_KP4}, {VK_NUMPAD5, KEY_KP5}, {VK_NUMPAD6, KEY_KP6}, {VK_NUMPAD7, KEY_KP7},
    {VK_NUMPAD8, KEY_KP8}, {VK_NUMPAD9, KEY_KP9},
    {VK_MULTIPLY, KEY_KPASTERISK}, {VK_ADD, KEY_KPPLUS},  {VK_SUBTRACT, KEY_KPMINUS},
    {VK_DECIMAL, KEY_KPDOT},       {VK_DIVIDE, KEY_KPSLASH},

    {VK_F1, KEY_F1}, {VK_F2, KEY_F2}, {VK_F3, KEY_F3},   {VK_F4, KEY_F4},   {VK_F5, KEY_F5},   {VK_F6, KEY_F6},
    {VK_F7, KEY_F7}, {VK_F8, KEY_F8}, {VK_F9, KEY_F9}, {VK_F10, KEY_F10}, {VK_F11, KEY_F11}, {VK_F12, KEY_F12},

    {VK_NUMLOCK, KEY_NUMLOCK},
    {VK_OEM_1, KEY_SEMICOLON}, {VK_OEM_PLUS, KEY_EQUAL},   {VK_OEM_COMMA, KEY_COMMA},
    {VK_OEM_MINUS, KEY_MINUS}, {VK_OEM_PERIOD, KEY_DOT},   {VK_OEM_2, KEY_SLASH},
    {VK_OEM_3, KEY_GRAVE},     {VK_OEM_4, KEY_LEFTBRACE},  {VK_OEM_5, KEY_BACKSLASH},
    {VK_OEM_6, KEY_RIGHTBRACE}, {VK_OEM_7, KEY_APOSTROPHE},
};

constexpr std::array<std::uint16_t, 256> byVirtualKey() {
    std::array<std::uint16_t, 256> codes{};
    for (const KeyPlace& place : kUsKeyboard) codes[place.vk] = place.code;
    return codes;
}

constexpr std::array<std::uint16_t, 256> kCodes = byVirtualKey();

} // namespace

std::uint16_t linuxKeyCode(std::uint8_t vk) { return kCodes[vk]; }

} // namespace input
