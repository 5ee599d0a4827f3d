#include "QuillmereApp/Services/Hotkeys/HotkeyDisplayNames.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Platform/Input/KeyCodes.hpp"
#include "Platform/Input/KeyboardLayout.hpp"
#include "QuillmereApp/Services/Hotkeys/GlobalHotkeyService.hpp"

namespace quillmere {
namespace {

const char* fixedKeyName(std::uint16_t keyCode) {
    switch (keyCode) {
    case 36: return "Return";
    case 48: return "Tab";
    case 49: return "Space";
    case 51: return "Delete";
    case 53: return "Escape";
    case 54: return "Right Command";
    case 55: return "Left Command";
    case 56: return "Left Shift";
    case 58: return "Left Option";
    case 59: return "Left Control";
    case 60: return "Right Shift";
    case 61: return "Right Option";
    case 62: return "Right Control";
    case 63: return "Fn";
    case 123: return "Left Arrow";
    case 124: return "Right Arrow";
    case 125: return "Down Arrow";
    case 126: return "Up Arrow";
    default: return nullptr;
    }
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

} // namespace

std::optional<std::string> displayCharacter(const quill::input::KeyboardLayout* layout, std::uint16_t keyCode) {
    if (!layout) return std::nullopt;
    const auto evdev = quill::input::evdevFromVirtualKeyCode(keyCode);
    if (!evdev) return std::nullopt;
    const auto unit = layout->character(*evdev);
    if (!unit) return std::nullopt;
    std::string utf8;
    icu::UnicodeString(static_cast<UChar>(*unit)).toUTF8String(utf8);
    return utf8;
}

std::optional<std::string> layoutCharacter(std::uint16_t keyCode) {
    const auto layout = quill::input::KeyboardLayout::current();
    return displayCharacter(layout.get(), keyCode);
}

std::string hotkeyKeyDisplayName(std::uint16_t keyCode, const quill::input::KeyboardLayout* layout) {
    if (const char* name = fixedKeyName(keyCode)) return name;
    const auto character = layout ? displayCharacter(layout, keyCode) : layoutCharacter(keyCode);
    if (!character) return "Key " + std::to_string(keyCode);
    std::string upper;
    icu::UnicodeString::fromUTF8(*character).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
    return upper;
}

std::vector<std::string> hotkeyModifierDisplayNames(std::uint64_t flags) {
    namespace in = quill::input;
    std::vector<std::string> names;
    if (flags & in::kEventFlagControl) names.emplace_back("Control");
    if (flags & in::kEventFlagOption) names.emplace_back("Option");
    if (flags & in::kEventFlagShift) names.emplace_back("Shift");
    if (flags & in::kEventFlagCommand) names.emplace_back("Command");
    if (flags & in::kEventFlagFunction) names.emplace_back("Fn");
    return names;
}

std::string hotkeyShortcutDisplayText(std::uint16_t keyCode, std::uint64_t flags,
                                      const quill::input::KeyboardLayout* layout) {
    const std::uint64_t masked = flags & hotkeyModifierMask;
    const std::string keyName = hotkeyKeyDisplayName(keyCode, layout);
    const std::uint64_t family = quill::input::modifierFamilyFlag(keyCode);
    if (family != 0 && masked == family) return keyName;
    auto names = hotkeyModifierDisplayNames(masked);
    if (names.empty()) return keyName;
    names.push_back(keyName);
    return joined(names, "+");
}

} // namespace quillmere
