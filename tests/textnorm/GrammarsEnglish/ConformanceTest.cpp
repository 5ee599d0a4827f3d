// Every input of the English written-to-spoken table through the procedural span chain and through
// the grammar path: where one of the grammar set's classes answers, both give the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "Grammars.hpp"
#include "lib/text.hpp"
#include "textnorm/TableHarness.hpp"

namespace textnorm_tests::en_grammars {
namespace {

using textnorm::lib::ClassId;

// The classes the grammar set carries; the chain's scaled-number class is the grammars' decimal.
bool carried(ClassId cls) {
    switch (cls) {
    case ClassId::cardinal:
    case ClassId::date:
    case ClassId::decimal:
    case ClassId::scaled_number:
    case ClassId::fraction:
    case ClassId::measure:
    case ClassId::money:
    case ClassId::ordinal:
    case ClassId::telephone:
    case ClassId::time: return true;
    default: return false;
    }
}

// What the grammar path must give for an input the chain leaves as it is: a single word stays; the
// words of a longer text are read one by one, as in a sentence.
std::string unchanged_expectation(std::string_view input) {
    std::string out;
    for (const auto word : textnorm::split_white_space(input)) {
        if (!out.empty()) out += ' ';
        const auto answer = procedural(word);
        out += answer && carried(answer->cls) && textnorm::split_white_space(input).size() > 1 ? answer->text
                                                                                               : std::string(word);
    }
    return out;
}

TEST(GrammarsEnglishConformance, EveryTableInputMatchesTheProceduralClasses) {
    const auto rows = readTable(std::string(TEXTNORM_TABLES_DIR) + "/tn_en.tsv");
    ASSERT_GT(rows.size(), 400u);
    std::ostringstream mismatches;
    int compared = 0, failed = 0;
    for (const auto& row : rows) {
        const auto answer = procedural(row.input);
        std::string expected;
        if (!answer) expected = unchanged_expectation(row.input);
        else if (carried(answer->cls)) expected = answer->text;
        else continue;
        ++compared;
        const auto got = grammar_path(row.input);
        if (got && collapse(*got) == collapse(expected)) continue;
        ++failed;
        mismatches << "line " << row.line << " [" << (answer ? textnorm::lib::class_name(answer->cls) : "unchanged")
                   << "] \"" << row.input << "\"\n  expected: \"" << collapse(expected) << "\"\n  grammar:  \""
                   << (got ? *got : "<null>") << "\"\n  tags:     " << classify(row.input).value_or("<none>") << "\n";
    }
    EXPECT_EQ(failed, 0) << failed << " of " << compared << " inputs differ:\n" << mismatches.str();
    EXPECT_GT(compared, 300);
}

} // namespace
} // namespace textnorm_tests::en_grammars
