#pragma once
#include <string>
#include <string_view>

namespace quillmere {

// True for the Unicode white-space characters, line breaks included.
bool isWhitespaceOrNewline(char32_t scalar);
// The text without leading and trailing white space and line breaks.
std::string trimmedWhitespaceAndNewlines(std::string_view text);
// Locale-independent full Unicode case mapping of UTF-8 text.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

} // namespace quillmere
