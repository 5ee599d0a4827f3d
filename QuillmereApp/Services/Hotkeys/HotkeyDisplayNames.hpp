#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill::input {
class KeyboardLayout;
}

namespace quillmere {

// Display names of keys and shortcuts. Key codes are virtual key codes, flags are event flags.
// "Command" is the Super key and "Option" is Alt.

// The name of a key: a fixed name for named keys, else the layout's character in upper case, else
// "Key " and the decimal code. Without a layout the current one is used.
std::string hotkeyKeyDisplayName(std::uint16_t keyCode, const quill::input::KeyboardLayout* layout = nullptr);
// Names of the set flags in the order Control, Option, Shift, Command, Fn.
std::vector<std::string> hotkeyModifierDisplayNames(std::uint64_t flags);
// The character the key types with no modifiers in the current layout group, as one UTF-8 character.
std::optional<std::string> layoutCharacter(std::uint16_t keyCode);
std::optional<std::string> displayCharacter(const quill::input::KeyboardLayout* layout, std::uint16_t keyCode);
// The text every host shows for a captured shortcut: a modifier key alone by its name, else the
// modifier names and the key name joined with "+" (Control+Shift+K).
std::string hotkeyShortcutDisplayText(std::uint16_t keyCode, std::uint64_t flags,
                                      const quill::input::KeyboardLayout* layout = nullptr);

} // namespace quillmere
