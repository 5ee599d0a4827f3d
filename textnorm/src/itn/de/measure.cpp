#include "itn/de/common.hpp"

namespace textnorm::itn::de::measure {
namespace {

using Unit = std::pair<std::string_view, std::string_view>;

// Longer words that end in a shorter one come first: units are matched as endings.
constexpr Unit UNITS[] = {{"kilowattstunden", "kwh"}, {"kilowattstunde", "kwh"}, {"mikrometer", "\u03bcm"},
                          {"millimeter", "mm"},       {"zentimeter", "cm"},      {"kilometer", "km"},
                          {"millivolt", "mv"},        {"milliliter", "ml"},      {"kilogramm", "kg"},
                          {"milligramm", "mg"},       {"meter", "m"},            {"gramm", "g"},
                          {"tonnen", "t"},            {"tonne", "t"},            {"liter", "l"},
                          {"stunden", "h"},           {"stunde", "h"},           {"minuten", "min"},
                          {"minute", "min"},          {"sekunden", "s"},         {"sekunde", "s"},
                          {"hertz", "hz"},            {"volt", "v"},             {"watt", "w"},
                          {"fu\u00df", "ft"},         {"fuss", "ft"}};
constexpr Unit AREAS_AND_VOLUMES[] = {{"quadrat kilometer", "km\u00b2"},
                                      {"quadrat meter", "m\u00b2"},
                                      {"kubik zentimeter", "cm\u00b3"},
                                      {"kubik meter", "m\u00b3"}};
constexpr Unit SPEEDS[] = {{"kilometer pro stunde", "km/h"}, {"meter pro sekunde", "m/s"}};
constexpr std::string_view SCALES[] = {"millionen", "million", "milliarden", "milliarde"};

std::optional<std::string_view> per_unit(std::string_view word) {
    for (const auto& [spoken, written] : AREAS_AND_VOLUMES)
        if (word == spoken) return written;
    for (const auto& [spoken, written] : UNITS)
        if (word == spoken) return written;
    return std::nullopt;
}

Answer with_unit(std::string_view amount_text, std::string_view separator, std::string_view unit) {
    const auto amount = parse_amount(amount_text);
    if (!amount) return std::nullopt;
    return concat({*amount, separator, unit});
}

} // namespace

std::optional<std::string> parse_amount(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (auto fraction = fraction::parse(text)) return fraction;
    if (text.find("komma") != std::string_view::npos) return decimal::parse_with_komma(text);
    for (auto scale : SCALES) {
        const auto before = before_suffix(text, scale);
        const auto value = before ? cardinal::words_to_number(*before) : std::nullopt;
        if (value) return concat({to_decimal(*value), " ", scale});
    }
    if (const auto value = cardinal::words_to_number(text)) return to_decimal(*value);
    if (text == "null") return std::string("0");
    return std::nullopt;
}

Answer parse(std::string_view text) {
    const std::string t = lower(trim(text));
    if (const auto parts = split_first(t, " pro ")) {
        if (const auto unit = per_unit(parts->second))
            if (auto written = with_unit(parts->first, " /", *unit)) return written;
    }
    for (const auto& [spoken, written] : SPEEDS) {
        if (const auto before = before_suffix(t, spoken)) {
            if (auto measure = with_unit(*before, " ", written)) return measure;
            break;
        }
    }
    for (const auto& [spoken, written] : AREAS_AND_VOLUMES) {
        if (const auto before = before_suffix(t, spoken)) {
            if (auto measure = with_unit(*before, " ", written)) return measure;
            break;
        }
    }
    std::string_view rest = t;
    const std::string_view sign = cut_minus(rest) ? "-" : "";
    for (const auto& [spoken, written] : UNITS) {
        const auto before = before_suffix(rest, spoken);
        if (!before) continue;
        const auto amount = parse_amount(*before);
        if (!amount) return std::nullopt;
        return concat({sign, *amount, " ", written});
    }
    return std::nullopt;
}

} // namespace textnorm::itn::de::measure
