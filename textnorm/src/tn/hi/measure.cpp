#include <algorithm>

#include "lib/text.hpp"
#include "tn/hi/numbers.hpp"

namespace textnorm::tn::hi::measure {
namespace {

struct Unit {
    std::string_view key, singular, plural;
};
constexpr Unit UNITS[] = {
    {"mm", "millimetre", "millimetre"}, {"cm", "centimetre", "centimetre"}, {"m", "metre", "metre"},
    {"km", "kilometre", "kilometre"},   {"in", "inch", "inch"},             {"ft", "feet", "feet"},
    {"mi", "mile", "mile"},             {"mg", "milligram", "milligram"},   {"g", "gram", "gram"},
    {"kg", "kilogram", "kilogram"},     {"lb", "pound", "pound"},           {"oz", "aunce", "aunce"},
    {"t", "tan", "tan"},                {"ml", "millilitre", "millilitre"}, {"l", "litre", "litre"},
    {"L", "litre", "litre"},            {"km/h", "kilometre prati ghanta", "kilometre prati ghanta"},
    {"mph", "mile prati ghanta", "mile prati ghanta"},
    {"m/s", "metre prati second", "metre prati second"},
    {"s", "second", "second"},          {"sec", "second", "second"},        {"min", "minat", "minat"},
    {"h", "ghanta", "ghante"},          {"hr", "ghanta", "ghante"},
    {"°C", "digri selsiyas", "digri selsiyas"}, {"°F", "digri farenheit", "digri farenheit"},
    {"KB", "kilobyte", "kilobyte"},     {"MB", "megabyte", "megabyte"},     {"GB", "gigabyte", "gigabyte"},
    {"TB", "terabyte", "terabyte"},     {"%", "pratishat", "pratishat"},    {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"},  {"MHz", "megahertz", "megahertz"},  {"GHz", "gigahertz", "gigahertz"}};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool unit_key_matches(std::string_view text, std::string_view key) {
    if (!text.ends_with(key)) return false;
    if (text.size() == key.size()) return true;
    const char before = text[text.size() - key.size() - 1];
    if (key.size() == 1 && is_ascii_letter(key[0])) return before == ' ';
    return before == ' ' || (before >= '0' && before <= '9');
}

bool all_digits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

// The spoken number of a measure, and whether it is exactly one.
std::optional<std::pair<std::string, bool>> speak_number(std::string_view number, bool negative) {
    const std::string sign = negative ? "rhin " : "";
    auto decimal = [&](std::string_view whole, std::string_view fraction) -> std::optional<std::pair<std::string, bool>> {
        const auto digits = whole.empty() ? std::optional<std::string>("0") : grouped_digits(whole, false);
        const auto value = digits ? read_i64(*digits) : std::nullopt;
        if (!value || !all_digits(fraction)) return std::nullopt;
        std::string words = sign + number_to_words(*value);
        words.append(" dashmlav");
        if (!fraction.empty()) words.append(" ").append(spell_digits(fraction));
        return std::pair{words, false};
    };
    if (const auto dot = number.find('.'); dot != std::string_view::npos)
        return decimal(number.substr(0, dot), number.substr(dot + 1));
    // Commas at valid group places group the digits; any other comma is the decimal mark.
    if (const auto digits = grouped_digits(number, false)) {
        const auto value = read_i64(*digits);
        if (!value) return std::nullopt;
        return std::pair{sign + number_to_words(*value), *value == 1};
    }
    const auto comma = number.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    return decimal(number.substr(0, comma), number.substr(comma + 1));
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    std::vector<const Unit*> candidates;
    for (const auto& unit : UNITS)
        if (unit_key_matches(text, unit.key)) candidates.push_back(&unit);
    std::ranges::stable_sort(candidates, [](const Unit* a, const Unit* b) { return a->key.size() > b->key.size(); });
    for (const Unit* unit : candidates) {
        std::string_view number = trim(text.substr(0, text.size() - unit->key.size()));
        const bool negative = number.starts_with('-');
        if (negative) number = trim(number.substr(1));
        // A number part holding anything but digits and separators is not a measure.
        if (number.empty() || number.find_first_not_of("0123456789,.") != std::string_view::npos) continue;
        const auto spoken = speak_number(number, negative);
        if (!spoken) continue;
        std::string out = spoken->first;
        out.append(" ").append(spoken->second ? unit->singular : unit->plural);
        return out;
    }
    return std::nullopt;
}

} // namespace textnorm::tn::hi::measure
