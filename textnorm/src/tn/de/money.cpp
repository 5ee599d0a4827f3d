#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/de/amounts.hpp"
#include "tn/de/numbers.hpp"
#include "tn/de/tables.hpp"

namespace textnorm::tn::de::money {
namespace {

std::optional<std::string> amount_to_words(std::int64_t major, std::int64_t minor, const Currency& currency) {
    const auto minor_words = number_to_words(minor);
    const auto major_words = major == 1 ? std::optional<std::string>("ein") : number_to_words(major);
    if (!major_words || !minor_words) return std::nullopt;
    const std::string_view major_name = major == 1 ? currency.major : currency.majors;
    const std::string_view minor_name = minor == 1 ? currency.minor : currency.minors;
    std::string out;
    if (major == 0 && minor == 0) return out.append("null ").append(currency.majors);
    if (major == 0) return out.append(*minor_words).append(" ").append(minor_name);
    out.append(*major_words).append(" ").append(major_name);
    if (minor != 0) out.append(" und ").append(*minor_words).append(" ").append(minor_name);
    return out;
}

Answer parse_amount(std::string_view text, const Currency& currency) {
    if (text.empty()) return std::nullopt;
    const auto parts = split_amount(text);
    const std::string whole = collect_ascii_digits(parts.whole);
    if (!parts.fraction) {
        const auto value = common::read_i64(whole);
        return value ? amount_to_words(*value, 0, currency) : std::nullopt;
    }
    const auto major = whole.empty() ? std::optional<std::int64_t>(0) : common::read_i64(whole);
    const auto minor = common::minor_of(*parts.fraction);
    if (!major || !minor) return std::nullopt;
    return amount_to_words(*major, *minor, currency);
}

Answer scaled(std::string_view number, std::string_view word, const Currency& currency) {
    const auto parts = split_amount(number);
    std::string out;
    if (parts.fraction) {
        if (parts.whole.empty() || !common::all_ascii_digits(parts.whole)) return std::nullopt;
        const auto whole = common::read_i64(parts.whole);
        const auto words = whole ? number_to_words(*whole) : std::nullopt;
        if (!words) return std::nullopt;
        out.append(*words).append(" komma ").append(spell_digits(*parts.fraction));
    } else {
        const auto value = common::read_i64(collect_ascii_digits(parts.whole));
        const auto words = value ? number_to_words(*value) : std::nullopt;
        if (!words) return std::nullopt;
        out.append(*words);
    }
    return out.append(" ").append(word).append(" ").append(currency.majors);
}

// The amount beside a currency sign, before or after it: digits with separators, maybe a scale word.
Answer read_amount(std::string_view amount, const Currency& currency) {
    if (amount.empty()) return std::nullopt;
    if (const auto scaled_number = common::split_scale_word(amount, SCALE_WORDS, true))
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

} // namespace textnorm::tn::de::money
