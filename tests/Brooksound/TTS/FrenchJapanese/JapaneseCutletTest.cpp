#include <gtest/gtest.h>

#include "Brooksound/TTS/TextFrontEnd/JapaneseCutlet.hpp"

using namespace brooksound;
namespace JC = JapaneseCutlet;

namespace {

// Phonemes of one word of dictionary kind (converted from its hiragana reading).
std::string kana(const std::string& hira) { return JC::wordPhonemes({hira, hira, 6}); }

} // namespace

TEST(JapaneseKana, WordsConvertKanaByKana) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"きゃ", "kʲa"},         {"しぁ", "ɕa"},         {"かった", "kaʔta"},    {"かっゃ", "ka"},
        {"さんぱ", "sampa"},     {"さんか", "saŋka"},    {"さんに", "saɲɲi"},    {"さんた", "santa"},
        {"さんあ", "saɴa"},      {"さん", "saɴ"},        {"こゝ", "koko"},        {"かゞ", "kaɡa"},
        {"ゞか", "ka"},          {"ゝか", "ka"},         {"とーきょー", "toːkʲoː"}, {"ゔゅ", "bʲɨ"},
        {"すし", "sɨɕi"},        {"かゝゞ", "kaka"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kana(in), out) << in;
}

TEST(JapaneseKana, WordKinds) {
    EXPECT_EQ(JC::wordPhonemes({"Tokyo", "", 5}), "Tokyo");  // ASCII passes through whatever its kind
    EXPECT_EQ(JC::wordPhonemes({"漢字", "漢字", 2}), "");     // other kinds give nothing
    EXPECT_EQ(JC::wordPhonemes({"「☆", "", 3}), "“☆");       // symbols by table, others kept
    EXPECT_EQ(JC::katakanaToHiragana("トーキョーヴァヶヷ"), "とーきょーゔぁゖヷ");
}

TEST(JapaneseKana, TokensSpaceAroundQuotesAndPunctuation) {
    const std::vector<JC::Word> words{
        {"ねこ", "ねこ", 6}, {"「", "", 3}, {"いぬ", "いぬ", 6}, {"」", "", 3}, {"。", "", 3}, {"・", "", 3}, {"（", "", 3},
    };
    const std::vector<JC::Token> expected{
        {"neko", true}, {"“", false}, {"inɯ", false}, {"”", false}, {".", true}, {" ", true}, {"(", false},
    };
    EXPECT_EQ(JC::makeTokens(words, {}), expected);
}

TEST(JapaneseKana, WordListJoinsRunsOfOneKind) {
    const std::vector<JC::Word> words{{"東京", "とーきょー", 6}, {"都", "と", 6}, {"に", "に", 6}};
    const auto tokens = JC::makeTokens(words, {"東京都", "東京都に住む"});
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].surface, "toːkʲoːto");
    EXPECT_EQ(tokens[1].surface, "ɲi");
}

TEST(JapaneseKana, GlottalStopSpacing) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ka ʔta", "kaʔta"}, {"ka. ʔta", "ka. ʔta"}, {"kaʔ ta", "kaʔta"}, {"kaʔ “ta", "kaʔ “ta"}, {" ʔa", " ʔa"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JC::fixGlottalStopSpacing(in), out) << in;
}

TEST(JapaneseNumbers, Readings) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"3", "さん"},
        {"10", "じゅう"},
        {"15", "じゅうご"},
        {"305", "さんびゃくご"},
        {"1000", "せん"},
        {"2019", "にせんじゅうきゅう"},
        {"10000000", "いっせんまん"},
        {"100000000", "いちおく"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"0", "ゼロ"},
        {"007", "なな"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"1,000", "せん"},
        {"600", "ろっぴゃく"},
        {"8000", "はっせん"},
        {"20050", "にまんごじゅう"},
        {"", ""},
    };
    for (const auto& [digits, reading] : cases) EXPECT_EQ(JC::numberReading(digits), reading) << digits;
}

TEST(JapaneseNumbers, TextPreparation) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"1〜3", " いちから さん"},
        {"1～3", " いちから さん"},
        {"ね～", "ね~"},
        {"2019年", " にせんじゅうきゅう年"},
        {"1,000", " いち, ゼロ"},
        {"１２", " じゅうに"},
        {"ㇰ", "ク"},
        {"とうきょう。", "とうきょう。"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JC::normalizeText(in), out) << in;
    EXPECT_TRUE(JC::isDecimalDigitCharacter("５"));
    EXPECT_FALSE(JC::isDecimalDigitCharacter("五"));
    EXPECT_FALSE(JC::isDecimalDigitCharacter("12"));
}

TEST(JapaneseNumbers, WidthFolding) {
    EXPECT_EQ(JC::normalizeWidth("ｶﾞｷﾞ"), "ガギ");
    EXPECT_EQ(JC::normalizeWidth("ﾃｽﾄです"), "テストです");
    EXPECT_EQ(JC::normalizeWidth("１～３"), "１〜３");
    EXPECT_EQ(JC::normalizeWidth("ね～"), "ね～");
    EXPECT_EQ(JC::normalizeWidth("全角カタカナ"), "全角カタカナ");
}
