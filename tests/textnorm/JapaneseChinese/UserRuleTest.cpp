// Japanese and Chinese text is read by whole-text passes, not by windows, so a user rule has no
// window to win: the passes' result stands.
#include <gtest/gtest.h>

#include "textnorm/TableHarness.hpp"
#include "textnorm.h"

namespace {

using textnorm_tests::takeResult;

struct RuleScope {
    RuleScope(const char* spoken, const char* written) { textnorm_custom_rule_add(spoken, written); }
    ~RuleScope() { textnorm_custom_rules_clear(); }
};

TEST(JapaneseChineseUserRules, HaveNoEffectOnThePasses) {
    RuleScope chinese("三点十分", "茶歇");
    RuleScope japanese("三月五日", "ひなまつり");
    EXPECT_EQ(takeResult(itn_normalize_sentence_lang("三点十分", "zh")), "03:10");
    EXPECT_EQ(takeResult(itn_normalize_sentence_lang("三月五日", "ja")), "3月5日");
}

} // namespace
