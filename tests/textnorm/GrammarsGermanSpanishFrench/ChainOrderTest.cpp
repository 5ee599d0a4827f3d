// Spans that several classes read go to the class the procedural chain tries first: on the grammar
// path that is decided by cost alone.
#include <gtest/gtest.h>

#include "textnorm/GrammarSets.hpp"

namespace textnorm_tests::grammar_sets {
namespace {

struct Case {
    const char* lang;
    const char* input;
    const char* cls;
};

TEST(GrammarsChainOrder, TheEarlierClassWinsByCost) {
    const Case cases[] = {
        {"de", "24.12.2024", "date"},   // before telephone and cardinal
        {"de", "1.234.567", "telephone"}, // before cardinal
        {"de", "1.000 \u20ac", "money"}, // before cardinal and a name
        {"es", "1.000", "decimal"},     // before cardinal
        {"es", "12.345", "decimal"},
        {"fr", "1.234", "decimal"},     // before cardinal
        {"fr", "1 234", "cardinal"},    // one number, not two
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " \"" + c.input + "\"");
        const auto answer = procedural(c.lang, c.input);
        ASSERT_TRUE(answer);
        EXPECT_STREQ(textnorm::lib::class_name(answer->cls), c.cls);
        const auto tags = classify(c.lang, c.input);
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->rfind("tokens { " + std::string(c.cls) + " {", 0), 0u) << *tags;
        EXPECT_EQ(tags->find("tokens {", 1), std::string::npos) << "one token only: " << *tags;
        EXPECT_EQ(grammar_path(c.input, c.lang), answer->text);
    }
}

} // namespace
} // namespace textnorm_tests::grammar_sets
