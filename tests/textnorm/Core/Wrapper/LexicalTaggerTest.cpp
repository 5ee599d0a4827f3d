#include <gtest/gtest.h>

#include "Platform/Text/LexicalTagger.hpp"

using quill::LexicalClass;
using quill::LexicalTagger;

namespace {

std::optional<LexicalClass> classOf(const std::string& text, const std::string& word, std::size_t nth = 0) {
    std::size_t at = text.find(word);
    for (std::size_t k = 0; k < nth; ++k) at = text.find(word, at + 1);
    return LexicalTagger(text).lexicalClass(at);
}

TEST(LexicalTaggerTest, SpokenPunctuationWordsInContext) {
    struct Case {
        const char* text;
        const char* word;
        std::size_t nth;
        std::optional<LexicalClass> cls;
    };
    for (const auto& c : std::vector<Case>{
             {"the trial period ended", "period", 0, LexicalClass::noun},
             {"send it now period", "period", 0, std::nullopt},
             {"the trial period ended twenty five period", "period", 0, LexicalClass::noun},
             {"draw a dash between them", "dash", 0, LexicalClass::noun},
             {"hello world period", "period", 0, std::nullopt},
             {"we dash off", "dash", 0, LexicalClass::verb},
             {"the colon is an organ", "colon", 0, LexicalClass::noun},
             {"a quiet period. Send it now period", "period", 1, std::nullopt},
             // "dot" joining an address or a number, "percent" after a number: marks, not nouns.
             {"send it to john at example dot com", "dot", 0, LexicalClass::spokenMark},
             {"alpha dot beta dot com", "dot", 1, LexicalClass::spokenMark},
             {"version two dot one", "dot", 0, LexicalClass::spokenMark},
             {"192 dot 168", "dot", 0, LexicalClass::spokenMark},
             {"ninety nine point nine percent pure", "percent", 0, LexicalClass::spokenMark},
             {"the red dot moved", "dot", 0, LexicalClass::noun},
             {"look at this dot beta", "dot", 0, LexicalClass::adjective},
             {"it ends with a dot", "dot", 0, LexicalClass::noun},
             {"ends here. dot com", "dot", 0, std::nullopt},
             {"the percent sign", "percent", 0, LexicalClass::adjective},
             {"two. percent", "percent", 0, std::nullopt},
         })
        EXPECT_EQ(classOf(c.text, c.word, c.nth), c.cls) << c.text;
}

TEST(LexicalTaggerTest, ClosedWordsAndPositions) {
    const std::string text = "They quickly sent the 3 files to me";
    LexicalTagger tagger(text);
    EXPECT_EQ(tagger.lexicalClass(0), LexicalClass::pronoun);
    EXPECT_EQ(tagger.lexicalClass(text.find("quickly")), LexicalClass::adverb);
    EXPECT_EQ(tagger.lexicalClass(text.find("the")), LexicalClass::determiner);
    EXPECT_EQ(tagger.lexicalClass(text.find('3')), LexicalClass::number);
    EXPECT_EQ(tagger.lexicalClass(text.find("files")), LexicalClass::noun);
    EXPECT_EQ(tagger.lexicalClass(text.find(" to") + 1), LexicalClass::particle);
    EXPECT_EQ(tagger.lexicalClass(text.find(' ')), std::nullopt); // between words
    EXPECT_EQ(tagger.lexicalClass(text.size() + 5), std::nullopt);
    EXPECT_EQ(LexicalTagger("").lexicalClass(0), std::nullopt);
}

} // namespace
