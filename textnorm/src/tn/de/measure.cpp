#include <algorithm>
#include <vector>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/de/amounts.hpp"
#include "tn/de/numbers.hpp"
#include "tn/de/tables.hpp"

namespace textnorm::tn::de::measure {
namespace {

// Longest keys first, so "5 km/h" is read with "km/h" and not with "h".
const std::vector<const Unit*>& units_longest_first() {
    static const std::vector<const Unit*> units = [] {
        std::vector<const Unit*> sorted;
        for (const auto& unit : UNITS) sorted.push_back(&unit);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Unit* a, const Unit* b) { return a->key.size() > b->key.size(); });
        return sorted;
    }();
    return units;
}

Answer read(std::string_view number, const Unit& unit) {
    number = trim(number);
    const bool negative = !number.empty() && number.front() == '-';
    if (negative) number = trim(number.substr(1));
    // The number part holds a number and nothing else: "ca. 5" is no amount.
    if (!common::number_chars_only(number)) return std::nullopt;
    const std::string digits = collect_digits_and_separators(number);
    if (digits.empty()) return std::nullopt;
    const auto parts = split_amount(digits);
    std::string out = negative ? "minus " : "";
    if (parts.fraction) {
        if (!common::all_ascii_digits(parts.whole)) return std::nullopt;
        const auto whole = parts.whole.empty() ? std::optional<std::int64_t>(0) : common::read_i64(parts.whole);
        const auto words = whole ? number_to_words(*whole) : std::nullopt;
        if (!words) return std::nullopt;
        return out.append(*words).append(" komma ").append(spell_digits(*parts.fraction)).append(" ").append(unit.plural);
    }
    const auto value = common::read_i64(parts.whole);
    const auto words = !value ? std::nullopt : *value == 1 ? std::optional<std::string>("ein") : number_to_words(*value);
    if (!words) return std::nullopt;
    return out.append(*words).append(" ").append(*value == 1 ? unit.singular : unit.plural);
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    for (const Unit* unit : units_longest_first()) {
        if (!common::unit_key_matches(s, unit->key)) continue;
        if (auto words = read(s.substr(0, s.size() - unit->key.size()), *unit)) return words;
    }
    return std::nullopt;
}

} // namespace textnorm::tn::de::measure
