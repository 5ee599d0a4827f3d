// Every French table row, both directions, through the reader, parser, chain or sentence reader it
// names.
#include <charconv>

#include "textnorm/TableHarness.hpp"

#include "itn/classes.hpp"
#include "itn/fr/common.hpp"
#include "lib/chain.hpp"
#include "textnorm.h"
#include "tn/classes.hpp"
#include "tn/fr/numbers.hpp"

namespace {

namespace itn = textnorm::itn;
namespace tn = textnorm::tn;
using textnorm_tests::RowRunner;
using textnorm_tests::TableRunner;
using textnorm_tests::takeResult;

RowRunner parser(std::optional<std::string> (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

std::optional<std::string> number_words(const std::string& in) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
    if (ec != std::errc() || end != in.data() + in.size()) return std::nullopt;
    return tn::fr::number_to_words(value);
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        {"itn_fr", "cardinal", "parser", parser(itn::fr::cardinal::parse)},
        {"itn_fr", "ordinal", "parser", parser(itn::fr::ordinal::parse)},
        {"itn_fr", "ordinal_stem", "reader", [](const std::string& in) { return itn::fr::ordinal::stem_to_words(in); }},
        {"itn_fr", "decimal", "parser", parser(itn::fr::decimal::parse)},
        {"itn_fr", "fraction", "parser", parser(itn::fr::fraction::parse)},
        {"itn_fr", "money", "parser", parser(itn::fr::money::parse)},
        {"itn_fr", "measure", "parser", parser(itn::fr::measure::parse)},
        {"itn_fr", "time", "parser", parser(itn::fr::time::parse)},
        {"itn_fr", "date", "parser", parser(itn::fr::date::parse)},
        {"itn_fr", "telephone", "parser", parser(itn::fr::telephone::parse)},
        {"itn_fr", "electronic", "parser", parser(itn::fr::electronic::parse)},
        {"itn_fr", "address_part", "reader",
         [](const std::string& in) -> std::optional<std::string> { return itn::fr::electronic::words_to_chars(in); }},
        {"itn_fr", "whitelist", "parser", parser(itn::fr::whitelist::parse)},
        {"itn_fr", "spoken_punctuation", "parser", parser(itn::fr::spoken_punctuation::parse)},
        {"itn_fr", "letters", "parser", parser(itn::fr::letters::parse)},
        {"itn_fr", "expression", "chain", [](const std::string& in) { return textnorm::lib::itn_chain_fr(in); }},
        {"itn_fr", "sentence", "sentence",
         [](const std::string& in) { return takeResult(itn_normalize_sentence_lang(in.c_str(), "fr")); }},

        {"tn_fr", "number", "reader", number_words},
        {"tn_fr", "cardinal", "parser", parser(tn::fr::cardinal::parse)},
        {"tn_fr", "ordinal", "parser", parser(tn::fr::ordinal::parse)},
        {"tn_fr", "decimal", "parser", parser(tn::fr::decimal::parse)},
        {"tn_fr", "money", "parser", parser(tn::fr::money::parse)},
        {"tn_fr", "measure", "parser", parser(tn::fr::measure::parse)},
        {"tn_fr", "date", "parser", parser(tn::fr::date::parse)},
        {"tn_fr", "time", "parser", parser(tn::fr::time::parse)},
        {"tn_fr", "electronic", "parser", parser(tn::fr::electronic::parse)},
        {"tn_fr", "telephone", "parser", parser(tn::fr::telephone::parse)},
        {"tn_fr", "whitelist", "parser", parser(tn::fr::whitelist::parse)},
        {"tn_fr", "itn_whitelist", "parser", parser(itn::fr::whitelist::parse)},
        {"tn_fr", "expression", "chain", [](const std::string& in) { return takeResult(tn_normalize_lang(in.c_str(), "fr")); }},
        {"tn_fr", "sentence", "sentence",
         [](const std::string& in) { return takeResult(tn_normalize_sentence_lang(in.c_str(), "fr")); }},
    });

} // namespace
