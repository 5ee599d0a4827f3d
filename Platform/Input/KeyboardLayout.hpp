#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xkb_keymap;

// A keyboard layout (an xkb keymap and its active group), for naming keys by the text they type.
namespace quill::input {

struct KeyboardLayoutNames {
    std::string model;
    std::string layout;
    std::string variant;
    std::string options;
};

class KeyboardLayout {
public:
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // Compiled from rule names, without an X server. None when the names do not compile.
    static std::shared_ptr<const KeyboardLayout> fromNames(const KeyboardLayoutNames& names);
    // The X server's keymap and its current group. None without a reachable display or XKB.
    static std::shared_ptr<const KeyboardLayout> fromXServer(const char* displayName = nullptr);
    // The X server's layout when there is one, else the system keyboard configuration (the
    // XKB_DEFAULT_* variables, then /etc/default/keyboard), else "us".
    static std::shared_ptr<const KeyboardLayout> current();

    // The US layout, built once: the reference for keysym names that must not depend on the user's layout.
    static const KeyboardLayout& reference();

    // The system keyboard configuration from the environment or the given file; none when neither names
    // a layout.
    static std::optional<KeyboardLayoutNames> systemNames(const std::string& keyboardFile = "/etc/default/keyboard");

    // The text the key types with no modifiers in the active group: one Basic Multilingual Plane
    // character, or none (no text, a control character, or a character outside the BMP).
    std::optional<char16_t> character(std::uint32_t evdevCode) const;

    // The xkb keysym name of the key with no modifiers in the active group ("space", "F8", "Super_R").
    std::optional<std::string> keysymName(std::uint32_t evdevCode) const;

private:
    KeyboardLayout(xkb_keymap* keymap, std::uint32_t group) : keymap_(keymap), group_(group) {}
    xkb_keymap* keymap_;
    std::uint32_t group_;
};

} // namespace quill::input
