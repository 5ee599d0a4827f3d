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

// The digits of a written number whose group separators (commas in Indian or Western groups, spaces,
// no-break spaces and, when `full_stop_groups`, full stops) stand only at valid places.
std::optional<std::string> grouped_digits(std::string_view text, bool full_stop_groups);

} // namespace textnorm::tn::hi
