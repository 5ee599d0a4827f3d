#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Whether a focused field belongs to a terminal, from its application's identity and the element's own
// texts. Terminals get the text pasted first, with their own timings.
bool isTerminalTarget(const std::optional<std::string>& bundleIdentifier,
                      const std::optional<std::string>& applicationName, const std::optional<std::string>& role,
                      const std::optional<std::string>& subrole, const std::optional<std::string>& identifier,
                      const std::optional<std::string>& title, const std::optional<std::string>& description);

} // namespace quillmere
