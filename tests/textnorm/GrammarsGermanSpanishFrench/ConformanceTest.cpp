// Every input of a language's written-to-spoken table through the procedural chain and through the
// grammar path: where a class the grammar set carries answers, both give the same text; an input
// no class reads is read as a sentence, with only the carried classes, by the procedural reader
// (a row that records a mended reading is left out there when the sentence reader's windows bring
// that old reading back).
#include <gtest/gtest.h>

#include <sstream>

#include "Grammars.hpp"
#include "textnorm/TableHarness.hpp"

namespace textnorm_tests::de_es_fr_grammars {
namespace {

bool brings_back_unmended(const TableRow& row, const std::string& sentence) {
    static const std::string mark = "unmended reading ";
    if (row.note.rfind(mark, 0) != 0) return false;
    const std::string old = row.note.substr(mark.size(), row.note.find(':') - mark.size());
    return sentence.find(old) != std::string::npos;
}

class GrammarsConformance : public ::testing::TestWithParam<const char*> {};

TEST_P(GrammarsConformance, EveryTableInputMatchesTheProceduralClasses) {
    const std::string lang = GetParam();
    std::string path = TEXTNORM_TABLES_DIR;
    path.append("/tn_").append(lang).append(".tsv");
    const auto rows = readTable(path);
    ASSERT_GT(rows.size(), 150u);
    std::ostringstream mismatches;
    int compared = 0, failed = 0;
    for (const auto& row : rows) {
        const auto answer = procedural(lang, row.input);
        std::string expected;
        if (!answer) {
            const auto sentence = carried_sentence(lang, row.input);
            if (!sentence || brings_back_unmended(row, *sentence)) continue;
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
