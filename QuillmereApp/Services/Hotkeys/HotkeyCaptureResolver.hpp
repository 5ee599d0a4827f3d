#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace quillmere {

struct HotkeyCaptured {
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0; // event flags, masked
    friend bool operator==(const HotkeyCaptured&, const HotkeyCaptured&) = default;
};
struct HotkeyRejected {
    std::string message;
    friend bool operator==(const HotkeyRejected&, const HotkeyRejected&) = default;
};
struct HotkeyIgnored {
    friend bool operator==(const HotkeyIgnored&, const HotkeyIgnored&) = default;
};
using HotkeyCaptureOutcome = std::variant<HotkeyCaptured, HotkeyRejected, HotkeyIgnored>;

// Which key combinations can become a shortcut: a non-modifier key with at most two modifiers,
// captured on its key down, or one modifier key alone, captured when released with nothing else held.
struct HotkeyCaptureResolver {
    static constexpr const char* kTooManyKeysMessage = "Use 1-3 keys only.";

    HotkeyCaptureOutcome resolveKeyDown(std::uint16_t keyCode, std::uint64_t flags) const;
    HotkeyCaptureOutcome resolveFlagsChanged(std::uint16_t keyCode, std::uint64_t flags) const;
    static int modifierCount(std::uint64_t flags);
    // The family flag of a modifier key code; 0 for other keys.
    static std::uint64_t modifierFlag(std::uint16_t keyCode);
};

} // namespace quillmere
