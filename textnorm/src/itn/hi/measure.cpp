#include <algorithm>

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi::measure {
namespace {

struct Unit {
    std::vector<std::string_view> names;
    std::string_view symbol;
};
// Longer names come before the names they contain.
const Unit UNITS[] = {
    {{"वर्गसेंटीमीटर", "वर्ग सेंटीमीटर"}, "cm²"},
    {{"क्यूबिकमिलीमीटर", "क्यूबिक मिलीमीटर", "घन मिलीमीटर"}, "mm³"},
    {{"वर्ग माइक्रोमीटर"}, "µm²"},
    {{"घन फीट", "घनफीट"}, "ft³"},
    {{"किलोमीटर प्रति घंटा"}, "km/h"},
    {{"मील प्रति घंटा"}, "mi/h"},
    {{"मीट्रिक टन"}, "t"},
    {{"मिलीमीटर"}, "mm"},
    {{"मिलिग्राम"}, "mg"},
    {{"माइक्रॉन"}, "µm"},
    {{"सेल्सियस"}, "°C"},
    {{"डेसिग्राम"}, "dg"},
    {{"कैल्विन"}, "K"},
    {{"किलोमीटर"}, "km"},
    {{"हेक्टेयर"}, "ha"},
    {{"ऐंपीयर"}, "A"},
    {{"गैलन"}, "gal"},
    {{"महीने", "महीना"}, "mo"},
    {{"दर्जन"}, "doz"},
    {{"लीटर"}, "L"},
    {{"पिंट"}, "pt"},
    {{"ग्राम"}, "g"},
    {{"इंच"}, "in"},
    {{"फुट"}, "ft"},
    {{"एकड़"}, "ac"},
    {{"किग्रा"}, "kg"},
    {{"मीटर"}, "m"},
    {{"वर्ष"}, "yr"},
    {{"घंटे", "घंटा"}, "h"},
};
constexpr std::string_view DECIMAL_WORD = "दशमलव";
constexpr std::size_t DIMENSION_LOOK_AHEAD = 8;
constexpr std::size_t UNIT_LOOK_AHEAD = 15;

bool is_amount_word(std::string_view w) { return cardinal::is_number_word(w) || cardinal::is_fraction_prefix(w); }

struct UnitMatch {
    std::string_view symbol;
    std::size_t length;
};

// Each unit's names as words, split once.
const std::vector<std::pair<std::vector<Tokens>, std::string_view>>& unit_words() {
    static const auto words = [] {
        std::vector<std::pair<std::vector<Tokens>, std::string_view>> all;
        for (const auto& unit : UNITS) {
            std::vector<Tokens> names;
            for (auto name : unit.names) names.push_back(split_white_space(name));
            all.emplace_back(std::move(names), unit.symbol);
        }
        return all;
    }();
    return words;
}

bool name_at(const Tokens& tokens, std::size_t p, const Tokens& words) {
    return p + words.size() <= tokens.size() &&
           std::equal(words.begin(), words.end(), tokens.begin() + static_cast<std::ptrdiff_t>(p));
}

std::optional<UnitMatch> match_unit(const Tokens& tokens, std::size_t p) {
    for (const auto& [names, symbol] : unit_words())
        for (const auto& words : names)
            if (name_at(tokens, p, words)) return UnitMatch{symbol, words.size()};
    return std::nullopt;
}

// A value held as quarters, with two decimals at most and no trailing zeros.
std::string write_quarters(__int128 quarters) {
    const bool negative = quarters < 0;
    const unsigned __int128 q = negative ? -static_cast<unsigned __int128>(quarters) : quarters;
    std::string out = negative ? "-" : "";
    out += to_decimal(q / 4);
    static constexpr std::string_view FRACTIONS[] = {"", ".25", ".5", ".75"};
    out += FRACTIONS[static_cast<int>(q % 4)];
    return cardinal::localize_digits(out);
}

std::optional<Rewrite> dimensions(const Tokens& tokens, std::size_t s) {
    for (std::size_t l = s + 1; l < std::min(tokens.size(), s + DIMENSION_LOOK_AHEAD); ++l) {
        if (tokens[l] != "बाई") continue;
        const auto first = slice(tokens, s, l);
        if (!std::ranges::all_of(first, cardinal::is_number_word)) continue;
        const auto a = cardinal::words_to_number_with_prefix(first);
        if (!a || l + 1 >= tokens.size()) return std::nullopt;
        std::size_t end = l + 1;
        while (end < tokens.size() && cardinal::is_number_word(tokens[end])) ++end;
        const auto b = end > l + 1 ? cardinal::words_to_number_with_prefix(slice(tokens, l + 1, end)) : std::nullopt;
        if (!b) return std::nullopt;
        std::string text = cardinal::format_devanagari(*a) + "x" + cardinal::format_devanagari(*b);
        if (auto unit = end < tokens.size() ? match_unit(tokens, end) : std::nullopt) {
            text.append(" ").append(unit->symbol);
            end += unit->length;
        }
        return Rewrite{text, end};
    }
    return std::nullopt;
}

// The written quantity of a number part; nothing when it has the wrong shape or does not read. A
// shape that fits but does not read stops the search (`stop`).
std::optional<std::string> quantity(const Tokens& part, bool& stop) {
    const auto mark = std::ranges::find(part, DECIMAL_WORD);
    if (mark != part.end()) {
        const Tokens whole(part.begin(), mark), fraction(mark + 1, part.end());
        if (whole.empty() || !std::ranges::all_of(whole, is_amount_word)) return std::nullopt;
        const auto digits = single_digit_values(fraction);
        if (digits.size() != fraction.size()) return std::nullopt;
        const auto n = cardinal::words_to_number_with_prefix(whole);
        if (!n) return stop = true, std::nullopt;
        return cardinal::format_devanagari(*n) + "." + cardinal::digit_values_to_devanagari(digits);
    }
    if (!std::ranges::all_of(part, is_amount_word)) return std::nullopt;
    if (part.size() == 1 && part[0] == "ढाई") return "२.५";
    if (part.size() == 1 && part[0] == "डेढ़") return "१.५";
    const auto q = cardinal::words_to_quarters_with_prefix(part);
    if (!q) return stop = true, std::nullopt;
    return write_quarters(*q);
}

std::optional<Rewrite> quantity_and_unit(const Tokens& tokens, std::size_t s) {
    for (std::size_t u = s + 1; u < std::min(tokens.size(), s + UNIT_LOOK_AHEAD); ++u) {
        for (const auto& [names, symbol] : unit_words()) {
            for (const auto& words : names) {
                if (!name_at(tokens, u, words)) continue;
                bool stop = false;
                const auto written = quantity(slice(tokens, s, u), stop);
                if (stop) return std::nullopt;
                if (written) return Rewrite{*written + " " + std::string(symbol), u + words.size()};
            }
        }
    }
    return std::nullopt;
}

std::optional<Rewrite> rule_at(const Tokens& tokens, std::size_t s, const std::vector<std::string>&) {
    if (auto piece = dimensions(tokens, s)) return piece;
    return quantity_and_unit(tokens, s);
}

} // namespace

std::string parse(std::string_view text) { return rewrite_tokens(text, rule_at); }

} // namespace textnorm::itn::hi::measure
