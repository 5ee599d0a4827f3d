#include "itn/en/common.hpp"

namespace textnorm::itn::en::fraction {
namespace {

struct Denominator {
    std::uint64_t value;
    bool plural;
};

std::optional<Denominator> denominator(std::string_view word) {
    if (word == "half") return Denominator{2, false};
    if (word == "halves") return Denominator{2, true};
    if (word == "quarter") return Denominator{4, false};
    if (word == "quarters") return Denominator{4, true};
    const bool plural = word.ends_with('s');
    const auto stem = plural ? word.substr(0, word.size() - 1) : word;
    static constexpr std::pair<std::string_view, std::uint64_t> always[] = {
        {"third", 3},       {"fourth", 4},       {"fifth", 5},         {"sixth", 6},          {"seventh", 7},
        {"eighth", 8},      {"ninth", 9},        {"tenth", 10},        {"eleventh", 11},      {"twelfth", 12},
        {"thirteenth", 13}, {"fourteenth", 14},  {"fifteenth", 15},    {"sixteenth", 16},     {"seventeenth", 17},
        {"eighteenth", 18}, {"nineteenth", 19},  {"twentieth", 20},    {"thirtieth", 30},     {"fortieth", 40},
        {"fiftieth", 50},   {"sixtieth", 60},    {"seventieth", 70},   {"eightieth", 80},     {"ninetieth", 90}};
    for (const auto& [name, value] : always)
        if (stem == name) return Denominator{value, plural};
    // A singular scale ordinal ("one hundredth") is left to the ordinal class.
    static constexpr std::pair<std::string_view, std::uint64_t> plural_only[] = {
        {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}};
    for (const auto& [name, value] : plural_only)
        if (plural && stem == name) return Denominator{value, true};
    return std::nullopt;
}

} // namespace

Answer parse(std::string_view text) {
    const Lowered lowered_text(text);
    const std::string_view lowered = lowered_text.view();
    if (loose_filler_at_edge(lowered)) return std::nullopt;
    const auto words = split_white_space(lowered);
    if (words.size() < 2) return std::nullopt;
    const auto d = denominator(words.back());
    if (!d) return std::nullopt;
    // "one and a half" is no 1/2: the numerator ends at a filler word.
    const std::string numerator = join_words(words, 0, words.size() - 1);
    if (loose_filler_at_edge(numerator)) return std::nullopt;
    const auto n = read_number(numerator);
    if (!n || *n < 1 || (!d->plural && *n != 1)) return std::nullopt;
    return to_decimal(*n) + "/" + std::to_string(d->value);
}

} // namespace textnorm::itn::en::fraction
