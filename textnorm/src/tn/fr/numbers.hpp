#pragma once
// French number words of the written-to-spoken direction, unaccented lower-case ASCII, and helpers
// the French classes share.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "tn/classes.hpp"

namespace textnorm::tn::fr {

std::string number_to_words(std::int64_t value);
std::string unsigned_to_words(std::uint64_t value); // value >= 1
std::string below_thousand_to_words(unsigned value, bool plural_hundreds);
// Each ASCII digit of a text as its word, joined by single spaces.
std::string spell_digits(std::string_view text);

// A non-empty run of ASCII digits as a signed 64-bit value; nothing on any other character or overflow.
std::optional<std::int64_t> read_i64(std::string_view digits);
std::optional<std::uint32_t> read_u32(std::string_view digits);
bool all_ascii_digits(std::string_view text);
// Pieces joined into a new text (GCC 12 warns falsely on "literal" + std::string chains).
std::string concat(std::initializer_list<std::string_view> parts);

namespace date {
std::string year_to_words(std::uint32_t year);
}

} // namespace textnorm::tn::fr
