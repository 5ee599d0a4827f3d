// Every input of the English written-to-spoken table through the procedural span chain and through
// the grammar path: where one of the grammar set's classes answers, both give the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>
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
    case ClassId::electronic:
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

// What the grammar path must give for an input the chain leaves as it is: read as a sentence, the
// longest run of up to four words that one of the carried classes answers is said, other words stay.
// None when a run is answered by a class the grammars do not carry: such inputs are skipped too.
std::optional<std::string> unchanged_expectation(std::string_view input) {
    std::vector<std::pair<std::size_t, std::size_t>> words; // begin, end
    for (std::size_t i = 0; i < input.size();) {
        while (i < input.size() && std::isspace(static_cast<unsigned char>(input[i]))) ++i;
        const std::size_t begin = i;
        while (i < input.size() && !std::isspace(static_cast<unsigned char>(input[i]))) ++i;
        if (i > begin) words.emplace_back(begin, i);
    }
    if (words.size() <= 1) return std::string(input);
    std::string out;
    for (std::size_t i = 0; i < words.size();) {
        std::size_t taken = 0;
        std::string said;
        for (std::size_t n = std::min<std::size_t>(4, words.size() - i); n >= 1 && taken == 0; --n) {
            const auto span = input.substr(words[i].first, words[i + n - 1].second - words[i].first);
            const auto answer = procedural(span);
            if (answer && !carried(answer->cls)) return std::nullopt;
            if (answer) {
                said = answer->text;
                taken = n;
            } else if (n == 1) {
                said = std::string(span);
                taken = 1;
            }
        }
        out += (out.empty() ? "" : " ") + said;
        i += taken;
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
        if (!answer) {
            const auto sentence = unchanged_expectation(row.input);
            if (!sentence) continue;
            expected = *sentence;
        } else if (carried(answer->cls)) {
            expected = answer->text;
        } else {
            continue;
        }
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
