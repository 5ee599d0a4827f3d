#pragma once
// UTF-8 helpers of the grammar path (C++17: the island cannot use the library's C++20 text helpers).
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::fst {

// Every ill-formed sequence (maximal subpart) becomes U+FFFD.
std::string repair_utf8(std::string_view bytes);
// The text cut into one string per character; an ill-formed byte is a character of its own.
std::vector<std::string> utf8_chars(std::string_view text);
// Unicode white space, as the tag reader and the trim see it.
bool is_unicode_space(std::string_view character);

} // namespace textnorm::fst
