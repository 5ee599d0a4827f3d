// Every French table row through the parser, chain or sentence reader it names.
#include "textnorm/TableHarness.hpp"

#include "itn/classes.hpp"
#include "itn/fr/common.hpp"
#include "lib/chain.hpp"
#include "textnorm.h"

namespace {

using namespace textnorm::itn;
using textnorm_tests::RowRunner;
using textnorm_tests::takeResult;

RowRunner parser(Answer (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

textnorm_tests::TableRunner itn_fr(const char* cls, const char* level, RowRunner run) {
    return {"itn_fr", cls, level, std::move(run)};
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        itn_fr("cardinal", "parser", parser(fr::cardinal::parse)),
        itn_fr("ordinal", "parser", parser(fr::ordinal::parse)),
        itn_fr("ordinal_stem", "reader", [](const std::string& in) { return fr::ordinal::stem_to_words(in); }),
        itn_fr("decimal", "parser", parser(fr::decimal::parse)),
        itn_fr("fraction", "parser", parser(fr::fraction::parse)),
        itn_fr("money", "parser", parser(fr::money::parse)),
        itn_fr("measure", "parser", parser(fr::measure::parse)),
        itn_fr("time", "parser", parser(fr::time::parse)),
        itn_fr("date", "parser", parser(fr::date::parse)),
        itn_fr("telephone", "parser", parser(fr::telephone::parse)),
        itn_fr("electronic", "parser", parser(fr::electronic::parse)),
        itn_fr("address_part", "reader",
               [](const std::string& in) -> Answer { return fr::electronic::words_to_chars(in); }),
        itn_fr("whitelist", "parser", parser(fr::whitelist::parse)),
        itn_fr("spoken_punctuation", "parser", parser(fr::spoken_punctuation::parse)),
        itn_fr("letters", "parser", parser(fr::letters::parse)),
        itn_fr("expression", "chain", [](const std::string& in) { return textnorm::lib::itn_chain_fr(in); }),
        itn_fr("sentence", "sentence",
               [](const std::string& in) { return takeResult(itn_normalize_sentence_lang(in.c_str(), "fr")); }),
    });

} // namespace
