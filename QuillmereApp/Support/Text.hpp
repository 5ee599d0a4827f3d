#pragma once
#include <string>
#include <string_view>

namespace quillmere {

// Locale-independent full Unicode case mapping of UTF-8 text.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

} // namespace quillmere
