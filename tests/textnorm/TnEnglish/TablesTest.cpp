// Every English written-to-spoken table row through the number-word function, parser, chain or
// sentence reader it names.
#include <charconv>

#include "textnorm/TableHarness.hpp"

#include "lib/text.hpp"
#include "textnorm.h"
#include "tn/classes.hpp"
#include "tn/en/date_time.hpp"
#include "tn/en/numbers.hpp"
#include "tn/en/tables.hpp"

namespace {

namespace en = textnorm::tn::en;
using textnorm_tests::RowRunner;
using textnorm_tests::TableRunner;
using textnorm_tests::takeResult;

RowRunner parser(std::optional<std::string> (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

std::optional<std::int64_t> signed_value(const std::string& in) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
    if (ec != std::errc() || end != in.data() + in.size()) return std::nullopt;
    return value;
}

template <typename Speak>
RowRunner of_signed(Speak speak) {
    return [speak](const std::string& in) -> std::optional<std::string> {
        const auto value = signed_value(in);
        if (!value) return std::nullopt;
        return speak(*value);
    };
}

std::optional<std::string> large_number(const std::string& in) {
    const auto value = textnorm::parse_decimal_i128(in);
    if (!value) return std::nullopt;
    return en::large_number_to_words(static_cast<unsigned __int128>(*value));
}

std::optional<std::string> below_thousand(const std::string& in) {
    const auto value = signed_value(in);
    if (!value || *value < 0 || *value > 1999) return std::nullopt;
    return en::below_thousand_to_words(static_cast<std::uint32_t>(*value));
}

// The entries joined by "|", so that the empty entries of other characters show.
std::optional<std::string> digit_words_by_char(const std::string& in) {
    std::string out;
    const auto words = en::digit_words_by_char(in);
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? "|" : "") + words[i];
    return out;
}

// "span|key".
std::optional<std::string> unit_fits(const std::string& in) {
    const auto bar = in.rfind('|');
    if (bar == std::string::npos) return std::nullopt;
    return en::measure::unit_key_fits(std::string_view(in).substr(0, bar), std::string_view(in).substr(bar + 1))
               ? "true"
               : "false";
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        {"tn_en", "number", "reader", of_signed([](std::int64_t v) { return en::number_to_words(v); })},
        {"tn_en", "large_number", "reader", large_number},
        {"tn_en", "below_thousand", "reader", below_thousand},
        {"tn_en", "ordinal_number", "reader", of_signed([](std::int64_t v) { return en::ordinal_to_words(v); })},
        {"tn_en", "ordinal_words", "reader",
         [](const std::string& in) -> std::optional<std::string> { return en::cardinal_words_to_ordinal(in); }},
        {"tn_en", "spell_digits", "reader",
         [](const std::string& in) -> std::optional<std::string> { return en::spell_digits(in); }},
        {"tn_en", "digit_words_by_char", "reader", digit_words_by_char},
        {"tn_en", "fraction_words", "reader",
         [](const std::string& in) { return en::fraction::fraction_to_words(in, false); }},
        {"tn_en", "cardinal", "parser", parser(en::cardinal::parse)},
        {"tn_en", "scaled_number", "parser", parser(en::scaled_number::parse)},
        {"tn_en", "ordinal", "parser", parser(en::ordinal::parse)},
        {"tn_en", "fraction", "parser", parser(en::fraction::parse)},
        {"tn_en", "telephone", "parser", parser(en::telephone::parse)},
        {"tn_en", "math", "parser", parser(en::math::parse)},
        {"tn_en", "roman_numeral", "parser", parser(en::roman_numeral::parse)},
        {"tn_en", "whitelist", "parser", parser(en::whitelist::parse)},
        {"tn_en", "money_amount", "reader", of_signed([](std::int64_t v) { return en::money::amount_to_words(v); })},
        {"tn_en", "money", "parser", parser(en::money::parse)},
        {"tn_en", "unit_fits", "reader", unit_fits},
        {"tn_en", "measure", "parser", parser(en::measure::parse)},
        {"tn_en", "year", "reader",
         [](const std::string& in) -> std::optional<std::string> {
             const auto value = signed_value(in);
             if (!value || *value < 0 || *value > UINT32_MAX) return std::nullopt;
             return en::date::year_to_words(static_cast<std::uint32_t>(*value));
         }},
        {"tn_en", "spelled_date", "reader", [](const std::string& in) { return en::date::parse_spelled_date(in); }},
        {"tn_en", "date", "parser", parser(en::date::parse)},
        {"tn_en", "time", "parser", parser(en::time::parse)},
        {"tn_en", "electronic", "parser", parser(en::electronic::parse)},
        {"tn_en", "range", "parser", parser(en::range::parse)},
        {"tn_en", "symbol", "parser", parser(en::symbol::parse)},
        {"tn_en", "rate", "parser", parser(en::rate::parse)},
        {"tn_en", "address", "parser", parser(en::address::parse)},
        {"tn_en", "expression", "chain", [](const std::string& in) { return takeResult(tn_normalize(in.c_str())); }},
        {"tn_en", "sentence", "sentence",
         [](const std::string& in) { return takeResult(tn_normalize_sentence(in.c_str())); }},
        {"tn_en", "single_tokens", "sentence",
         [](const std::string& in) { return takeResult(tn_normalize_sentence_with_max_span(in.c_str(), 0)); }},
    });

} // namespace
