#pragma once
// English number words of the written-to-spoken direction, and the number readers the English
// classes share. Plain functions over constant tables: the grammar sets reuse them as C++17.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::tn::en {

inline constexpr std::array<std::string_view, 20> ONES = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",       "seven",    "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
inline constexpr std::array<std::string_view, 8> TENS = {"twenty", "thirty",  "forty",  "fifty",
                                                        "sixty",  "seventy", "eighty", "ninety"};
struct Scale {
    std::uint64_t divisor;
    std::string_view word;
};
inline constexpr std::array<Scale, 6> SCALES = {{{1'000'000'000'000'000'000ULL, "quintillion"},
                                                  {1'000'000'000'000'000ULL, "quadrillion"},
                                                  {1'000'000'000'000ULL, "trillion"},
                                                  {1'000'000'000ULL, "billion"},
                                                  {1'000'000ULL, "million"},
                                                  {1'000ULL, "thousand"}}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 32> ORDINAL_WORDS = {{
    {"one", "first"},         {"two", "second"},          {"three", "third"},         {"four", "fourth"},
    {"five", "fifth"},        {"six", "sixth"},           {"seven", "seventh"},       {"eight", "eighth"},
    {"nine", "ninth"},        {"ten", "tenth"},           {"eleven", "eleventh"},     {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"}, {"sixteen", "sixteenth"},
    {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"}, {"nineteen", "nineteenth"}, {"twenty", "twentieth"},
    {"thirty", "thirtieth"},  {"forty", "fortieth"},      {"fifty", "fiftieth"},      {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"},   {"ninety", "ninetieth"},    {"hundred", "hundredth"},
    {"thousand", "thousandth"}, {"million", "millionth"}, {"billion", "billionth"},   {"trillion", "trillionth"},
}};

// The speller of `large_number_to_words` reads counts below 2000 in front of "quintillion".
inline constexpr unsigned __int128 LARGE_NUMBER_LIMIT = static_cast<unsigned __int128>(2'000ULL) * 1'000'000'000'000'000'000ULL;

std::string spell_digits(std::string_view text);
std::string below_thousand_to_words(std::uint32_t n); // n below 2000
std::string number_to_words(std::int64_t n);
std::string large_number_to_words(unsigned __int128 n); // n below LARGE_NUMBER_LIMIT
std::string cardinal_words_to_ordinal(std::string_view words);
std::string ordinal_to_words(std::int64_t n);
std::vector<std::string> digit_words_by_char(std::string_view text);

// Optional "+" or "-", then ASCII digits only; nothing on any other text or on overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);
bool all_ascii_digits(std::string_view text);
bool is_ascii_letter(char c);
std::string ascii_lower(std::string_view text);
bool ends_with(std::string_view text, std::string_view end);

namespace fraction {
std::optional<std::string> fraction_to_words(std::string_view text, bool allow_a_half);
}

} // namespace textnorm::tn::en
