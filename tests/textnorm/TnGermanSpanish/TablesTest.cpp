// Every German and Spanish written-to-spoken table row through the reader, parser, chain or sentence
// reader it names.
#include <charconv>

#include "textnorm/TableHarness.hpp"

#include "textnorm.h"
#include "tn/classes.hpp"
#include "tn/de/numbers.hpp"
#include "tn/es/numbers.hpp"

namespace {

namespace tn = textnorm::tn;
using textnorm_tests::RowRunner;
using textnorm_tests::takeResult;

RowRunner parser(std::optional<std::string> (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

template <typename T>
std::optional<T> read_value(const std::string& in) {
    T value = 0;
    const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
    if (ec != std::errc() || end != in.data() + in.size()) return std::nullopt;
    return value;
}

RowRunner number_words(std::optional<std::string> (*words)(std::int64_t)) {
    return [words](const std::string& in) -> std::optional<std::string> {
        const auto value = read_value<std::int64_t>(in);
        return value ? words(*value) : std::nullopt;
    };
}

RowRunner expression(const char* lang) {
    return [lang](const std::string& in) { return takeResult(tn_normalize_lang(in.c_str(), lang)); };
}

RowRunner sentence(const char* lang) {
    return [lang](const std::string& in) { return takeResult(tn_normalize_sentence_lang(in.c_str(), lang)); };
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        {"tn_de", "number", "reader", number_words(tn::de::number_to_words)},
        {"tn_de", "ordinal_words", "reader",
         [](const std::string& in) -> std::optional<std::string> {
             const auto value = read_value<std::uint32_t>(in);
             return value ? tn::de::ordinal_to_words(*value) : std::nullopt;
         }},
        {"tn_de", "spell_digits", "reader", [](const std::string& in) { return std::optional(tn::de::spell_digits(in)); }},
        {"tn_de", "cardinal", "parser", parser(tn::de::cardinal::parse)},
        {"tn_de", "ordinal", "parser", parser(tn::de::ordinal::parse)},
        {"tn_de", "decimal", "parser", parser(tn::de::decimal::parse)},
        {"tn_de", "money", "parser", parser(tn::de::money::parse)},
        {"tn_de", "measure", "parser", parser(tn::de::measure::parse)},
        {"tn_de", "date", "parser", parser(tn::de::date::parse)},
        {"tn_de", "time", "parser", parser(tn::de::time::parse)},
        {"tn_de", "whitelist", "parser", parser(tn::de::whitelist::parse)},
        {"tn_de", "electronic", "parser", parser(tn::de::electronic::parse)},
        {"tn_de", "telephone", "parser", parser(tn::de::telephone::parse)},
        {"tn_de", "expression", "chain", expression("de")},
        {"tn_de", "sentence", "sentence", sentence("de")},

        {"tn_es", "number", "reader", number_words(tn::es::number_to_words)},
        {"tn_es", "apocope", "reader", [](const std::string& in) { return std::optional(tn::es::apocopate_uno(in)); }},
        {"tn_es", "spell_digits", "reader", [](const std::string& in) { return std::optional(tn::es::spell_digits(in)); }},
        {"tn_es", "cardinal", "parser", parser(tn::es::cardinal::parse)},
        {"tn_es", "ordinal", "parser", parser(tn::es::ordinal::parse)},
        {"tn_es", "decimal", "parser", parser(tn::es::decimal::parse)},
        {"tn_es", "money", "parser", parser(tn::es::money::parse)},
        {"tn_es", "measure", "parser", parser(tn::es::measure::parse)},
        {"tn_es", "date", "parser", parser(tn::es::date::parse)},
        {"tn_es", "time", "parser", parser(tn::es::time::parse)},
        {"tn_es", "whitelist", "parser", parser(tn::es::whitelist::parse)},
        {"tn_es", "electronic", "parser", parser(tn::es::electronic::parse)},
        {"tn_es", "telephone", "parser", parser(tn::es::telephone::parse)},
        {"tn_es", "expression", "chain", expression("es")},
        {"tn_es", "sentence", "sentence", sentence("es")},
    });

} // namespace
