#pragma once
// Helpers the German class parsers share: the number-word machinery every class reads numbers with.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "itn/classes.hpp"
#include "itn/text_pieces.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::de {

namespace cardinal {
// Cuts compound number words into their parts: "einundzwanzig" gives "ein und zwanzig".
std::string split_compounds(std::string_view text);
// The sum of lower-cased number words; nothing for a word that is no number word, a zero total or a
// total beyond the signed 128-bit range.
std::optional<__int128> words_to_number(std::string_view text);
} // namespace cardinal

namespace fraction {
std::optional<std::string> parse_simple(std::string_view lowered);
std::optional<__int128> denominator_value(std::string_view word);
} // namespace fraction
namespace money {
std::optional<std::string> fraction_digits(std::string_view text);
std::optional<std::string> parse_major_only(std::string_view lowered);
std::optional<std::string> parse_minor_only(std::string_view lowered);
} // namespace money
namespace measure {
std::optional<std::string> parse_amount(std::string_view lowered);
} // namespace measure
namespace decimal {
// The lower-cased, trimmed decimal with "komma", or nothing.
std::optional<std::string> parse_with_komma(std::string_view lowered);
} // namespace decimal

// Whether a text starts with "minus " (and is longer than the bare word); cuts it when so.
bool cut_minus(std::string_view& text);
// Digit words spoken one by one ("null" to "neun", "eins" and "ein" for 1) as digits.
std::optional<std::string> spoken_digits(std::string_view text);

} // namespace textnorm::itn::de
