// What the English sentence reader decides beyond a single class: window sizes, user rules.
#include <gtest/gtest.h>

#include "lib/chain.hpp"
#include "textnorm/TableHarness.hpp"
#include "textnorm.h"

namespace {

using namespace textnorm::lib;

std::string take(char* result) { return textnorm_tests::takeResult(result).value_or("<null>"); }

class EnglishSentenceTest : public testing::Test {
protected:
    void SetUp() override { textnorm_custom_rules_clear(); }
    void TearDown() override { textnorm_custom_rules_clear(); }
};

TEST_F(EnglishSentenceTest, CardinalsReadWindowsOfAtMostFourWords) {
    const Chain& chain = itn_en_sentence_chain(false, false);
    EXPECT_FALSE(run(chain, Window{"one two three four five", 5}).has_value());
    const auto four = run(chain, Window{"one two three four", 4});
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(four->text, "1234");
    EXPECT_EQ(four->cls, ClassId::cardinal);
    // The early-cardinal chain reads any window.
    const auto early = run(itn_en_sentence_chain(true, false), Window{"one two three four five", 5});
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->text, "12345");
}

TEST_F(EnglishSentenceTest, AUserRuleWinsOverMoneyAndCardinalForItsWindow) {
    EXPECT_EQ(take(itn_normalize_sentence("i paid twenty five")), "i paid 25");
    EXPECT_EQ(take(itn_normalize_sentence("i paid twenty five dollars")), "i paid $25");
    textnorm_custom_rule_add("twenty five", "twenty-five");
    textnorm_custom_rule_add("Twenty Five Dollars", "25 bucks");
    EXPECT_EQ(take(itn_normalize_sentence("i paid twenty five")), "i paid twenty-five");
    EXPECT_EQ(take(itn_normalize_sentence("i paid twenty five dollars")), "i paid 25 bucks");
    EXPECT_EQ(take(itn_normalize("twenty five")), "twenty-five");
    textnorm_custom_rules_clear();
    EXPECT_EQ(take(itn_normalize("twenty five")), "25");
}

TEST_F(EnglishSentenceTest, LoneSecondOptionKeepsTheWordInSentences) {
    EXPECT_EQ(take(itn_normalize_sentence_with_options("wait a second", false, 0, true)), "wait a second");
    EXPECT_EQ(take(itn_normalize_sentence_with_options("wait a second", false, 0, false)), "wait a 2nd");
    EXPECT_EQ(take(itn_normalize_sentence_with_options("the twenty second", false, 0, true)), "the 22nd");
}

} // namespace
