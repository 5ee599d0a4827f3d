#pragma once
// Word tables and helpers of the English classes that the grammar sets read too (C++17).
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace textnorm::tn::en {

namespace telephone {
// Digit groups of a text: separators close a group, other characters are skipped.
std::vector<std::string> split_digit_groups(std::string_view text);
} // namespace telephone

namespace roman_numeral {
inline constexpr std::array<std::string_view, 6> KEYWORDS = {"part",    "class",   "chapter",
                                                            "article", "section", "paragraph"};
} // namespace roman_numeral

namespace math {
inline constexpr std::array<std::pair<char, std::string_view>, 5> OPERATORS = {
    {{'=', "equals"}, {'+', "plus"}, {'-', "minus"}, {'*', "times"}, {'/', "divided by"}}};
} // namespace math

namespace whitelist {
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 41> ENTRIES = {{
    {"Dr.", "doctor"},       {"Dr", "doctor"},         {"Mrs.", "misses"},      {"Mrs", "misses"},
    {"Mr.", "mister"},       {"Mr", "mister"},         {"Ms.", "miss"},         {"Ms", "miss"},
    {"St.", "saint"},        {"St", "saint"},          {"Prof.", "professor"},  {"Jr.", "junior"},
    {"Sr.", "senior"},       {"Gen.", "general"},      {"Gov.", "governor"},    {"Sgt.", "sergeant"},
    {"Capt.", "captain"},    {"Lt.", "lieutenant"},    {"Rev.", "reverend"},    {"e.g.", "for example"},
    {"i.e.", "that is"},     {"etc.", "et cetera"},    {"vs.", "versus"},       {"vs", "versus"},
    {"ft.", "feet"},         {"in.", "inches"},        {"oz.", "ounces"},       {"lb.", "pounds"},
    {"lbs.", "pounds"},      {"Ave.", "avenue"},       {"Blvd.", "boulevard"},  {"Dept.", "department"},
    {"Inc.", "incorporated"}, {"Corp.", "corporation"}, {"Ltd.", "limited"},    {"Co.", "company"},
    {"No.", "number"},       {"approx.", "approximately"}, {"ssn", "SSN"},      {"401(k)", "four oh one k"},
    {"tv", "TV"},
}};
using Table = std::unordered_map<std::string, std::string>;
// Built once per process on first use, read-only afterwards.
const Table& build_whitelist();
} // namespace whitelist

} // namespace textnorm::tn::en
