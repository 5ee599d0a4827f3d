// Every English table row through the parser, chain or sentence reader it names.
#include "textnorm/TableHarness.hpp"

#include "itn/classes.hpp"
#include "itn/en/cardinal_reader.hpp"
#include "itn/en/common.hpp"
#include "textnorm.h"

namespace {

using namespace textnorm::itn;
using textnorm_tests::RowRunner;

using textnorm_tests::takeResult;

RowRunner parser(Answer (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

textnorm_tests::TableRunner en(const char* cls, const char* level, RowRunner run) {
    return {"itn_en", cls, level, std::move(run)};
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        en("cardinal", "parser",
           [](const std::string& in) { return en::cardinal::parse(in, en::cardinal::words_to_number); }),
        en("early_cardinal", "parser",
           [](const std::string& in) { return en::cardinal::parse(in, en::cardinal::grouped_words_to_number); }),
        en("ordinal", "parser", parser(en::ordinal::parse)),
        en("decimal", "parser", parser(en::decimal::parse)),
        en("money", "parser", parser(en::money::parse)),
        en("telephone", "parser", parser(en::telephone::parse)),
        en("alphanumeric_code", "parser",
           [](const std::string& in) { return en::telephone::read_alphanumeric_code(in); }),
        en("fraction", "parser", parser(en::fraction::parse)),
        en("whitelist", "parser", parser(en::whitelist::parse)),
        en("spoken_punctuation", "parser", parser(en::spoken_punctuation::parse)),
        en("word", "parser", parser(en::word::parse)),
        en("date", "parser", parser(en::date::parse)),
        en("time", "parser", parser(en::time::parse)),
        en("measure", "parser", parser(en::measure::parse)),
        en("electronic", "parser", parser(en::electronic::parse)),
        en("expression", "chain", [](const std::string& in) { return takeResult(itn_normalize(in.c_str())); }),
        en("early_cardinal", "chain",
           [](const std::string& in) { return takeResult(itn_normalize_with_options(in.c_str(), true, false)); }),
        en("skip_lone_second", "chain",
           [](const std::string& in) { return takeResult(itn_normalize_with_options(in.c_str(), false, true)); }),
        en("sentence", "sentence", [](const std::string& in) { return takeResult(itn_normalize_sentence(in.c_str())); }),
        en("library_sentence", "sentence",
           [](const std::string& in) { return takeResult(itn_normalize_sentence(in.c_str())); }),
    });

} // namespace
