#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"
#include "tn/ja/numbers.hpp"

namespace textnorm::tn::ja::measure {
namespace {

const std::vector<cjk::Unit>& units() {
    static const std::vector<cjk::Unit> table{
        {"mm", "mirimeetoru"}, {"cm", "senchimeetoru"}, {"m", "meetoru"}, {"km", "kiromeetoru"}, {"in", "inchi"},
        {"ft", "fiito"}, {"mi", "mairu"}, {"mg", "miriguramu"}, {"g", "guramu"}, {"kg", "kiroguramu"},
        {"lb", "pondo"}, {"oz", "onsu"}, {"t", "ton"}, {"ml", "miririttoru"}, {"l", "rittoru"}, {"L", "rittoru"},
        {"km/h", "kiromeetoru mai ji"}, {"mph", "mairu mai ji"}, {"m/s", "meetoru mai byou"}, {"s", "byou"},
        {"sec", "byou"}, {"min", "fun"}, {"h", "jikan"}, {"hr", "jikan"}, {"°C", "do"}, {"°F", "do"},
        {"KB", "kirobaito"}, {"MB", "megabaito"}, {"GB", "gigabaito"}, {"TB", "terabaito"}, {"%", "paasento"},
        {"Hz", "herutsu"}, {"kHz", "kiroherutsu"}, {"MHz", "megaherutsu"}, {"GHz", "gigaherutsu"}};
    return table;
}

std::optional<std::string> number_words(const std::string& kept) {
    // Commas at group places group thousands ("1,500 m"); otherwise the comma is preferred as the decimal mark.
    const std::string number = cjk::commas_group(kept) ? collect_without_commas(kept) : kept;
    const auto at = number.find(',') != std::string::npos ? number.find(',') : number.find('.');
    if (at == std::string::npos) {
        const auto value = cjk::read_i64(number);
        return value ? number_to_words(*value) : std::nullopt;
    }
    const auto integer_digits = std::string_view(number).substr(0, at);
    const auto integer = integer_digits.empty() ? std::optional<std::int64_t>(0) : cjk::read_i64(integer_digits);
    const auto words = integer ? number_to_words(*integer) : std::nullopt;
    if (!words) return std::nullopt;
    return cjk::join({*words, "ten", spell_digits(std::string_view(number).substr(at + 1))});
}

} // namespace

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (text.empty()) return std::nullopt;
    for (const auto& unit : cjk::matching_units(text, units())) {
        const auto number = cjk::measure_number(text.substr(0, text.size() - unit.key.size()));
        if (!number) continue;
        const auto words = number_words(number->second);
        if (!words) continue;
        return cjk::join({number->first ? "mainasu" : "", *words, unit.name});
    }
    return std::nullopt;
}

} // namespace textnorm::tn::ja::measure
