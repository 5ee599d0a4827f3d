// Sentences through the whole grammar path: classes inside runs of Japanese and Chinese characters,
// Devanagari words beside amounts, and which languages carry a postprocess grammar.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fst/embedded.hpp"
#include "fst/loader.hpp"
#include "fst/mod.hpp"
#include "textnorm/GrammarSets.hpp"

namespace textnorm_tests::grammar_sets {
namespace {

TEST(GrammarsSentences, ClassesBetweenCharactersAreJoinedWithNothingBetween) {
    expect_sentences({
        {"ja", "\u4f1a\u8b70\u306f2024\u5e741\u67085\u65e5\u306e12:30\u304b\u3089",
         "\u4f1a\u8b70\u306fni sen ni juu yon nen ichi gatsu itsuka\u306ejuu ni ji san juppun\u304b\u3089"},
        {"ja", "\u7b2c3\u306e\u4f1a\u8b70\u306f8\u664230\u5206\u3002", "dai san\u306e\u4f1a\u8b70\u306fhachi ji san juppun\u3002"},
        {"ja", "\u3053\u308c\u306f3.14\u3068-42\u3067\u3059", "\u3053\u308c\u306fsan ten ichi yon\u3068mainasu yon juu ni\u3067\u3059"},
        // White space between words stays; words without a class stay as written.
        {"ja", "Dr. Smith \u306f 3\u6642\u306b", "Dr. Smith \u306f san ji\u306b"},
        {"zh", "\u4eca\u5929\uff0c\u00a512.34\u3002", "\u4eca\u5929\uff0cshi er yuan san jiao si fen\u3002"},
        {"zh", "\u300c2024\u5e741\u67085\u65e5\u300d\u548c\u300c50%\u300d",
         "\u300cer ling er si nian yi yue wu ri\u300d\u548c\u300cbai fen zhi wu shi\u300d"},
        {"zh", "(3\u70b930\u5206) 5 km", "(san dian san shi fen) wu gongli"},
        // A Han character next to a number is a counter or unit it belongs to: the run stays whole.
        {"ja", "\u4eca\u5e745\u6708", "\u4eca\u5e745\u6708"},
        {"ja", "\u7d041000\u5186", "\u7d041000\u5186"},
        {"zh", "\u7b2c3\u56de", "\u7b2c3\u56de"},
        {"zh", "3\u70b9\u534a", "3\u70b9\u534a"},
        {"zh", "12a", "12a"},
    });
}

TEST(GrammarsSentences, HindiKeepsDevanagariWordsBesideAmounts) {
    expect_sentences({
        {"hi", "\u092e\u0948\u0902\u0928\u0947 \u20b9500 \u0926\u093f\u090f \u0914\u0930 5 km \u091a\u0932\u093e\u0964",
         "\u092e\u0948\u0902\u0928\u0947 paanch sau rupaye \u0926\u093f\u090f \u0914\u0930 paanch kilometre \u091a\u0932\u093e\u0964"},
        {"hi", "\u0915\u0940\u092e\u0924 Rs 1,00,000, \u0938\u092e\u092f 10:30.",
         "\u0915\u0940\u092e\u0924 ek lakh rupaye, \u0938\u092e\u092f das baj kar tees minat."},
        {"hi", "meeting 5 March 2024 ko 21st floor par (+91 98765 43210 pe)!",
         "meeting paanch march do hazaar chaubees ko ikkeesvaan floor par (plus nau ek, nau aath saat chhah paanch, chaar teen do ek shunya pe)!"},
    });
}

// Long texts are read sentence by sentence; marks that end no sentence ("Rs. 500", "3. Mai",
// "p.m. EST") keep their classes whole, and a long text reads as its sentences do one by one.
TEST(GrammarsSentences, LongTextsReadAsTheirSentences) {
    expect_sentences({
        {"hi", "Yeh theek hai. Rs. 500 do. Phir 123-4567 pe call karo! ok",
         "Yeh theek hai. paanch sau rupaye do. Phir ek do teen, chaar paanch chhah saat pe call karo! ok"},
        {"de", "Er kam. Am 3. Mai 2024 ging er.", "Er kam. Am dritter mai zweitausendvierundzwanzig ging er."},
    });
    const std::string at_nine = grammar_path("at 9 p.m. EST", "en").value_or("");
    EXPECT_EQ(grammar_path("It was fine. We met at 9 p.m. EST", "en"), "It was fine. We met " + at_nine);
    std::string text, one_by_one;
    for (int i = 0; i < 200; ++i) {
        const std::string sentence = "Rs. " + std::to_string(i * 37) + " diye aur 5 km chale, " + std::to_string(i) + " baje.";
        text += (i ? " " : "") + sentence;
        one_by_one += (i ? " " : "") + grammar_path(sentence, "hi").value_or("");
    }
    EXPECT_EQ(grammar_path(text, "hi"), one_by_one);
}

TEST(GrammarsSentences, OnlyEnglishAndHindiCarryAPostprocessGrammar) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < textnorm::fst::embedded_grammar_count; ++i) names.insert(textnorm::fst::embedded_grammars[i].name);
    for (const char* lang : {"hi", "ja", "zh"}) {
        EXPECT_TRUE(names.count(std::string(lang) + "_classify.fst")) << lang;
        EXPECT_TRUE(names.count(std::string(lang) + "_verbalize.fst")) << lang;
    }
    EXPECT_TRUE(names.count("hi_postprocess.fst"));
    EXPECT_FALSE(names.count("ja_postprocess.fst"));
    EXPECT_FALSE(names.count("zh_postprocess.fst"));
}

TEST(GrammarsLoadingDeathTest, FirstCallLoadsOnlyThatLanguagesGrammars) {
    expect_first_call_loads(textnorm::fst::normalize_hi, 3);
    expect_first_call_loads(textnorm::fst::normalize_ja, 2);
    expect_first_call_loads(textnorm::fst::normalize_zh, 2);
}

} // namespace
} // namespace textnorm_tests::grammar_sets
