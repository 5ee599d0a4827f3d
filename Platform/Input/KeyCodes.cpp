#include "Platform/Input/KeyCodes.hpp"

#include <array>
#include <utility>

namespace quill::input {
namespace {

// (virtual key code, evdev code) for the US ANSI positions, the ISO extra key, editing and
// navigation keys, F1-F20, the keypad, Caps Lock and the modifiers.
constexpr std::pair<std::uint16_t, std::uint16_t> kPairs[] = {
    // letters
    {0, 30}, {1, 31}, {2, 32}, {3, 33}, {4, 35}, {5, 34}, {6, 44}, {7, 45}, {8, 46}, {9, 47},
    {11, 48}, {12, 16}, {13, 17}, {14, 18}, {15, 19}, {16, 21}, {17, 20}, {31, 24}, {32, 22},
    {34, 23}, {35, 25}, {37, 38}, {38, 36}, {40, 37}, {45, 49}, {46, 50},
    // digits
    {18, 2}, {19, 3}, {20, 4}, {21, 5}, {23, 6}, {22, 7}, {26, 8}, {28, 9}, {25, 10}, {29, 11},
    // punctuation: = - ] [ ' ; \ , / . `
    {24, 13}, {27, 12}, {30, 27}, {33, 26}, {39, 40}, {41, 39}, {42, 43}, {43, 51}, {44, 53},
    {47, 52}, {50, 41},
    // the ISO key between left Shift and Z
    {10, 86},
    // Return, Tab, Space, Delete (Backspace), Escape
    {36, 28}, {48, 15}, {49, 57}, {51, 14}, {53, 1},
    // modifiers and Caps Lock
    {54, 126}, {55, 125}, {56, 42}, {57, 58}, {58, 56}, {59, 29}, {60, 54}, {61, 100}, {62, 97},
    // function keys F1-F12, F13-F20
    {122, 59}, {120, 60}, {99, 61}, {118, 62}, {96, 63}, {97, 64}, {98, 65}, {100, 66}, {101, 67},
    {109, 68}, {103, 87}, {111, 88}, {105, 183}, {107, 184}, {113, 185}, {106, 186}, {64, 187},
    {79, 188}, {80, 189}, {90, 190},
    // Help (Insert), Home, Page Up, forward delete, End, Page Down, arrows
    {114, 110}, {115, 102}, {116, 104}, {117, 111}, {119, 107}, {121, 109}, {123, 105}, {124, 106},
    {125, 108}, {126, 103},
    // keypad: . * + Clear (Num Lock) / Enter - = 0-9
    {65, 83}, {67, 55}, {69, 78}, {71, 69}, {75, 98}, {76, 96}, {78, 74}, {81, 117}, {82, 82},
    {83, 79}, {84, 80}, {85, 81}, {86, 75}, {87, 76}, {88, 77}, {89, 71}, {91, 72}, {92, 73},
};

// Keys reached two ways on Linux: the dedicated Help key is the same key as Insert here.
constexpr std::pair<std::uint16_t, std::uint16_t> kExtraEvdev[] = {{114, 138}};

constexpr std::uint16_t kFirstModifier = 54;

constexpr std::uint64_t familyOf(std::uint16_t keyCode) {
    switch (keyCode) {
    case 54: case 55: return kEventFlagCommand;
    case 56: case 60: return kEventFlagShift;
    case 58: case 61: return kEventFlagOption;
    case 59: case 62: return kEventFlagControl;
    case 63: return kEventFlagFunction;
    default: return 0;
    }
}

} // namespace

std::optional<std::uint16_t> virtualKeyCodeFromEvdev(std::uint32_t evdevCode) {
    for (const auto& [vkCode, evdev] : kPairs) {
        if (evdev == evdevCode) return vkCode;
    }
    for (const auto& [vkCode, evdev] : kExtraEvdev) {
        if (evdev == evdevCode) return vkCode;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> evdevFromVirtualKeyCode(std::uint16_t keyCode) {
    for (const auto& [vkCode, evdev] : kPairs) {
        if (vkCode == keyCode) return evdev;
    }
    return std::nullopt;
}

bool isModifierKeyCode(std::uint16_t keyCode) { return familyOf(keyCode) != 0; }

std::uint64_t modifierFamilyFlag(std::uint16_t keyCode) { return familyOf(keyCode); }

bool setsFunctionFlag(std::uint16_t keyCode) {
    switch (keyCode) {
    case 122: case 120: case 99: case 118: case 96: case 97: case 98: case 100: case 101: case 109:
    case 103: case 111: case 105: case 107: case 113: case 106: case 64: case 79: case 80: case 90:
    case 114: case 115: case 116: case 117: case 119: case 121: case 123: case 124: case 125: case 126:
        return true;
    default:
        return false;
    }
}

bool HeldModifiers::press(std::uint16_t keyCode) {
    if (!isModifierKeyCode(keyCode)) return false;
    held_ |= static_cast<std::uint16_t>(1u << (keyCode - kFirstModifier));
    return true;
}

bool HeldModifiers::release(std::uint16_t keyCode) {
    if (!isModifierKeyCode(keyCode)) return false;
    held_ &= static_cast<std::uint16_t>(~(1u << (keyCode - kFirstModifier)));
    return true;
}

std::uint64_t HeldModifiers::flags() const {
    std::uint64_t flags = 0;
    for (std::uint16_t code = kFirstModifier; code <= 63; ++code) {
        if (held_ & (1u << (code - kFirstModifier))) flags |= familyOf(code);
    }
    return flags;
}

KeyEvent makeKeyEvent(HeldModifiers& held, std::uint16_t keyCode, bool pressed) {
    if (isModifierKeyCode(keyCode)) {
        if (pressed) held.press(keyCode); else held.release(keyCode);
        return {KeyEventType::flagsChanged, keyCode, held.flags()};
    }
    if (keyCode == vk::kCapsLock) return {KeyEventType::flagsChanged, keyCode, held.flags()};
    std::uint64_t flags = held.flags();
    if (setsFunctionFlag(keyCode)) flags |= kEventFlagFunction;
    return {pressed ? KeyEventType::keyDown : KeyEventType::keyUp, keyCode, flags};
}

} // namespace quill::input
