#include "itn/en/common.hpp"

#include <unordered_set>

namespace textnorm::itn::en::measure {
namespace {

// Longer phrases stand before the shorter ones they end with.
constexpr std::pair<std::string_view, std::string_view> UNITS[] = {
    {" kilo watt hours", "kWh"},
    {" giga watt hours", "gWh"},
    {" mega watt hours", "MWh"},
    {" watt hours", "Wh"},
    {" kilograms force", "kgf"},
    {" astronomical units", "au"},
    {" miles per hour", "mph"},
    {" kilometers per hour", "km/h"},
    {" square kilometers", "km\u00B2"},
    {" square kilometer", "km\u00B2"},
    {" square meters", "m\u00B2"},
    {" square meter", "m\u00B2"},
    {" square feet", "sq ft"},
    {" square foot", "sq ft"},
    {" square miles", "sq mi"},
    {" square mile", "sq mi"},
    {" cubic meters", "m\u00B3"},
    {" cubic meter", "m\u00B3"},
    {" cubic deci meters", "dm\u00B3"},
    {" cubic decimeters", "dm\u00B3"},
    {" peta bytes", "pb"},
    {" petabytes", "pb"},
    {" giga bytes", "gb"},
    {" gigabytes", "gb"},
    {" mega bytes", "mb"},
    {" megabytes", "mb"},
    {" kilo bytes", "kb"},
    {" kilobytes", "kb"},
    {" kilobits", "kb"},
    {" bytes", "b"},
    // Megawatts and mega siemens are capitals: "mW" and "ms" would name milliwatts and milliseconds.
    {" megawatts", "MW"},
    {" megawatt", "MW"},
    {" kilowatts", "kW"},
    {" kilowatt", "kW"},
    {" gigawatts", "gW"},
    {" watts", "W"},
    {" watt", "W"},
    {" horsepower", "hp"},
    {" gigabits per second", "gbps"},
    {" gigabit per second", "gbps"},
    {" megabits per second", "mbps"},
    {" megabit per second", "mbps"},
    {" degrees celsius", "\u00B0C"},
    {" degree celsius", "\u00B0C"},
    {" degrees fahrenheit", "\u00B0F"},
    {" degree fahrenheit", "\u00B0F"},
    {" kelvin", "K"},
    {" megahertz", "mhz"},
    {" kilohertz", "khz"},
    {" hertz", "hz"},
    {" milli volt", "mv"},
    {" millivolts", "mv"},
    {" volts", "v"},
    {" volt", "v"},
    {" mega siemens", "MS"},
    {" micrometers", "\u03BCm"},
    {" micrometer", "\u03BCm"},
    {" nanometers", "nm"},
    {" nanometer", "nm"},
    {" millimeters", "mm"},
    {" millimeter", "mm"},
    {" centimeters", "cm"},
    {" centimeter", "cm"},
    {" kilometers", "km"},
    {" kilometer", "km"},
    {" meters", "m"},
    {" meter", "m"},
    {" feet", "ft"},
    {" foot", "ft"},
    {" miles", "mi"},
    {" mile", "mi"},
    {" ounces", "oz"},
    {" ounce", "oz"},
    {" kilograms", "kg"},
    {" kilogram", "kg"},
    {" grams", "g"},
    {" gram", "g"},
    {" kilo liters", "kl"},
    {" milliliters", "ml"},
    {" milliliter", "ml"},
    {" liters", "l"},
    {" liter", "l"},
    {" c c", "cc"},
    {" hectares", "ha"},
    {" hectare", "ha"},
    {" hours", "h"},
    {" hour", "h"},
    {" lumens", "lm"},
    {" lumen", "lm"},
    {" percent", "%"},
};
static_assert(std::size(UNITS) == 90);

constexpr std::pair<std::string_view, std::string_view> UNIT_WORDS[] = {
    {"foot", "ft"},        {"feet", "ft"},         {"mile", "mi"},          {"miles", "mi"},
    {"hour", "h"},         {"hours", "h"},         {"gram", "g"},           {"grams", "g"},
    {"meter", "m"},        {"meters", "m"},        {"liter", "l"},          {"liters", "l"},
    {"litre", "l"},        {"litres", "l"},        {"second", "s"},         {"seconds", "s"},
    {"minute", "min"},     {"minutes", "min"},     {"hectare", "ha"},       {"hectares", "ha"},
    {"kilogram", "kg"},    {"kilograms", "kg"},    {"kilometer", "km"},     {"kilometers", "km"},
    {"decimeter", "dm"},   {"decimeters", "dm"},   {"deci meter", "dm"},    {"deci meters", "dm"},
    {"nanometer", "nm"},   {"nanometers", "nm"},   {"centimeter", "cm"},    {"centimeters", "cm"},
    {"millimeter", "mm"},  {"millimeters", "mm"},  {"micrometer", "\u03BCm"}, {"micrometers", "\u03BCm"},
    {"milliliter", "ml"},  {"milliliters", "ml"}};

// Every unit phrase starts with a space, so a phrase ending in one ends in its last word: most
// sentence windows fail this one lookup instead of the whole list.
bool ends_in_unit_word(std::string_view phrase) {
    static const auto* last_words = [] {
        auto* words = new std::unordered_set<std::string_view>;
        for (const auto& [suffix, symbol] : UNITS) words->insert(suffix.substr(suffix.rfind(' ') + 1));
        return words;
    }();
    const auto space = phrase.rfind(' ');
    return space != std::string_view::npos && last_words->contains(phrase.substr(space + 1));
}

std::optional<std::string> unit_symbol(std::string_view text) {
    text = trim(text);
    for (const auto& [suffix, symbol] : UNITS) {
        std::string_view key = suffix.substr(1);
        if (text == key) return std::string(symbol);
        while (key.ends_with('s')) key.remove_suffix(1);
        if (text == key) return std::string(symbol);
    }
    for (const auto& [words, symbol] : UNIT_WORDS)
        if (text == words) return std::string(symbol);
    return std::nullopt;
}

std::optional<std::string> number_text(std::string_view text) {
    if (text.find(" point ") != std::string_view::npos || (text.size() > 5 && text.starts_with("point ")))
        return decimal::parse(text);
    if (auto v = read_number(text)) return low64(*v);
    return std::nullopt;
}

struct Quantity {
    std::string number, unit;
};

std::optional<Quantity> number_and_unit(std::string_view phrase) {
    std::string sign;
    if (phrase.size() > 5 && phrase.starts_with("minus ")) {
        sign = "-";
        phrase.remove_prefix(6);
    }
    std::string_view number;
    std::string unit;
    if (phrase.size() > 14 && phrase.ends_with(" miles per hour")) {
        unit = "mph";
        number = phrase.substr(0, phrase.size() - 15);
    } else if (const auto at = phrase.find(" square "); at != std::string_view::npos) {
        const auto u = unit_symbol(phrase.substr(at + 8));
        if (!u) return std::nullopt;
        unit = *u == "ft" ? "sq ft" : *u == "mi" ? "sq mi" : *u + "\u00B2";
        number = phrase.substr(0, at);
    } else if (const auto at3 = phrase.find(" cubic "); at3 != std::string_view::npos) {
        const auto u = unit_symbol(phrase.substr(at3 + 7));
        if (!u) return std::nullopt;
        unit = *u + "\u00B3";
        number = phrase.substr(0, at3);
    } else {
        if (!ends_in_unit_word(phrase)) return std::nullopt;
        bool found = false;
        for (const auto& [suffix, symbol] : UNITS) {
            if (!phrase.ends_with(suffix)) continue;
            unit = symbol;
            number = phrase.substr(0, phrase.size() - suffix.size());
            found = true;
            break;
        }
        if (!found) return std::nullopt;
    }
    auto n = number_text(trim(number));
    if (!n) return std::nullopt;
    return Quantity{sign + *n, unit};
}

std::optional<std::string> per_reading(std::string_view text) {
    for (const auto& [phrase, power] : {std::pair<std::string_view, std::string_view>{" per square ", "\u00B2"},
                                        std::pair<std::string_view, std::string_view>{" per cubic ", "\u00B3"}}) {
        const auto at = text.find(phrase);
        if (at == std::string_view::npos) continue;
        const auto n = number_text(trim(text.substr(0, at)));
        const auto u = unit_symbol(text.substr(at + phrase.size()));
        if (n && u) return *n + " /" + *u + std::string(power);
        return std::nullopt;
    }
    const auto at = text.find(" per ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto first = number_and_unit(text.substr(0, at));
    const auto second = unit_symbol(text.substr(at + 5));
    if (first && second) return first->number + " " + first->unit + "/" + *second;
    return std::nullopt;
}

} // namespace

Answer parse(std::string_view text) {
    const Lowered lowered(text);
    const std::string_view t = trim(lowered.view());
    // Every reading ends in a unit word or holds "per", "square" or "cubic".
    static const AsciiKeywords shapes{" per ", " square ", " cubic "};
    if (!ends_in_unit_word(t) && !shapes.found_in(t)) return std::nullopt;
    if (loose_filler_at_edge(t)) return std::nullopt;
    std::optional<std::string> answer;
    if (t.size() > 14 && t.ends_with(" miles per hour")) {
        if (auto n = number_text(trim(t.substr(0, t.size() - 15)))) return *n + " mph";
    } else if (t.size() >= 38 && t.ends_with(" kilograms force per square centimeter")) {
        if (auto n = number_text(trim(t.substr(0, t.size() - 38)))) return *n + " kgf/cm\u00B2";
    } else if (auto per = per_reading(t)) {
        return per;
    }
    if (auto q = number_and_unit(t)) return q->number + " " + q->unit;
    return std::nullopt;
}

} // namespace textnorm::itn::en::measure
