// What the German and Spanish sentence readers decide beyond a single class: user rules.
#include <gtest/gtest.h>

#include "textnorm/TableHarness.hpp"
#include "textnorm.h"

namespace {

std::string take(char* result) { return textnorm_tests::takeResult(result).value_or("<null>"); }

class GermanSpanishSentenceTest : public testing::Test {
protected:
    void SetUp() override { textnorm_custom_rules_clear(); }
    void TearDown() override { textnorm_custom_rules_clear(); }
};

TEST_F(GermanSpanishSentenceTest, AUserRuleWinsOverGermanMoneyOnlyThroughItsLanguage) {
    EXPECT_EQ(take(itn_normalize_sentence_lang("ich zahle zwei euro", "de")), "ich zahle €2");
    textnorm_custom_rule_add("zwei euro", "zwei Euronen");
    EXPECT_EQ(take(itn_normalize_sentence_lang("ich zahle zwei euro", "de")), "ich zahle zwei Euronen");
    // The "hi" code reads its own passes: the rule does not reach it.
    EXPECT_EQ(take(itn_normalize_sentence_lang("ich zahle zwei euro", "hi")), "ich zahle zwei euro");
    textnorm_custom_rules_clear();
    EXPECT_EQ(take(itn_normalize_sentence_lang("ich zahle zwei euro", "de")), "ich zahle €2");
}

} // namespace
