#pragma once
// Addresses and phone numbers spelled character by character: the Japanese and Chinese classes share
// the reading and differ only in their words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tn/digits.hpp"

namespace textnorm::tn::cjk {

struct SpellingWords {
    std::string_view hyphen, slash, colon, underscore, tilde;
    std::string_view dot, at;             // between dotted pieces and the sides of an e-mail address
    std::string_view http, https;         // readings of the two web prefixes
    std::string_view plus;                // before the first group of an international number
    DigitWords (*digits)(std::string_view text);
};

std::string spell_chars(std::string_view text, const SpellingWords& words);
std::string speak_dotted(std::string_view text, const SpellingWords& words);
std::optional<std::string> speak_address(std::string_view span, const SpellingWords& words);

std::vector<std::string> split_digit_groups(std::string_view text);
std::optional<std::string> speak_phone(std::string_view span, const SpellingWords& words);

struct Abbreviation {
    std::string_view key, reading;
};
// The reading of a span that is exactly one of the abbreviations.
std::optional<std::string> look_up(std::string_view span, const std::vector<Abbreviation>& table);

} // namespace textnorm::tn::cjk
