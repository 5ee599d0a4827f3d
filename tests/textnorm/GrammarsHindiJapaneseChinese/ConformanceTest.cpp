// Every input of the Hindi, Japanese and Chinese written-to-spoken tables through the procedural
// chain and through the grammar path (see check_table).
#include <gtest/gtest.h>

#include "textnorm/GrammarSets.hpp"

namespace textnorm_tests::grammar_sets {
namespace {

class GrammarsConformance : public ::testing::TestWithParam<const char*> {};

TEST_P(GrammarsConformance, EveryTableInputMatchesTheProceduralClasses) {
    const auto result = check_table(GetParam());
    ASSERT_GT(result.rows, 130u);
    EXPECT_EQ(result.failed, 0) << result.failed << " of " << result.compared << " inputs differ:\n" << result.mismatches;
    EXPECT_GT(result.compared, 70);
}

INSTANTIATE_TEST_SUITE_P(Languages, GrammarsConformance, ::testing::Values("hi", "ja", "zh"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace textnorm_tests::grammar_sets
