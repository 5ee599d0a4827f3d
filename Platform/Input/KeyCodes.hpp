#pragma once
#include <cstdint>
#include <optional>

// Stored shortcuts keep the portable virtual key codes and event modifier flags, so a configuration
// document means the same keys on every machine. This table maps them to Linux evdev codes (the X
// keycode and the xkb keycode minus 8) and back.
namespace quill::input {

// Device-independent modifier flags of a key event.
inline constexpr std::uint64_t kEventFlagCapsLock = 0x10000;
inline constexpr std::uint64_t kEventFlagShift = 0x20000;
inline constexpr std::uint64_t kEventFlagControl = 0x40000;
inline constexpr std::uint64_t kEventFlagOption = 0x80000;
inline constexpr std::uint64_t kEventFlagCommand = 0x100000;
inline constexpr std::uint64_t kEventFlagFunction = 0x800000;

enum class KeyEventType : std::uint8_t { keyDown = 10, keyUp = 11, flagsChanged = 12 };

// One key event as the hotkey matcher and the recorder see it.
struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Virtual key codes this code names itself.
namespace vk {
inline constexpr std::uint16_t kA = 0, kZ = 6, kY = 16, kK = 40, kReturn = 36, kTab = 48, kSpace = 49,
                               kDelete = 51, kEscape = 53, kRightCommand = 54, kLeftCommand = 55,
                               kLeftShift = 56, kCapsLock = 57, kLeftOption = 58, kLeftControl = 59,
                               kRightShift = 60, kRightOption = 61, kRightControl = 62, kFunction = 63,
                               kF8 = 100;
}

std::optional<std::uint16_t> virtualKeyCodeFromEvdev(std::uint32_t evdevCode);
// None for codes without a Linux key (Fn, unknown codes).
std::optional<std::uint32_t> evdevFromVirtualKeyCode(std::uint16_t keyCode);

// The nine modifier keys (Fn included, though Linux never reports it).
bool isModifierKeyCode(std::uint16_t keyCode);
// The flag family of a modifier key code: command, shift, option, control or function; 0 for others.
std::uint64_t modifierFamilyFlag(std::uint16_t keyCode);
// Keys whose events carry the function flag: F-keys, arrows, Home, End, Page Up/Down, forward delete, Help.
bool setsFunctionFlag(std::uint16_t keyCode);

// Held modifier keys, tracked from their own press and release events: the flags of a key event
// follow from them, whatever a toolkit reports on the modifier's own event.
class HeldModifiers {
public:
    // Returns false for keys that are not modifier keys (nothing changes).
    bool press(std::uint16_t keyCode);
    bool release(std::uint16_t keyCode);
    void clear() { held_ = 0; }
    // The modifier flags of every family with at least one key held.
    std::uint64_t flags() const;

private:
    std::uint16_t held_ = 0; // one bit per modifier key code 54...63
};

// The event a key press or release becomes: modifier keys change flags, other keys go down and up
// with the held flags (plus the function flag on the keys that carry it). Updates `held`.
KeyEvent makeKeyEvent(HeldModifiers& held, std::uint16_t keyCode, bool pressed);

} // namespace quill::input
