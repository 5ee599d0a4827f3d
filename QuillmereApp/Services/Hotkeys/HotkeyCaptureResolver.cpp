#include "QuillmereApp/Services/Hotkeys/HotkeyCaptureResolver.hpp"

#include <bit>

#include "Platform/Input/KeyCodes.hpp"
#include "QuillmereApp/Services/Hotkeys/GlobalHotkeyService.hpp"

namespace quillmere {

HotkeyCaptureOutcome HotkeyCaptureResolver::resolveKeyDown(std::uint16_t keyCode, std::uint64_t flags) const {
    if (modifierKeyCodes().contains(keyCode)) return HotkeyIgnored{};
    const std::uint64_t masked = flags & hotkeyModifierMask;
    if (modifierCount(masked) + 1 < 4) return HotkeyCaptured{keyCode, masked};
    return HotkeyRejected{kTooManyKeysMessage};
}

HotkeyCaptureOutcome HotkeyCaptureResolver::resolveFlagsChanged(std::uint16_t keyCode, std::uint64_t flags) const {
    if ((flags & hotkeyModifierMask) != 0) return HotkeyIgnored{};
    if (modifierKeyCodes().contains(keyCode)) return HotkeyCaptured{keyCode, modifierFlag(keyCode)};
    return HotkeyIgnored{};
}

int HotkeyCaptureResolver::modifierCount(std::uint64_t flags) { return std::popcount(flags & hotkeyModifierMask); }

std::uint64_t HotkeyCaptureResolver::modifierFlag(std::uint16_t keyCode) {
    return quill::input::modifierFamilyFlag(keyCode);
}

} // namespace quillmere
