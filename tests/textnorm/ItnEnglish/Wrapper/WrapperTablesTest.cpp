// The English sentence rows through the speech package's wrapper, with the real tagger: the wrapper
// must give what the library's own sentence reader gives.
#include <gtest/gtest.h>

#include "Brooksound/TextNorm/TextNormalizer.hpp"
#include "textnorm/TableHarness.hpp"

namespace {

using brooksound::TextNormalizer;

std::optional<std::string> throughWrapper(const std::string& in) {
    return TextNormalizer::shared().inverseNormalizeSentence(in);
}

// Sentences where the tagger reads a spoken-punctuation word as a noun of the sentence have rows of
// their own: the wrapper keeps the word, the library writes the mark.
const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {{"itn_en", "sentence", "sentence", throughWrapper}, {"itn_en", "wrapper_sentence", "sentence", throughWrapper}});

TEST(TextNormalizerEnglishTest, PeriodAsANounStaysAWord) {
    auto& normalizer = TextNormalizer::shared();
    EXPECT_EQ(normalizer.inverseNormalizeSentence("the trial period ended"), "the trial period ended");
    EXPECT_EQ(normalizer.inverseNormalizeSentence("the trial period cost fifty dollars"),
              "the trial period cost $50");
}

} // namespace
