#include <algorithm>
#include <map>
#include <vector>

#include "lib/lazy.hpp"
#include "lib/text.hpp"
#include "tn/fr/numbers.hpp"

namespace textnorm::tn::fr::measure {

using Names = std::pair<std::string_view, std::string_view>;

const Lazy<std::map<std::string_view, Names>> UNIT_TABLE([] {
    return std::map<std::string_view, Names>{
        {"mm", {"millimetre", "millimetres"}},
        {"cm", {"centimetre", "centimetres"}},
        {"m", {"metre", "metres"}},
        {"km", {"kilometre", "kilometres"}},
        {"in", {"pouce", "pouces"}},
        {"ft", {"pied", "pieds"}},
        {"mi", {"mile", "miles"}},
        {"mg", {"milligramme", "milligrammes"}},
        {"g", {"gramme", "grammes"}},
        {"kg", {"kilogramme", "kilogrammes"}},
        {"lb", {"livre", "livres"}},
        {"oz", {"once", "onces"}},
        {"t", {"tonne", "tonnes"}},
        {"ml", {"millilitre", "millilitres"}},
        {"l", {"litre", "litres"}},
        {"L", {"litre", "litres"}},
        {"km/h", {"kilometre par heure", "kilometres par heure"}},
        {"mph", {"mile par heure", "miles par heure"}},
        {"m/s", {"metre par seconde", "metres par seconde"}},
        {"s", {"seconde", "secondes"}},
        {"sec", {"seconde", "secondes"}},
        {"min", {"minute", "minutes"}},
        {"h", {"heure", "heures"}},
        {"hr", {"heure", "heures"}},
        {"\u00b0C", {"degre celsius", "degres celsius"}},
        {"\u00b0F", {"degre fahrenheit", "degres fahrenheit"}},
        {"KB", {"kilooctet", "kilooctets"}},
        {"MB", {"megaoctet", "megaoctets"}},
        {"GB", {"gigaoctet", "gigaoctets"}},
        {"TB", {"teraoctet", "teraoctets"}},
        {"%", {"pour cent", "pour cent"}},
        {"Hz", {"hertz", "hertz"}},
        {"kHz", {"kilohertz", "kilohertz"}},
        {"MHz", {"megahertz", "megahertz"}},
        {"GHz", {"gigahertz", "gigahertz"}},
    };
});

const std::map<std::string_view, Names>& unit_table() { return *UNIT_TABLE; }

bool unit_follows_number(std::string_view span, std::string_view key) {
    if (!span.ends_with(key)) return false;
    if (span.size() == key.size()) return true;
    const char before = span[span.size() - key.size() - 1];
    const bool letter_key = key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
    if (letter_key) return before == ' ';
    return before == ' ' || (before >= '0' && before <= '9');
}

namespace {

Answer read_with(std::string_view span, std::string_view key, const Names& names) {
    std::string_view number = trim(span.substr(0, span.size() - key.size()));
    if (number.empty()) return std::nullopt;
    const bool negative = number.starts_with('-');
    if (negative) number = trim(number.substr(1));
    // Only a written number may stand before the unit: words would be dropped ("environ 5 km").
    if (!std::ranges::all_of(number, [](char c) { return (c >= '0' && c <= '9') || c == ',' || c == '.' || c == ' '; }))
        return std::nullopt;
    std::string kept;
    std::ranges::copy_if(number, std::back_inserter(kept), [](char c) { return c != ' '; });
    if (kept.empty()) return std::nullopt;
    const std::string_view sign = negative ? "moins " : "";
    const std::size_t comma = kept.find(',');
    const std::size_t at = comma != std::string::npos ? comma : kept.find('.');
    if (at != std::string::npos) {
        const std::string_view whole = std::string_view(kept).substr(0, at);
        const auto value = whole.empty() ? std::optional<std::int64_t>(0) : read_i64(whole);
        if (!value) return std::nullopt;
        const std::string digits = spell_digits(std::string_view(kept).substr(at + 1));
        return concat({sign, number_to_words(*value), " virgule ", digits, digits.empty() ? "" : " ", names.second});
    }
    const auto value = read_i64(kept);
    if (!value) return std::nullopt;
    return concat({sign, number_to_words(*value), " ", *value == 1 ? names.first : names.second});
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    std::vector<std::pair<std::string_view, const Names*>> candidates;
    for (const auto& [key, names] : unit_table())
        if (unit_follows_number(s, key)) candidates.emplace_back(key, &names);
    std::ranges::sort(candidates, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [key, names] : candidates)
        if (auto spoken = read_with(s, key, *names)) return spoken;
    return std::nullopt;
}

} // namespace textnorm::tn::fr::measure
