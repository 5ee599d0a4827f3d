#pragma once
#include <optional>
#include <string_view>

namespace quillmere {

// Where a session's audio came from.
enum class InputType { recording, file };

constexpr std::string_view rawValue(InputType type) { return type == InputType::file ? "file" : "recording"; }

inline std::optional<InputType> inputTypeFromRawValue(std::string_view text) {
    if (text == "recording") return InputType::recording;
    if (text == "file") return InputType::file;
    return std::nullopt;
}

} // namespace quillmere
