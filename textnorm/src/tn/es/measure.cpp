#include <algorithm>
#include <vector>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/es/numbers.hpp"
#include "tn/es/tables.hpp"

namespace textnorm::tn::es::measure {
namespace {

// Longest keys first, so "5 km/h" is read with "km/h" and not with "h".
std::vector<const Unit*> matching_units(std::string_view span) {
    std::vector<const Unit*> units;
    for (const auto& unit : UNITS)
        if (common::unit_key_matches(span, unit.key)) units.push_back(&unit);
    std::stable_sort(units.begin(), units.end(), [](const Unit* a, const Unit* b) { return a->key.size() > b->key.size(); });
    return units;
}

Answer read(std::string_view number, const Unit& unit) {
    number = trim(number);
    const bool negative = !number.empty() && number.front() == '-';
    if (negative) number = trim(number.substr(1));
    // The number part holds a number and nothing else: "aprox. 5" is no amount.
    if (!common::number_chars_only(number)) return std::nullopt;
    const std::string digits = collect_digits_and_separators(number);
    if (digits.empty()) return std::nullopt;
    const std::size_t comma = digits.find(',');
    const std::size_t at = comma != std::string::npos ? comma : digits.find('.');
    std::string out = negative ? "menos " : "";
    if (at != std::string::npos) {
        const std::string_view whole = std::string_view(digits).substr(0, at);
        const auto value = whole.empty() ? std::optional<std::int64_t>(0) : common::read_i64(whole);
        const auto words = value ? number_to_words(*value) : std::nullopt;
        if (!words) return std::nullopt;
        return out.append(*words).append(" coma ").append(spell_digits(digits.substr(at + 1))).append(" ").append(unit.plural);
    }
    const auto value = common::read_i64(digits);
    const auto words = value ? number_to_words(*value) : std::nullopt;
    if (!words) return std::nullopt;
    return apocopate_uno(out.append(*words)).append(" ").append(*value == 1 ? unit.singular : unit.plural);
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    for (const Unit* unit : matching_units(s)) {
        if (auto words = read(s.substr(0, s.size() - unit->key.size()), *unit)) return words;
    }
    return std::nullopt;
}

} // namespace textnorm::tn::es::measure
