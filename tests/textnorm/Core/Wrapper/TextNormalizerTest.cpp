#include <gtest/gtest.h>

#include <map>

#include "Brooksound/TextNorm/TextNormalizer.hpp"

using brooksound::ASRResult;
using brooksound::TextNormalizer;
using quill::LexicalClass;

namespace {

// A tagger that answers from a table of byte offsets and records what it was asked.
struct FakeTagger {
    std::map<std::size_t, LexicalClass> classes;
    std::vector<std::size_t> asked;
    int made = 0;

    TextNormalizer::TaggerFactory factory() {
        return [this](const std::string&) -> TextNormalizer::WordClassAt {
            ++made;
            return [this](std::size_t offset) -> std::optional<LexicalClass> {
                asked.push_back(offset);
                auto it = classes.find(offset);
                if (it == classes.end()) return std::nullopt;
                return it->second;
            };
        };
    }
};

class TextNormalizerTest : public testing::Test {
protected:
    void SetUp() override { TextNormalizer::shared().clearRules(); }
    void TearDown() override { TextNormalizer::shared().clearRules(); }
};

TEST_F(TextNormalizerTest, ProtectionEdgeCases) {
    FakeTagger tagger;
    TextNormalizer normalizer(tagger.factory());
    // No spoken-punctuation word: byte for byte, and no tagger made.
    const std::string plain = "two  spaces\nand a line";
    EXPECT_EQ(normalizer.protectSpokenPunctuation(plain).text, plain);
    EXPECT_EQ(tagger.made, 0);

    // "period" alone is never protected, whatever its class.
    tagger.classes = {{0, LexicalClass::noun}};
    auto alone = normalizer.protectSpokenPunctuation("period");
    EXPECT_EQ(alone.text, "period");
    EXPECT_TRUE(alone.placeholders.empty());

    // Rejoined with single spaces once a word is present; the class is read at each piece's own place.
    tagger.asked.clear();
    tagger.classes = {{0, LexicalClass::noun}};
    auto dotted = normalizer.protectSpokenPunctuation("dotted  lines  dot com");
    EXPECT_EQ(tagger.asked, (std::vector<std::size_t>{15}));
    EXPECT_EQ(dotted.text, "dotted lines dot com");
    tagger.classes = {{15, LexicalClass::noun}};
    dotted = normalizer.protectSpokenPunctuation("dotted  lines  dot com");
    EXPECT_EQ(dotted.text, "dotted lines \uE000 com");
    EXPECT_EQ(dotted.placeholders, (std::map<std::string, std::string>{{"\uE000", "dot"}}));

    // Case-insensitive word match; "periods" is no such word; the protected word keeps its case.
    tagger.classes = {{0, LexicalClass::verb}, {5, LexicalClass::adjective}, {12, LexicalClass::adverb}};
    auto cased = normalizer.protectSpokenPunctuation("Hash PERIOD Period periods");
    EXPECT_EQ(cased.text, "\uE000 \uE001 \uE002 periods");
    EXPECT_EQ(cased.placeholders.at("\uE000"), "Hash");
    EXPECT_EQ(cased.placeholders.at("\uE001"), "PERIOD");

    // Other classes leave the word to the library.
    tagger.classes = {{4, LexicalClass::determiner}};
    EXPECT_EQ(normalizer.protectSpokenPunctuation("the dot").text, "the dot");
}

TEST_F(TextNormalizerTest, PlaceholdersSkipPrivateUseCharactersOfTheInput) {
    FakeTagger tagger;
    tagger.classes = {{8, LexicalClass::noun}};
    TextNormalizer normalizer(tagger.factory());
    const std::string text = "\uE000 \uE001 dash";
    const auto guarded = normalizer.protectSpokenPunctuation(text);
    EXPECT_EQ(guarded.text, "\uE000 \uE001 \uE002");
    // Through the library and back: the user's own characters stay, the word comes back.
    EXPECT_EQ(normalizer.inverseNormalizeSentence(text), text);
}

TEST_F(TextNormalizerTest, SentencesAndRules) {
    FakeTagger tagger;
    TextNormalizer normalizer(tagger.factory());
    normalizer.addRule("  Twenty Five ", "XXV");
    EXPECT_EQ(normalizer.ruleCount(), 1);
    EXPECT_EQ(normalizer.inverseNormalize("twenty five"), "XXV");
    EXPECT_EQ(normalizer.inverseNormalizeSentence("i  paid twenty five"), "i paid XXV");
    EXPECT_EQ(normalizer.inverseNormalizeSentenceWithMaxSpan("i paid twenty five", 0), "i paid XXV");
    EXPECT_EQ(normalizer.inverseNormalizeSentenceWithMaxSpan("i paid twenty five", 1), "i paid 20 5");
    // Only the low 32 bits count: 2^32 + 1 is a window of one token.
    EXPECT_EQ(normalizer.inverseNormalizeSentenceWithMaxSpan("i paid twenty five", (std::int64_t{1} << 32) + 1),
              "i paid 20 5");
    EXPECT_EQ(normalizer.normalize("  x "), "x");
    EXPECT_EQ(normalizer.normalizeSentence("``x``"), "\"x\"");
    EXPECT_TRUE(normalizer.removeRule(" twenty five"));
    EXPECT_FALSE(normalizer.removeRule("twenty five"));
    normalizer.addRule("a", "b");
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_EQ(normalizer.version(), "0.3.0");
    EXPECT_TRUE(normalizer.isNativeAvailable());
    // A text the library refuses (not UTF-8) comes back as it was.
    const std::string latin1 = "caf\xE9";
    EXPECT_EQ(normalizer.inverseNormalizeSentence(latin1), latin1);
    EXPECT_EQ(normalizer.normalize(latin1), latin1);
}

TEST_F(TextNormalizerTest, RecognitionResults) {
    FakeTagger tagger;
    TextNormalizer normalizer(tagger.factory());
    ASRResult result{"nothing to change", 0.5f, 2.0, 0.1};
    result.performanceMetrics = brooksound::ASRPerformanceMetrics{};
    result.tokenTimings = std::vector<brooksound::TokenTiming>{{"x", 1, 0.0, 0.1, 0.9f}};
    const auto same = normalizer.inverseNormalizeResult(result);
    EXPECT_EQ(same.text, result.text);
    EXPECT_TRUE(same.performanceMetrics.has_value());

    normalizer.addRule("twenty five", "25");
    result.text = "paid twenty five";
    result.ctcAppliedTerms = std::vector<std::string>{"paid"};
    const auto changed = normalizer.inverseNormalizeResult(result);
    EXPECT_EQ(changed.text, "paid 25");
    EXPECT_EQ(changed.confidence, 0.5f);
    EXPECT_EQ(changed.duration, 2.0);
    EXPECT_EQ(changed.tokenTimings, result.tokenTimings);
    EXPECT_EQ(changed.ctcAppliedTerms, result.ctcAppliedTerms);
    EXPECT_TRUE(changed.performanceMetrics.has_value());
}

// The shared instance with the real tagger and library.
TEST_F(TextNormalizerTest, EndToEndWithTheRealTagger) {
    auto& normalizer = TextNormalizer::shared();
    const auto guarded = normalizer.protectSpokenPunctuation("the trial period ended");
    EXPECT_EQ(guarded.text, "the trial \uE000 ended");
    EXPECT_EQ(normalizer.protectSpokenPunctuation("send it now period").text, "send it now period");

    normalizer.addRule("twenty five", "25");
    ASRResult result{"the trial period ended twenty five period", 0.9f, 3.0, 0.2};
    EXPECT_EQ(normalizer.inverseNormalizeResult(result).text, "the trial period ended 25 period");
}

} // namespace
