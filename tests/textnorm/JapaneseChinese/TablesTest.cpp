// Every Japanese and Chinese table row through the reader, pass, pipeline or chain it names.
#include <charconv>

#include "textnorm/TableHarness.hpp"

#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/ja/numerals.hpp"
#include "itn/zh/numerals.hpp"
#include "textnorm.h"
#include "tn/ja/numbers.hpp"
#include "tn/zh/numbers.hpp"

namespace {

namespace itn = textnorm::itn;
namespace tn = textnorm::tn;
using textnorm_tests::RowRunner;
using textnorm_tests::takeResult;

RowRunner pass(std::string (*parse)(std::string_view)) {
    return [parse](const std::string& in) -> std::optional<std::string> { return parse(in); };
}

template <typename Value>
std::optional<std::string> written(std::optional<Value> value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}


std::optional<std::int64_t> read_i64(const std::string& in) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
    if (ec != std::errc() || end != in.data() + in.size()) return std::nullopt;
    return value;
}

RowRunner parser(std::optional<std::string> (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

RowRunner chain(const char* lang) {
    return [lang](const std::string& in) { return takeResult(tn_normalize_lang(in.c_str(), lang)); };
}

RowRunner commas(std::string (*format)(std::int64_t)) {
    return [format](const std::string& in) -> std::optional<std::string> {
        const auto value = read_i64(in);
        if (!value) return std::nullopt;
        return format(*value);
    };
}

RowRunner sentence(const char* lang) {
    return [lang](const std::string& in) { return takeResult(itn_normalize_sentence_lang(in.c_str(), lang)); };
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        {"itn_ja", "commas", "reader", commas(itn::ja::cardinal::format_with_commas)},
        {"itn_ja", "numeral", "reader", [](const std::string& in) { return written(itn::ja::cardinal::numeral_to_number(in)); }},
        {"itn_ja", "cardinal", "pass", pass(itn::ja::cardinal::parse)},
        {"itn_ja", "ordinal", "pass", pass(itn::ja::ordinal::parse)},
        {"itn_ja", "fraction", "pass", pass(itn::ja::fraction::parse)},
        {"itn_ja", "decimal", "pass", pass(itn::ja::decimal::parse)},
        {"itn_ja", "date", "pass", pass(itn::ja::date::parse)},
        {"itn_ja", "time", "pass", pass(itn::ja::time::parse)},
        {"itn_ja", "pipeline", "sentence", sentence("ja")},

        {"itn_zh", "section", "reader",
         [](const std::string& in) { return written(itn::zh::cardinal::section_to_number(itn::cjk::scalars(in))); }},
        {"itn_zh", "numeral", "reader", [](const std::string& in) { return written(itn::zh::cardinal::numeral_to_number(in)); }},
        {"itn_zh", "commas", "reader", commas(itn::zh::cardinal::format_with_commas)},
        {"itn_zh", "cardinal", "pass", pass(itn::zh::cardinal::parse)},
        {"itn_zh", "ordinal", "pass", pass(itn::zh::ordinal::parse)},
        {"itn_zh", "whitelist", "pass", pass(itn::zh::whitelist::parse)},
        {"itn_zh", "money", "pass", pass(itn::zh::money::parse)},
        {"itn_zh", "fraction", "pass", pass(itn::zh::fraction::parse)},
        {"itn_zh", "decimal", "pass", pass(itn::zh::decimal::parse)},
        {"itn_zh", "time", "pass", pass(itn::zh::time::parse)},
        {"itn_zh", "date", "pass", pass(itn::zh::date::parse)},
        {"itn_zh", "pipeline", "sentence", sentence("zh")},

        {"tn_ja", "number", "reader", [](const std::string& in) -> std::optional<std::string> {
             const auto value = read_i64(in);
             return value ? tn::ja::number_to_words(*value) : std::nullopt;
         }},
        {"tn_ja", "cardinal", "parser", parser(tn::ja::cardinal::parse)},
        {"tn_ja", "ordinal", "parser", parser(tn::ja::ordinal::parse)},
        {"tn_ja", "decimal", "parser", parser(tn::ja::decimal::parse)},
        {"tn_ja", "money", "parser", parser(tn::ja::money::parse)},
        {"tn_ja", "measure", "parser", parser(tn::ja::measure::parse)},
        {"tn_ja", "date", "parser", parser(tn::ja::date::parse)},
        {"tn_ja", "time", "parser", parser(tn::ja::time::parse)},
        {"tn_ja", "whitelist", "parser", parser(tn::ja::whitelist::parse)},
        {"tn_ja", "electronic", "parser", parser(tn::ja::electronic::parse)},
        {"tn_ja", "telephone", "parser", parser(tn::ja::telephone::parse)},
        {"tn_ja", "expression", "chain", chain("ja")},

        {"tn_zh", "number", "reader", [](const std::string& in) -> std::optional<std::string> {
             const auto value = read_i64(in);
             if (!value) return std::nullopt;
             return tn::zh::number_to_words(*value);
         }},
        {"tn_zh", "cardinal", "parser", parser(tn::zh::cardinal::parse)},
        {"tn_zh", "ordinal", "parser", parser(tn::zh::ordinal::parse)},
        {"tn_zh", "decimal", "parser", parser(tn::zh::decimal::parse)},
        {"tn_zh", "money", "parser", parser(tn::zh::money::parse)},
        {"tn_zh", "measure", "parser", parser(tn::zh::measure::parse)},
        {"tn_zh", "date", "parser", parser(tn::zh::date::parse)},
        {"tn_zh", "time", "parser", parser(tn::zh::time::parse)},
        {"tn_zh", "whitelist", "parser", parser(tn::zh::whitelist::parse)},
        {"tn_zh", "electronic", "parser", parser(tn::zh::electronic::parse)},
        {"tn_zh", "telephone", "parser", parser(tn::zh::telephone::parse)},
        {"tn_zh", "expression", "chain", chain("zh")},
    });

} // namespace
