// Every Hindi table row through the reader, pass or pipeline it names.
#include <charconv>

#include "textnorm/TableHarness.hpp"

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "textnorm.h"
#include "tn/hi/numbers.hpp"

namespace {

namespace itn = textnorm::itn;
namespace tn = textnorm::tn;
using textnorm_tests::takeResult;

textnorm_tests::RowRunner pass(std::string (*parse)(std::string_view)) {
    return [parse](const std::string& in) -> std::optional<std::string> { return parse(in); };
}

// Space-separated words to their value in ASCII digits.
std::optional<std::string> number_words(const std::string& in) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < in.size();) {
        const auto end = std::min(in.find(' ', at), in.size());
        words.emplace_back(std::string_view(in).substr(at, end - at));
        at = end + 1;
    }
    const auto value = itn::hi::cardinal::words_to_number_with_prefix(words);
    return value ? std::optional(std::to_string(*value)) : std::nullopt;
}

// A decimal integer through a written-side number reader.
template <typename Int>
textnorm_tests::RowRunner written_number(std::string (*words)(Int)) {
    return [words](const std::string& in) -> std::optional<std::string> {
        Int value{};
        const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
        if (ec != std::errc() || end != in.data() + in.size()) return std::nullopt;
        return words(value);
    };
}

textnorm_tests::RowRunner parser(std::optional<std::string> (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

std::optional<std::string> pipeline(const std::string& in) {
    return takeResult(itn_normalize_sentence_lang(in.c_str(), "hi"));
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        {"itn_hi", "number", "reader", number_words},
        {"itn_hi", "cardinal", "pass", pass(itn::hi::cardinal::parse)},
        {"itn_hi", "whitelist", "pass", pass(itn::hi::whitelist::parse)},
        {"itn_hi", "cardinal", "pipeline", pipeline},
        {"itn_hi", "money", "pass", pass(itn::hi::money::parse)},
        {"itn_hi", "money", "pipeline", pipeline},
        {"itn_hi", "date", "pass", pass(itn::hi::date::parse)},
        {"itn_hi", "time", "pass", pass(itn::hi::time::parse)},
        {"itn_hi", "time", "pipeline", pipeline},
        {"itn_hi", "measure", "pass", pass(itn::hi::measure::parse)},
        {"itn_hi", "measure", "pipeline", pipeline},
        {"itn_hi", "fraction", "pass", pass(itn::hi::fraction::parse)},
        {"itn_hi", "fraction", "pipeline", pipeline},
        {"itn_hi", "ordinal", "pass", pass(itn::hi::ordinal::parse)},
        {"itn_hi", "ordinal", "pipeline", pipeline},
        {"itn_hi", "decimal", "pass", pass(itn::hi::decimal::parse)},
        {"itn_hi", "decimal", "pipeline", pipeline},
        {"itn_hi", "telephone", "pass", pass(itn::hi::telephone::parse)},
        {"itn_hi", "telephone", "pipeline", pipeline},
        {"itn_hi", "address", "pass", pass(itn::hi::address::parse)},
        {"itn_hi", "address", "pipeline", pipeline},

        {"tn_hi", "number", "reader", written_number(tn::hi::number_to_words)},
        {"tn_hi", "hundreds", "reader", written_number(tn::hi::hundreds_to_words)},
        {"tn_hi", "cardinal", "parser", parser(tn::hi::cardinal::parse)},
        {"tn_hi", "ordinal", "parser", parser(tn::hi::ordinal::parse)},
        {"tn_hi", "decimal", "parser", parser(tn::hi::decimal::parse)},
        {"tn_hi", "money", "parser", parser(tn::hi::money::parse)},
        {"tn_hi", "measure", "parser", parser(tn::hi::measure::parse)},
        {"tn_hi", "date", "parser", parser(tn::hi::date::parse)},
        {"tn_hi", "time", "parser", parser(tn::hi::time::parse)},
        {"tn_hi", "whitelist", "parser", parser(tn::hi::whitelist::parse)},
        {"tn_hi", "electronic", "parser", parser(tn::hi::electronic::parse)},
        {"tn_hi", "telephone", "parser", parser(tn::hi::telephone::parse)},
        {"tn_hi", "expression", "chain", [](const std::string& in) { return takeResult(tn_normalize_lang(in.c_str(), "hi")); }},
        {"tn_hi", "sentence", "sentence",
         [](const std::string& in) { return takeResult(tn_normalize_sentence_lang(in.c_str(), "hi")); }},
    });

} // namespace
