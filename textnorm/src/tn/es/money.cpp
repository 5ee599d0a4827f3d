#include <algorithm>

#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/es/numbers.hpp"
#include "tn/es/tables.hpp"

namespace textnorm::tn::es::money {
namespace {

std::optional<std::string> amount_to_words(std::int64_t major, std::int64_t minor, const Currency& currency) {
    auto major_words = major == 1 && currency.feminine ? std::optional<std::string>("una") : number_to_words(major);
    const auto minor_words = number_to_words(minor);
    if (!major_words || !minor_words) return std::nullopt;
    if (!currency.feminine) major_words = apocopate_uno(std::move(*major_words));
    const std::string_view major_name = major == 1 ? currency.major : currency.majors;
    const std::string_view minor_name = minor == 1 ? currency.minor : currency.minors;
    std::string out;
    if (major == 0 && minor == 0) return out.append("cero ").append(currency.majors);
    if (major == 0) return out.append(apocopate_uno(*minor_words)).append(" ").append(minor_name);
    out.append(*major_words).append(" ").append(major_name);
    if (minor != 0) out.append(" con ").append(apocopate_uno(*minor_words)).append(" ").append(minor_name);
    return out;
}

// With both a comma and a full stop, the last one is the decimal mark and the other groups digits.
std::size_t decimal_mark_of(std::string_view text) {
    const std::size_t comma = text.find(','), stop = text.find('.');
    if (comma != std::string_view::npos && stop != std::string_view::npos)
        return std::max(text.rfind(','), text.rfind('.'));
    return comma != std::string_view::npos ? comma : stop;
}

Answer parse_amount(std::string_view text, const Currency& currency) {
    if (text.empty()) return std::nullopt;
    const std::size_t at = decimal_mark_of(text);
    if (at == std::string_view::npos) {
        const auto value = common::read_i64(collect_ascii_digits(text));
        return value ? amount_to_words(*value, 0, currency) : std::nullopt;
    }
    const std::string whole = collect_ascii_digits(text.substr(0, at));
    const auto major = whole.empty() ? std::optional<std::int64_t>(0) : common::read_i64(whole);
    const auto minor = common::minor_of(text.substr(at + 1));
    if (!major || !minor) return std::nullopt;
    return amount_to_words(*major, *minor, currency);
}

Answer scaled(std::string_view number, std::string_view word, const Currency& currency) {
    const std::size_t comma = number.find(',');
    const std::size_t at = comma != std::string_view::npos ? comma : number.find('.');
    std::string out;
    if (at != std::string_view::npos) {
        const auto whole = common::read_i64(number.substr(0, at));
        const auto words = whole ? number_to_words(*whole) : std::nullopt;
        if (!words) return std::nullopt;
        out.append(*words).append(" coma ").append(spell_digits(number.substr(at + 1)));
    } else {
        const auto value = common::read_i64(collect_ascii_digits(number));
        const auto words = value ? number_to_words(*value) : std::nullopt;
        if (!words) return std::nullopt;
        out.append(*words);
    }
    return out.append(" ").append(word).append(" de ").append(currency.majors);
}

// The amount beside a currency sign, before or after it: digits with separators, maybe a scale word.
Answer read_amount(std::string_view amount, const Currency& currency) {
    if (amount.empty()) return std::nullopt;
    if (const auto scaled_number = common::split_scale_word(amount, DECIMAL_SCALE_WORDS, true))
        return scaled(scaled_number->number, scaled_number->word, currency);
    if (!common::amount_chars_only(amount)) return std::nullopt;
    return parse_amount(amount, currency);
}

} // namespace

Answer parse(std::string_view span) {
    return common::money_span(span, [](std::string_view amount, std::size_t currency) {
        return read_amount(amount, CURRENCIES[currency]);
    });
}

} // namespace textnorm::tn::es::money
