#include <gtest/gtest.h>

#include "Brooksound/TTS/TextFrontEnd/SSMLProcessor.hpp"
#include "Brooksound/TTS/TextFrontEnd/SSMLTagParser.hpp"

using namespace brooksound;

namespace {

TEST(SSMLProcessor, TextWithoutRecognisedElementsIsUnchanged) {
    const std::vector<std::string> verbatim{
        "plain text, no markup",
        "a < b and c > d",
        "<speak>Hello <break time='1s'/> there</speak>",
        "<phoneme>x</phoneme>",
        "<phoneme alphabet='ipa'>x</phoneme>",
        "<sub>x</sub>",
        "<say-as format='ymd'>2024</say-as>",
        "<phoneme ph='x'>unclosed",
        "<sub alias='a'>b <b>bold</b></sub>",
        "<sub alias='a'>b</say-as>",
        "<phoneme alphabet=\"ipa\" ph=\"a\">x</sub>",
        "&amp; <!-- comment -->",
    };
    for (const auto& text : verbatim) {
        auto result = SSMLProcessor::process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty()) << text;
    }
}

TEST(SSMLProcessor, NamesMatchInAnyCaseAndSubAndSayAsAreReplaced) {
    struct Case {
        std::string input, expected;
    };
    const std::vector<Case> cases{
        {"<sub alias='World Wide Web'>WWW</sub>", "World Wide Web"},
        {"<sub alias='x'></sub>", "x"},
        {"<SUB ALIAS=\"Doctor\">Dr.</SUB> Who", "Doctor Who"},
        {"<sub alias=\"it's\">x</sub>", "it"},  // a value ends at the first quote of either kind
        {"Call <say-as interpret-as='telephone'>555-0123</say-as> now",
         "Call five five five zero one two three now"},
        {"<say-as interpret-as='unknown'>12</say-as>", "12"},
        {"<Say-As Interpret-As=\"DATE\" Format='ymd'>2024-03-05</Say-As>", "twenty twenty-four March fifth"},
        {"I have <say-as interpret-as='cardinal'>3</say-as> cats and <sub alias='a dog'>🐕</sub>, ok",
         "I have three cats and a dog, ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(SSMLProcessor::process(c.input).text, c.expected) << c.input;
}

TEST(SSMLProcessor, PhonemeElementBecomesAnOverride) {
    auto result = SSMLProcessor::process("I say <phoneme alphabet='ipa' ph='t ə m ɑ t o'> tomato </phoneme> again");
    EXPECT_EQ(result.text, "I say  tomato  again");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const auto& o = result.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 2);
    EXPECT_EQ(o.tokens, (std::vector<std::string>{"t", "ə", "m", "ɑ", "t", "o"}));
    EXPECT_EQ(o.scalarTokens, (std::vector<std::string>{"t", " ", "ə", " ", "m", " ", "ɑ", " ", "t", " ", "o"}));
    EXPECT_EQ(o.raw, "t ə m ɑ t o");
    EXPECT_EQ(o.word, "tomato");

    auto single = SSMLProcessor::process("<PHONEME PH='təmɑto'>x</PHONEME>");
    EXPECT_EQ(single.text, "x");
    ASSERT_EQ(single.phoneticOverrides.size(), 1u);
    EXPECT_EQ(single.phoneticOverrides[0].tokens, std::vector<std::string>{"təmɑto"});
    EXPECT_EQ(single.phoneticOverrides[0].wordIndex, 0);

    auto blank = SSMLProcessor::process("<phoneme ph='  '>x</phoneme>");
    ASSERT_EQ(blank.phoneticOverrides.size(), 1u);
    EXPECT_EQ(blank.phoneticOverrides[0].tokens, std::vector<std::string>{""});
    EXPECT_EQ(blank.phoneticOverrides[0].scalarTokens, (std::vector<std::string>{" ", " "}));

    // "ph" inside "alphabet" is not the ph attribute.
    EXPECT_EQ(SSMLProcessor::process("<phoneme alphabet='ph'>x</phoneme>").text, "<phoneme alphabet='ph'>x</phoneme>");
}

TEST(SSMLProcessor, WordIndexCountsWordsEndingBeforeTheElement) {
    struct Case {
        std::string prefix;
        int index;
    };
    const std::vector<Case> cases{{"Say ", 1},           {"Say", 0},         {"don't ", 1}, {"rock'n'roll ", 1},
                                  {"well-known ", 2},    {"it\u2019s ", 2},  {"#1 ", 1},    {"3.5 ", 2},
                                  {"  ", 0},             {"a, b; c ", 3}};
    for (const auto& c : cases) {
        auto result = SSMLProcessor::process(c.prefix + "<phoneme ph='x'>w</phoneme>");
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.prefix;
        EXPECT_EQ(result.phoneticOverrides[0].wordIndex, c.index) << c.prefix;
    }
}

TEST(SSMLProcessor, SeveralElementsKeepTheTextBetweenThemAndIndexTheReturnedText) {
    // Two phoneme elements: sorted by index, each counted in the returned text.
    auto two = SSMLProcessor::process("<phoneme ph='a'>one</phoneme> and <phoneme ph='b'>two</phoneme>!");
    EXPECT_EQ(two.text, "one and two!");
    ASSERT_EQ(two.phoneticOverrides.size(), 2u);
    EXPECT_EQ(two.phoneticOverrides[0].word, "one");
    EXPECT_EQ(two.phoneticOverrides[0].wordIndex, 0);
    EXPECT_EQ(two.phoneticOverrides[1].word, "two");
    EXPECT_EQ(two.phoneticOverrides[1].wordIndex, 2);

    // A phoneme element after a sub element: the sub counts as its alias (three words), not as its markup.
    auto afterSub = SSMLProcessor::process(
        "<sub alias='World Wide Web'>WWW</sub> is <phoneme ph='w ɛ b'>web</phoneme> stuff");
    EXPECT_EQ(afterSub.text, "World Wide Web is web stuff");
    ASSERT_EQ(afterSub.phoneticOverrides.size(), 1u);
    EXPECT_EQ(afterSub.phoneticOverrides[0].wordIndex, 4);

    // An alias that shortens the text before the element.
    auto shorter = SSMLProcessor::process("<say-as interpret-as='digits'>12</say-as> then <phoneme ph='x'>y</phoneme>");
    EXPECT_EQ(shorter.text, "one two then y");
    ASSERT_EQ(shorter.phoneticOverrides.size(), 1u);
    EXPECT_EQ(shorter.phoneticOverrides[0].wordIndex, 3);
}

TEST(SSMLTagParser, SortsLastFirstWithRangesAndAttributes) {
    const std::string text = "<say-as interpret-as='date' format='dmy'>1</say-as> <phoneme ph=\"p\">c</phoneme><sub alias='s'>t</sub>";
    auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Sub>(tags[0].type));
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Phoneme>(tags[1].type));
    const auto& sayAs = std::get<SSMLParsedTag::SayAs>(tags[2].type);
    EXPECT_EQ(sayAs.interpretAs, "date");
    EXPECT_EQ(sayAs.format, "dmy");
    EXPECT_EQ(sayAs.content, "1");
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[1].type).alphabet, "ipa");
    EXPECT_EQ(text.substr(tags[0].start, tags[0].end - tags[0].start), "<sub alias='s'>t</sub>");
    EXPECT_EQ(tags[2].start, 0u);
}

} // namespace
