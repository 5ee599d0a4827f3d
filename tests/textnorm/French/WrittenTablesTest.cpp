// Every French written-to-spoken table row through the verbalizer, parser, chain or sentence reader
// it names.
#include <charconv>

#include "textnorm/TableHarness.hpp"

#include "itn/classes.hpp"
#include "textnorm.h"
#include "tn/classes.hpp"
#include "tn/fr/numbers.hpp"

namespace {

using namespace textnorm::tn;
using textnorm_tests::RowRunner;
using textnorm_tests::takeResult;

RowRunner parser(Answer (*parse)(std::string_view)) {
    return [parse](const std::string& in) { return parse(in); };
}

textnorm_tests::TableRunner tn_fr(const char* cls, const char* level, RowRunner run) {
    return {"tn_fr", cls, level, std::move(run)};
}

std::optional<std::string> number_words(const std::string& in) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
    if (ec != std::errc() || end != in.data() + in.size()) return std::nullopt;
    return fr::number_to_words(value);
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        tn_fr("number", "reader", number_words),
        tn_fr("cardinal", "parser", parser(fr::cardinal::parse)),
        tn_fr("ordinal", "parser", parser(fr::ordinal::parse)),
        tn_fr("decimal", "parser", parser(fr::decimal::parse)),
        tn_fr("money", "parser", parser(fr::money::parse)),
        tn_fr("measure", "parser", parser(fr::measure::parse)),
        tn_fr("date", "parser", parser(fr::date::parse)),
        tn_fr("time", "parser", parser(fr::time::parse)),
        tn_fr("electronic", "parser", parser(fr::electronic::parse)),
        tn_fr("telephone", "parser", parser(fr::telephone::parse)),
        tn_fr("whitelist", "parser", parser(fr::whitelist::parse)),
        tn_fr("itn_whitelist", "parser", parser(textnorm::itn::fr::whitelist::parse)),
        tn_fr("expression", "chain", [](const std::string& in) { return takeResult(tn_normalize_lang(in.c_str(), "fr")); }),
        tn_fr("sentence", "sentence",
              [](const std::string& in) { return takeResult(tn_normalize_sentence_lang(in.c_str(), "fr")); }),
    });

} // namespace
