// The helpers every English parser runs on each sentence window: they read only part of a window, or
// borrow it, so the cases are the ones where a short cut could read it differently.
#include <gtest/gtest.h>

#include "itn/en/common.hpp"

namespace {

using namespace textnorm::itn::en;

TEST(EnglishSharedHelpersTest, FillerAtEitherEdge) {
    struct Case {
        const char* lowered;
        bool loose;
    };
    for (const auto& c : std::vector<Case>{
             {"", false},
             {" \t ", false},
             {"and", true},
             {"a", true},
             {"five and", true},
             {"and five", true},
             {"five a", true},
             {"a five", true},
             {"a hundred", false},
             {"a hundred and", true},
             {"five and six", false},
             {"  five\t\tand  ", true},
             // Non-ASCII white space or words at the end: read from the start instead.
             {"five\u00A0and", true},
             {"five and\u3000", true},
             {"five \u00E9and", false},
             {"and \u00E9", true},
             {"five \u03C3and", false},
             {"a\u2003hundred", false},
             {"five\u2003a", true},
         })
        EXPECT_EQ(loose_filler_at_edge(c.lowered), c.loose) << '"' << c.lowered << '"';
}

TEST(EnglishSharedHelpersTest, NextWordStopsAtUnicodeWhiteSpace) {
    const std::string_view text = "\u00A0one\u3000two  three";
    std::size_t i = 0;
    EXPECT_EQ(next_word(text, i), "one");
    EXPECT_EQ(next_word(text, i), "two");
    EXPECT_EQ(next_word(text, i), "three");
    EXPECT_EQ(next_word(text, i), "");
    EXPECT_EQ(i, text.size());
}

TEST(EnglishSharedHelpersTest, KeywordsIgnoreAsciiCaseOnly) {
    const AsciiKeywords keywords{"dollar", "w w w"};
    EXPECT_TRUE(keywords.found_in("five DOLLARS"));
    EXPECT_TRUE(keywords.found_in("W w W dot"));
    EXPECT_TRUE(keywords.found_in("dollar"));
    EXPECT_FALSE(keywords.found_in("dolla"));
    EXPECT_FALSE(keywords.found_in("w w"));
    EXPECT_FALSE(keywords.found_in(""));
    EXPECT_FALSE(keywords.found_in("do\u0131lar"));
}

TEST(EnglishSharedHelpersTest, LoweredBorrowsOnlyTextWithNothingToLowerCase) {
    const std::string plain = "five dollars";
    const Lowered borrowed(plain);
    EXPECT_EQ(borrowed.view().data(), plain.data());

    for (const std::string typed : {"Five Dollars", "caf\u00C9", "\u0130x"}) {
        const Lowered copied(typed);
        EXPECT_NE(copied.view().data(), typed.data()) << typed;
        EXPECT_EQ(copied.view(), textnorm::lower(typed)) << typed;
    }
}

} // namespace
