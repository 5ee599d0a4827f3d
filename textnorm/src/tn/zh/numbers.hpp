#pragma once
// Chinese number words of the written-to-spoken direction, toneless pinyin.
#include <cstdint>
#include <string>
#include <string_view>

#include "tn/classes.hpp"

namespace textnorm::tn::zh {

std::string below_ten_thousand_to_words(unsigned value); // empty for 0
std::string unsigned_to_words(std::uint64_t value);      // value >= 1
std::string number_to_words(std::int64_t value);
// Each ASCII digit of a text as its word, joined by single spaces.
std::string spell_digits(std::string_view text);

} // namespace textnorm::tn::zh
