#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "custom_rules/custom_rules.hpp"
#include "lib/sentence.hpp"

using namespace textnorm;
using namespace textnorm::lib;

namespace {

// A one-step chain answering from a table and recording every window it is offered.
struct FakeChain {
    std::map<std::string, std::string> answers;
    std::vector<std::string> offered;

    Chain chain(ClassId cls = ClassId::cardinal, std::uint8_t priority = 70) {
        return Chain{{Step{cls, priority, [this](std::string_view w) -> std::optional<std::string> {
                               offered.emplace_back(w);
                               auto it = answers.find(std::string(w));
                               if (it == answers.end()) return std::nullopt;
                               return it->second;
                           }}}};
    }
};

std::string read(std::string_view text, std::size_t span, const Chain& chain) {
    return search(tokenize(text), span, chain);
}

std::vector<std::string> tokenTexts(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& t : tokenize(text)) out.push_back((t.separator.empty() ? "" : "\u00B7") + t.text);
    return out;
}

TEST(TokenizerTest, SplitsMarksAtTheRightPlaces) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens; // a middle dot marks a token written after a space
    };
    const std::vector<Case> cases = {
        {"Hello, (world)!", {"Hello", ",", "\u00B7(", "world", ")", "!"}},
        {"a(b)c", {"a", "(", "b", ")", "c"}},
        {"don't", {"don", "'", "t"}},
        {"3.14 1,000 10:30 well-known", {"3.14", "\u00B71,000", "\u00B710:30", "\u00B7well-known"}},
        {"\u00ABoui\u00BB", {"\u00ABoui\u00BB"}},
        {"... ?!", {"." , ".", ".", "\u00B7?", "!"}},
        {"\"(x)\"", {"\"", "(", "x", ")", "\""}},
        {"a\u00A7b \u2013x", {"a", "\u00A7", "b", "\u00B7\u2013", "x"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenTexts(c.text), c.tokens) << c.text;
}

TEST(TokenizerTest, JoinRuleAndWhiteSpace) {
    FakeChain none;
    const auto chain = none.chain();
    struct Case {
        const char* in;
        const char* out;
    };
    for (const auto& c : std::vector<Case>{
             {"wow!great", "wow! great"},
             {"(a)b", "(a) b"},
             {"1990\u20132000", "1990\u2013 2000"},
             {"it's 3.14", "it's 3.14"},
             {"x!\u00E9", "x!\u00E9"}, // only ASCII letters and digits get the space
             {"a\tb\u00A0c\u3000d", "a b c d"},
             {"  a  \n b  ", "a b"},
             {"... ?!", "... ?!"},
         })
        EXPECT_EQ(read(c.in, 16, chain), c.out) << c.in;
}

TEST(WindowSearchTest, WindowSizeBoundsTheWindows) {
    FakeChain fake;
    fake.answers = {{"twenty five", "25"}};
    const auto chain = fake.chain();
    EXPECT_EQ(read("paid twenty five", 2, chain), "paid 25");
    EXPECT_EQ(read("paid twenty five", 1, chain), "paid twenty five");
    EXPECT_EQ(read("paid twenty five", 0, chain), "paid twenty five"); // 0 reads as 1
}

TEST(WindowSearchTest, LongestAcceptedWindowWinsAndStopsTheSearch) {
    FakeChain fake;
    fake.answers = {{"b c", "BC"}, {"b", "B"}};
    const auto chain = fake.chain();
    EXPECT_EQ(read("a b c", 3, chain), "a BC");
    // Longest first, each end once; after "b c" is accepted nothing shorter from that start is tried.
    EXPECT_EQ(fake.offered, (std::vector<std::string>{"a b c", "a b", "a", "b c"}));
}

TEST(WindowSearchTest, LongerWindowBeatsShorterWithHigherPriority) {
    std::vector<std::string> seen;
    Chain chain{{
        Step{ClassId::whitelist, 100, [](std::string_view w) -> std::optional<std::string> {
                 if (w == "a") return "HIGH";
                 return std::nullopt;
             }},
        Step{ClassId::cardinal, 10, [](std::string_view w) -> std::optional<std::string> {
                 if (w == "a b") return "LOW";
                 return std::nullopt;
             }},
    }};
    EXPECT_EQ(read("a b", 4, chain), "LOW");
}

TEST(WindowSearchTest, AnswersEqualToTheWindowOrBlankAreNoReplacement) {
    FakeChain fake;
    fake.answers = {{"hello world", "hello world"}, {"hello", " "}, {"world", "World"}};
    const auto chain = fake.chain();
    EXPECT_EQ(read("hello world", 4, chain), "hello World");
}

TEST(WindowSearchTest, ReplacementKeepsTheFirstTokensSeparatorAndIsNotTrimmed) {
    FakeChain fake;
    fake.answers = {{"x y", " X "}};
    EXPECT_EQ(read("a x y b", 4, fake.chain()), "a  X  b");
}

class SentenceReaderTest : public testing::Test {
protected:
    void SetUp() override { custom_rules::clear(); }
    void TearDown() override { custom_rules::clear(); }
};

TEST_F(SentenceReaderTest, EmptyAndWhiteSpaceOnly) {
    for (const char* text : {"", "   ", "\t\n"}) {
        EXPECT_EQ(itn_sentence_en(text, 16, false, false), "");
        EXPECT_EQ(itn_sentence_lang(text, "de", 16), "");
        EXPECT_EQ(tn_sentence_en(text, 16), "");
        EXPECT_EQ(tn_sentence_lang(text, "fr", 16), "");
    }
}

TEST_F(SentenceReaderTest, DoubledGraveAccentsReachWrittenToSpokenChainsAsQuotes) {
    EXPECT_EQ(tn_sentence_en("``hi``", 16), "\"hi\"");
    EXPECT_EQ(tn_sentence_lang("``hi``", "de", 16), "\"hi\"");
    EXPECT_EQ(tn_sentence_lang("```", "es", 16), "\"`");
    EXPECT_EQ(itn_sentence_en("``hi``", 16, false, false), "``hi``");
}

TEST_F(SentenceReaderTest, LanguageCodes) {
    custom_rules::add("twenty five", "25");
    const std::string text = "  i  paid twenty five ";
    const std::string english = itn_sentence_en(text, 16, false, false);
    EXPECT_EQ(english, "i paid 25");
    for (const char* code : {"en", "", "xx", "EN", "en-US"}) {
        EXPECT_EQ(itn_sentence_lang(text, code, 16), english) << code;
        EXPECT_EQ(tn_sentence_lang(text, code, 16), tn_sentence_en(text, 16)) << code;
    }
    for (const char* code : {"de", "es", "fr"}) EXPECT_EQ(itn_sentence_lang(text, code, 16), "i paid 25") << code;
    // Hindi, Japanese and Chinese read the whole text: no tokens, no windows, no user rules.
    for (const char* code : {"ja", "zh"}) EXPECT_EQ(itn_sentence_lang(text, code, 1), "i  paid twenty five") << code;
    EXPECT_EQ(itn_sentence_lang(text, "hi", 1), "i paid twenty five"); // the Hindi passes rejoin with single spaces
    // Written-to-spoken never applies user rules.
    EXPECT_EQ(tn_sentence_en(text, 16), "i paid twenty five");
}

} // namespace
