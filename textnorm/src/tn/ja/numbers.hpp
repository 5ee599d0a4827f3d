#pragma once
// Japanese number words of the written-to-spoken direction, romanized lower-case ASCII.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tn/classes.hpp"

namespace textnorm::tn::ja {

std::string below_ten_thousand_to_words(unsigned value); // empty for 0
// Nothing at 10^16 and above: there are no words past a count of "man" in front of "oku".
std::optional<std::string> unsigned_to_words(std::uint64_t value);
std::optional<std::string> number_to_words(std::int64_t value);
// Each ASCII digit of a text as its word, joined by single spaces.
std::string spell_digits(std::string_view text);

namespace date {
std::string day_to_words(std::uint32_t day);
std::string month_to_words(std::uint32_t month);
} // namespace date
namespace time {
std::string time_to_words(std::uint32_t hour, std::uint32_t minute);
} // namespace time

} // namespace textnorm::tn::ja
