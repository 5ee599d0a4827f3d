// A user rule is a spoken-to-written rule: it wins over the French classes for its window and leaves
// the written-to-spoken direction alone.
#include <gtest/gtest.h>

#include "textnorm/TableHarness.hpp"
#include "textnorm.h"

namespace {

using textnorm_tests::takeResult;

struct RuleScope {
    RuleScope(const char* spoken, const char* written) { textnorm_custom_rule_add(spoken, written); }
    ~RuleScope() { textnorm_custom_rules_clear(); }
};

TEST(FrenchUserRules, WinOverTheTimeClassWhenDictating) {
    RuleScope rule("quinze heures trente", "l'heure du th\u00e9");
    EXPECT_EQ(takeResult(itn_normalize_sentence_lang("rendez-vous \u00e0 quinze heures trente", "fr")),
              "rendez-vous \u00e0 l'heure du th\u00e9");
}

TEST(FrenchUserRules, AreIgnoredWhenSpeakingWrittenText) {
    RuleScope rule("14h30", "l'heure du th\u00e9");
    RuleScope words("le", "LE");
    EXPECT_EQ(takeResult(tn_normalize_sentence_lang("le 14 juillet \u00e0 14h30", "fr")),
              "le quatorze juillet \u00e0 quatorze heures trente");
}

} // namespace
