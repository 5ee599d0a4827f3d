// Hindi dictation runs whole-text passes only: a user rule does not reach it.
#include <gtest/gtest.h>

#include "textnorm/TableHarness.hpp"
#include "textnorm.h"

namespace {

using textnorm_tests::takeResult;

TEST(HindiUserRules, HaveNoEffectWhenDictating) {
    textnorm_custom_rule_add("दो सौ", "बहुत");
    const auto got = takeResult(itn_normalize_sentence_lang("दो सौ किताबें", "hi"));
    textnorm_custom_rules_clear();
    EXPECT_EQ(got, "२०० किताबें");
}

} // namespace
