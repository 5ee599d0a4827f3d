// A user rule is a spoken-to-written rule: it wins over the French classes for its window and leaves
// the written-to-spoken direction alone.
#include <gtest/gtest.h>

#include "textnorm/TableHarness.hpp"
#include "textnorm.h"

namespace {

struct RuleScope {
    RuleScope(const char* spoken, const char* written) { textnorm_custom_rule_add(spoken, written); }
    ~RuleScope() { textnorm_custom_rules_clear(); }
};

TEST(FrenchUserRules, WinOnTheSpokenSideOnly) {
    RuleScope rule("quinze heures", "l'heure du th\u00e9");
    EXPECT_EQ(textnorm_tests::takeResult(itn_normalize_sentence_lang("on se voit \u00e0 quinze heures", "fr")),
              "on se voit \u00e0 l'heure du th\u00e9");
    const auto spoken = textnorm_tests::takeResult(tn_normalize_sentence_lang("quinze heures", "fr"));
    EXPECT_EQ(spoken, "quinze heures");
}

} // namespace
