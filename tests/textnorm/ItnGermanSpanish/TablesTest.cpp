// Every German and Spanish table row through the parser, chain or sentence reader it names.
#include "textnorm/TableHarness.hpp"

#include "itn/classes.hpp"
#include "itn/de/common.hpp"
#include "itn/es/common.hpp"
#include "lib/chain.hpp"
#include "textnorm.h"

namespace {

using namespace textnorm::itn;
using textnorm_tests::RowRunner;
using textnorm_tests::TableRunner;
using textnorm_tests::takeResult;

RowRunner parser(Answer (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

RowRunner sentence(const char* lang) {
    return [lang](const std::string& in) { return takeResult(itn_normalize_sentence_lang(in.c_str(), lang)); };
}

TableRunner de_row(const char* cls, const char* level, RowRunner run) { return {"itn_de", cls, level, std::move(run)}; }
TableRunner es_row(const char* cls, const char* level, RowRunner run) { return {"itn_es", cls, level, std::move(run)}; }

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        de_row("cardinal", "reader",
               [](const std::string& in) -> std::optional<std::string> {
                   const auto value = de::cardinal::words_to_number(in);
                   if (!value) return std::nullopt;
                   return textnorm::to_decimal(*value);
               }),
        de_row("compounds", "reader", [](const std::string& in) { return de::cardinal::split_compounds(in); }),
        de_row("cardinal", "parser", parser(de::cardinal::parse)),
        de_row("whitelist", "parser", parser(de::whitelist::parse)),
        de_row("spoken_punctuation", "parser", parser(de::spoken_punctuation::parse)),
        de_row("telephone", "parser", parser(de::telephone::parse)),
        de_row("electronic", "parser", parser(de::electronic::parse)),
        de_row("ordinal", "parser", parser(de::ordinal::parse)),
        de_row("fraction", "parser", parser(de::fraction::parse)),
        de_row("decimal", "parser", parser(de::decimal::parse)),
        de_row("money", "parser", parser(de::money::parse)),
        de_row("measure", "parser", parser(de::measure::parse)),
        de_row("date", "parser", parser(de::date::parse)),
        de_row("time", "parser", parser(de::time::parse)),
        de_row("expression", "chain", [](const std::string& in) { return textnorm::lib::itn_chain_de(in); }),
        de_row("sentence", "sentence", sentence("de")),
        es_row("cardinal", "reader",
               [](const std::string& in) -> std::optional<std::string> { return es::read(in); }),
        es_row("cardinal", "parser", parser(es::cardinal::parse)),
        es_row("ordinal", "parser", parser(es::ordinal::parse)),
        es_row("decimal", "parser", parser(es::decimal::parse)),
        es_row("fraction", "parser", parser(es::fraction::parse)),
        es_row("money", "parser", parser(es::money::parse)),
        es_row("measure", "parser", parser(es::measure::parse)),
        es_row("date", "parser", parser(es::date::parse)),
        es_row("time", "parser", parser(es::time::parse)),
        es_row("telephone", "parser", parser(es::telephone::parse)),
        es_row("whitelist", "parser", parser(es::whitelist::parse)),
        es_row("spoken_punctuation", "parser", parser(es::spoken_punctuation::parse)),
        es_row("electronic", "parser", parser(es::electronic::parse)),
        es_row("expression", "chain", [](const std::string& in) { return textnorm::lib::itn_chain_es(in); }),
        es_row("sentence", "sentence", sentence("es")),
    });

} // namespace
