#include <gtest/gtest.h>

#include "Brooksound/TTS/LuxTTS/LuxTtsEnglishNormalizer.hpp"

using namespace brooksound;

namespace {

// The phonemizer collapses the readings' spaces, so compare with runs of spaces folded and ends trimmed.
std::string folded(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

struct Case {
    const char* input;
    const char* expected;
};

TEST(LuxTtsNormalizer, ReadsAbbreviationsMoneyFractionsYearsAndOrdinals) {
    const Case cases[] = {
        {"Mrs. Jones", "misess. Jones"},
        {"ETC", "et cetera"},
        {"co-op", "company-op"},
        {"Dr. Smith", "doctor. Smith"},
        {"21st", "twenty-first"},
        {"2st", "second"},
        {"1,000", "one thousand"},
        {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
        {"$1", "one dollar"},
        {"$0.01", "one cent"},
        {"$5.50", "five dollars, fifty cents"},
        {"$0", "zero dollars"},
        {"$1.2.3", "one point two . three dollars"},
        {"\u00A320", "twenty pounds"},
        {"1/2", "one half"},
        {"3/4", "three quarters"},
        {"1/4", "one quarter"},
        {"2/3", "two third"},
        {"3/5", "three fifth"},
        {"2.5", "two point five"},
        {"50%", "fifty percent"},
        {"2000", "two thousand"},
        {"2007", "two thousand seven"},
        {"1905", "nineteen oh five"},
        {"1900", "nineteen hundred"},
        {"1999", "nineteen ninety-nine"},
        {"2024", "twenty twenty-four"},
        {"1500 people", "fifteen hundred people"},
        {"1000", "one thousand"},
        {"3000", "three thousand"},
        {"1ST", "one ST"},
        {"I said \u201Chi\u201D\uFF0C then\u2026 ok...", "I said \"hi\", then\u2026 ok\u2026"},
        {"Plain words stay as they are.", "Plain words stay as they are."},
        // Too long for a signed 64-bit integer: digit by digit instead of a wrong number.
        {"1234567890123456789012345",
         "one two three four five six seven eight nine zero one two three four five six seven eight nine zero one "
         "two three four five"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folded(LuxTtsEnglishNormalizer::normalize(c.input)), c.expected) << c.input;
    }
}

TEST(LuxTtsNormalizer, PassesLeaveTheirOwnSpacing) {
    EXPECT_EQ(LuxTtsEnglishNormalizer::normalize("$0"), " zero dollars ");
    EXPECT_EQ(LuxTtsEnglishNormalizer::normalize("1/2"), " one half ");
    EXPECT_EQ(LuxTtsEnglishNormalizer::normalize("1/4"), " one quarter ");
    EXPECT_EQ(LuxTtsEnglishNormalizer::normalize("no change here"), "no change here");
}

TEST(LuxTtsNormalizer, CardinalAndOrdinalWords) {
    const std::pair<std::int64_t, const char*> cardinals[] = {
        {0, "zero"}, {42, "forty-two"}, {307, "three hundred seven"}, {1'000'001, "one million, one"},
        {-5, "minus five"}, {1'000'000'000'000'000, "one thousand trillion"},
    };
    for (const auto& [n, words] : cardinals) EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(n), words) << n;
    const std::pair<const char*, const char*> ordinals[] = {
        {"twenty-one", "twenty-first"}, {"one hundred", "one hundredth"}, {"twenty", "twentieth"},
        {"zero", "zeroth"}, {"twelve", "twelfth"},
    };
    for (const auto& [cardinal, ordinal] : ordinals) EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalWords(cardinal), ordinal);
}

} // namespace
