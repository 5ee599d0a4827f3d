#include <gtest/gtest.h>

#include "Brooksound/TTS/TextFrontEnd/EnglishTextNormalizer.hpp"
#include "TextNormDouble.hpp"

using namespace brooksound;
using ttstest::TextNormDouble;

namespace {

struct Case {
    std::string input, expected;
};

const std::vector<Case>& ruleCases() {
    static const std::vector<Case> cases{
        {"Section (iv) applies", "Section (four) applies"},
        {"Vitamin (V) helps", "Vitamin (V) helps"},
        {"(i) apples (ii) pears (v) plums", "(one) apples (two) pears (five) plums"},
        {"I. Intro\nII. Methods", "one. Intro\ntwo. Methods"},
        {"(x)", "(x)"},
        {"(xxiv) items", "(twenty four) items"},
        {"(iiii)", "(iiii)"},
        {"(vv)", "(vv)"},
        {"(xl)", "(xl)"},
        {"see (iv)b", "see (iv)b"},
        {"a(iv)", "a(iv)"},
        {"Meet at 3:30 PM", "Meet at three thirty p m"},
        {"10:05a.m.", "ten oh five a m"},
        {"12:00pm", "twelve o'clock p m"},
        {"13:30 pm", "13:30 pm"},
        {"the 1990s", "the nineteen nineties"},
        {"the '80s", "the eighties"},
        {"the 1900s", "the nineteen hundreds"},
        {"the 2000s", "the two thousands"},
        {"the 1995s", "the 1995s"},
        {"00s", "00s"},
        {"pi is 3.14", "pi is three point one four"},
        {"1.2.3", "1.2.3"},
        {"21st", "twenty first"},
        {"2nd", "second"},
        {"3rd", "third"},
        {"11th", "eleventh"},
        {"112th", "one hundred twelfth"},
        {"1th", "1th"},
        {"2st", "2st"},
        {"3RD", "3RD"},
        {"agent 007", "agent zero zero seven"},
        {"in 1984", "in nineteen eighty four"},
        {"in 2024", "in twenty twenty four"},
        {"in 2100", "in two thousand one hundred"},
        {"42 cats", "forty two cats"},
        {"99999999999999999999 grains", "99999999999999999999 grains"},
        {"1,234", "1,234"},
        {"no numbers here", "no numbers here"},
    };
    return cases;
}

TEST(EnglishTextNormalizer, RuleChainWhenTheLibraryGivesNothing) {
    TextNormDouble library(TextNormDouble::Answer::null);
    for (const auto& c : ruleCases()) EXPECT_EQ(EnglishTextNormalizer::normalize(c.input), c.expected) << c.input;
    ASSERT_FALSE(library.calls().empty());
    EXPECT_EQ(library.calls()[0].second, "en");
}

TEST(EnglishTextNormalizer, RuleChainWhenTheLibraryGivesTheSameText) {
    TextNormDouble library(TextNormDouble::Answer::sameText);
    for (const auto& c : ruleCases()) EXPECT_EQ(EnglishTextNormalizer::normalize(c.input), c.expected) << c.input;
    EXPECT_EQ(library.outstanding(), 0);
}

TEST(EnglishTextNormalizer, AChangedLibraryAnswerIsFinal) {
    TextNormDouble library(TextNormDouble::Answer::fixedText, "in 1984 still digits");
    EXPECT_EQ(EnglishTextNormalizer::normalize("in 1984"), "in 1984 still digits");
    // The roman numerals are converted before the library sees the text.
    EXPECT_EQ(EnglishTextNormalizer::normalize("Section (iv) applies"), "in 1984 still digits");
    ASSERT_EQ(library.calls().size(), 2u);
    EXPECT_EQ(library.calls()[1].first, "Section (four) applies");
    EXPECT_EQ(library.outstanding(), 0);
}

TEST(EnglishTextNormalizer, ACanonicallyEquivalentAnswerCountsAsUnchanged) {
    // The library answers the decomposed form of the input: the rule chain still runs.
    TextNormDouble library(TextNormDouble::Answer::fixedText, "cafe\u0301 at 3:30 PM");
    EXPECT_EQ(EnglishTextNormalizer::normalize("caf\u00E9 at 3:30 PM"), "caf\u00E9 at three thirty p m");
}

TEST(EnglishTextNormalizer, MalformedBytesAroundNumbersStayAsTheyAre) {
    TextNormDouble library(TextNormDouble::Answer::null);
    EXPECT_EQ(EnglishTextNormalizer::normalize("caf\xC3 42 \xFF(iv)"), "caf\xC3 forty two \xFF(four)");
}

TEST(EnglishTextNormalizer, LetterNameOverrides) {
    EXPECT_EQ(EnglishTextNormalizer::letterNameOverrides(), (std::set<std::string>{"AI", "US"}));
}

} // namespace
