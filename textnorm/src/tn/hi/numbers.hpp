#pragma once
// Hindi number words of the written-to-spoken direction, romanized lower-case ASCII, Indian scales.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tn/classes.hpp"

namespace textnorm::tn::hi {

std::string number_to_words(std::int64_t value);
std::string unsigned_to_words(std::uint64_t value); // value >= 1
// A count before a scale word, read with "sau" only.
std::string hundreds_to_words(std::uint32_t value);
// Each ASCII digit of a text as its word, joined by single spaces.
std::string spell_digits(std::string_view text);
// A non-empty run of ASCII digits as a signed 64-bit value; nothing on any other character or overflow.
std::optional<std::int64_t> read_i64(std::string_view digits);

} // namespace textnorm::tn::hi
