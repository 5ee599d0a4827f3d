#include "lib/text.hpp"
#include "tn/cjk_numbers.hpp"
#include "tn/zh/numbers.hpp"

namespace textnorm::tn::zh::measure {
namespace {

const std::vector<cjk::Unit>& units() {
    static const std::vector<cjk::Unit> table{
        {"mm", "haomi"}, {"cm", "limi"}, {"m", "mi"}, {"km", "gongli"}, {"in", "yingcun"}, {"ft", "yingchi"},
        {"mi", "yingli"}, {"mg", "haoke"}, {"g", "ke"}, {"kg", "gongjin"}, {"lb", "bang"}, {"oz", "angsi"},
        {"t", "dun"}, {"ml", "haosheng"}, {"l", "sheng"}, {"L", "sheng"}, {"km/h", "gongli mei xiaoshi"},
        {"mph", "yingli mei xiaoshi"}, {"m/s", "mi mei miao"}, {"s", "miao"}, {"sec", "miao"}, {"min", "fenzhong"},
        {"h", "xiaoshi"}, {"hr", "xiaoshi"}, {"°C", "sheshidu"}, {"°F", "huashidu"}, {"KB", "qianzi jie"},
        {"MB", "zhaozi jie"}, {"GB", "jizi jie"}, {"TB", "taizi jie"}, {"Hz", "hezi"}, {"kHz", "qianhezi"},
        {"MHz", "zhaohezi"}, {"GHz", "jihezi"}};
    return table;
}

// "<integer>.<digits>" or a whole number; an empty integer piece reads 0 where `empty_integer` allows.
std::optional<std::string> number_words(std::string_view number, bool empty_integer) {
    const auto at = number.find('.');
    if (at == std::string_view::npos) {
        const auto value = cjk::read_i64(number);
        if (!value) return std::nullopt;
        return number_to_words(*value);
    }
    const auto integer_digits = number.substr(0, at);
    const auto integer = integer_digits.empty() && empty_integer ? std::optional<std::int64_t>(0) : cjk::read_i64(integer_digits);
    if (!integer) return std::nullopt;
    return cjk::join({number_to_words(*integer), "dian", spell_digits(number.substr(at + 1))});
}

std::optional<std::string> percent(std::string_view text) {
    if (!text.ends_with('%')) return std::nullopt;
    auto number = trim(text.substr(0, text.size() - 1));
    const bool negative = number.starts_with('-');
    if (negative) number = trim(number.substr(1));
    const auto at = number.find('.');
    if (at != std::string_view::npos && (at + 1 == number.size() || number.substr(at + 1).find_first_not_of("0123456789") != std::string_view::npos))
        return std::nullopt;
    const auto words = number_words(number, false);
    if (!words) return std::nullopt;
    return cjk::join({negative ? "fu" : "", "bai fen zhi", *words});
}

} // namespace

Answer parse(std::string_view span) {
    const auto text = trim(span);
    if (text.empty()) return std::nullopt;
    if (const auto spoken = percent(text)) return spoken;
    for (const auto& unit : cjk::matching_units(text, units())) {
        const auto number = cjk::measure_number(text.substr(0, text.size() - unit.key.size()));
        if (!number) continue;
        const auto words = number_words(number->second, true);
        if (!words) continue;
        return cjk::join({number->first ? "fu" : "", *words, unit.name});
    }
    return std::nullopt;
}

} // namespace textnorm::tn::zh::measure
