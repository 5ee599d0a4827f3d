// Every input of a language's written-to-spoken table through the procedural chain and through the
// grammar path: where a class the grammar set carries answers, both give the same text; an input
// no class reads is read as a sentence, with only the carried classes, by the procedural reader.
#include <gtest/gtest.h>

#include <sstream>

#include "Grammars.hpp"
#include "textnorm/TableHarness.hpp"

namespace textnorm_tests::de_es_fr_grammars {
namespace {

class GrammarsConformance : public ::testing::TestWithParam<const char*> {};

TEST_P(GrammarsConformance, EveryTableInputMatchesTheProceduralClasses) {
    const std::string lang = GetParam();
    const auto rows = readTable(std::string(TEXTNORM_TABLES_DIR) + "/tn_" + lang + ".tsv");
    ASSERT_GT(rows.size(), 150u);
    std::ostringstream mismatches;
    int compared = 0, failed = 0;
    for (const auto& row : rows) {
        const auto answer = procedural(lang, row.input);
        std::string expected;
        if (!answer) {
            const auto sentence = carried_sentence(lang, row.input);
            if (!sentence) continue;
            expected = *sentence;
        } else if (carried(lang, answer->cls)) {
            expected = answer->text;
        } else {
            continue;
        }
        ++compared;
        const auto got = grammar_path(row.input, lang);
        if (got && collapse(*got) == collapse(expected)) continue;
        ++failed;
        mismatches << "line " << row.line << " [" << (answer ? textnorm::lib::class_name(answer->cls) : "unchanged")
                   << "] \"" << row.input << "\"\n  expected: \"" << collapse(expected) << "\"\n  grammar:  \""
                   << (got ? *got : "<null>") << "\"\n  tags:     " << classify(lang, row.input).value_or("<none>") << "\n";
    }
    EXPECT_EQ(failed, 0) << failed << " of " << compared << " inputs differ:\n" << mismatches.str();
    EXPECT_GT(compared, 100);
}

INSTANTIATE_TEST_SUITE_P(Languages, GrammarsConformance, ::testing::Values("de", "es", "fr"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace textnorm_tests::de_es_fr_grammars
