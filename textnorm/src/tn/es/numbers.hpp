#pragma once
// Spanish number words of the written-to-spoken direction, lower-case ASCII without accents, and
// helpers the Spanish classes share. Kept C++17-clean: the grammar sets include it too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tn/classes.hpp"

namespace textnorm::tn::es {

std::string below_thousand_to_words(std::uint32_t value); // 0 to 999; empty for 0
// Nothing where a count of millions or billions reaches a thousand (10^9 is the first such value).
std::optional<std::string> unsigned_to_words(std::uint64_t value); // value >= 1
std::optional<std::string> number_to_words(std::int64_t value);
std::string spell_digits(std::string_view text);
// Trailing scale words of decimals and money, in the order they are tried.
extern const std::vector<std::string_view> DECIMAL_SCALE_WORDS;
// "uno" shortened to "un" in front of a masculine noun (veintiun, treinta y un).
std::string apocopate_uno(std::string words);

namespace date {
// "cero" for the year 0, otherwise the number words.
std::optional<std::string> year_to_words(std::uint32_t year);
}
namespace time {
// Hour 0 to 23, minute 0 to 59.
std::string time_to_words(std::uint32_t hour, std::uint32_t minute);
}

} // namespace textnorm::tn::es
