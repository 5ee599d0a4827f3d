#include <gtest/gtest.h>

#include "Brooksound/TTS/TextFrontEnd/JapaneseTokenizer.hpp"
#include "MecabDictionaryWriter.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using namespace ttstest;
using Word = JapaneseTokenizer::Word;

namespace {

struct Tokenizer {
    quill::testing::TempDir dir{"/tmp/wt-multiling-tok-"};
    std::unique_ptr<JapaneseTokenizer> tokenizer;
    explicit Tokenizer(const JapaneseFixture& fixture = JapaneseFixture()) {
        fixture.write(dir.path());
        tokenizer = std::make_unique<JapaneseTokenizer>(JapaneseMecabDictionary::load(dir.path()));
    }
    std::vector<std::string> surfaces(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& w : tokenizer->tokenize(text)) out.push_back(w.surface);
        return out;
    }
};

using Surfaces = std::vector<std::string>;

} // namespace

TEST(JapaneseTokenizer, CutsTextIntoWordsAndSkipsSpaces) {
    Tokenizer t;
    const std::vector<std::pair<std::string, Surfaces>> cases{
        {"", {}},
        {"   ", {}},
        {"東京に住む", {"東京", "に", "住む"}},
        {" 東京  に 住む ", {"東京", "に", "住む"}},
        {"猫が\u3000ネコ", {"猫", "が", "ネコ"}},
        {"漢", {}},  // a kanji without records in "unk.dic" cannot be covered
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(t.surfaces(text), expected) << text;

    const auto words = t.tokenizer->tokenize("東京に");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (Word{"東京", "トーキョー", "とうきょう", 2, false}));
    EXPECT_EQ(words[1], (Word{"に", "ニ", "に", 6, false}));
}

TEST(JapaneseTokenizer, UnknownWordsByCategory) {
    Tokenizer t;
    // A group run of three katakana is one word: one unknown record beats three.
    auto words = t.tokenizer->tokenize("カタカ");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], (Word{"カタカ", "", "", 7, true}));
    // An emoji takes the class word of U+0000 (DEFAULT here).
    words = t.tokenizer->tokenize("😀");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], (Word{"😀", "", "", 0, true}));
    // defaultType 20: no scalar is of the category, so only single scalars, despite the group bit.
    EXPECT_EQ(t.surfaces("☃☃"), (Surfaces{"☃", "☃"}));
    // "*" columns give empty readings.
    words = t.tokenizer->tokenize("何");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], (Word{"何", "", "", 2, false}));
}

TEST(JapaneseTokenizer, CostsChooseThePath) {
    // Without the group bit and with a cheap length-one record, a run of three katakana becomes three words;
    // with the group bit and a costly record it becomes one.
    JapaneseFixture cheap;
    cheap.infos[U'カ'] = cheap.infos[U'タ'] = charInfo(1u << 7, 7, 1, false, true);
    EXPECT_EQ(Tokenizer(cheap).surfaces("カタカ"), (Surfaces{"カ", "タ", "カ"}));

    // A connection cost makes the joined path dearer than two words.
    JapaneseFixture split;
    split.costs[{1, 2}] = 5000;  // after a noun, no particle
    split.words.push_back({"猫が", 1, 1, 900, "名詞,ネコガ,ねこが"});
    EXPECT_EQ(Tokenizer(split).surfaces("猫が"), (Surfaces{"猫が"}));
    split.words.back().cost = 5000;
    split.costs[{1, 2}] = 0;
    EXPECT_EQ(Tokenizer(split).surfaces("猫が"), (Surfaces{"猫", "が"}));
}

TEST(JapaneseTokenizer, TiesKeepTheFirstNode) {
    // A dictionary word and an unknown word of the same span and cost: the dictionary word stays.
    JapaneseFixture tie;
    tie.words.push_back({"ネコ", 0, 0, 1000, "名詞,ネコ,ねこ"});
    tie.infos[U'ネ'] = tie.infos[U'コ'] = charInfo(1u << 7, 7, 0, true, true);
    auto words = Tokenizer(tie).tokenizer->tokenize("ネコ");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_FALSE(words[0].isUnknown);
    EXPECT_EQ(words[0].pron, "ネコ");
    // Two records of one surface at equal cost end the text together: the first added wins.
    words = Tokenizer().tokenizer->tokenize("人");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].pron, "ヒト");
}

TEST(JapaneseTokenizer, LongGroupRunsStayLinear) {
    // A 20,000-scalar run of one category with the group bit is one word (the bench guards its time).
    Tokenizer t;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "カ";
    const auto words = t.tokenizer->tokenize(text);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].surface.size(), text.size());
}
