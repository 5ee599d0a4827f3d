#include <gtest/gtest.h>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "LuxFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using lux_testing::emptyRules;
using lux_testing::loadG2p;
using nlohmann::json;

namespace {

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.kind(), LuxTtsError::Kind::tokenizerFailed);
        return e.what();
    }
    return "(no error)";
}

TEST(LuxTtsG2pData, LexiconLinesKeepTheirFormsByColumn) {
    quill::testing::TempDir dir("wt-lux-g2p-");
    const std::string lexicon =
        "two\tmid2\n"
        "gap\tm\t\tu\n"
        "nine\t1\t2\t3\t4\t5\t6\t7\t8\t9\n"
        "dup\tfirst\tfinal\n"
        "dup\tsecond\n"
        "single\n"
        "\n"
        "\n"
        "Cap\tkˈæp\n"
        "empty\t\n";
    auto g2p = loadG2p(dir.path(), lexicon, emptyRules());
    EXPECT_EQ(g2p.entries.size(), 6u);
    const auto& two = g2p.entries.at("two");
    EXPECT_EQ(two.mid, "mid2");
    EXPECT_FALSE(two.final || two.unstr || two.vowel || two.pause || two.start || two.rvar);
    const auto& gap = g2p.entries.at("gap");
    EXPECT_FALSE(gap.final);
    EXPECT_EQ(gap.unstr, "u");
    const auto& nine = g2p.entries.at("nine");
    EXPECT_EQ(nine.mid, "1");
    EXPECT_EQ(nine.final, "2");
    EXPECT_EQ(nine.unstr, "3");
    EXPECT_EQ(nine.vowel, "4");
    EXPECT_EQ(nine.pause, "5");
    EXPECT_EQ(nine.start, "6");
    EXPECT_EQ(nine.rvar, "7");
    const auto& dup = g2p.entries.at("dup");
    EXPECT_EQ(dup.mid, "second");
    EXPECT_FALSE(dup.final);
    EXPECT_FALSE(g2p.entries.count("single"));
    EXPECT_TRUE(g2p.entries.count("Cap"));  // keys are stored as written
    EXPECT_EQ(g2p.entries.at("empty").mid, "");
    EXPECT_EQ(g2p.lookupRow("CAP"), nullptr);
    EXPECT_EQ(g2p.lookupRow("Cap")->mid, "kˈæp");
    EXPECT_EQ(g2p.lookupRow("TWO")->mid, "mid2");  // falls back to the lower-case key
}

TEST(LuxTtsG2pData, RulesGivePhrasesSetsHomographsAndLetters) {
    quill::testing::TempDir dir("wt-lux-g2p-");
    json rules = emptyRules();
    rules["phrases"] = {{"as well as", {{"mid", "a"}, {"r", "ar"}, {"vowel", 7}}},
                        {"of course", {{"final", "f"}, {"flags", {"$atend", "other"}}}},
                        {"a b c d", {{"mid", "x"}, {"flags", "not a list"}}}};
    rules["homographs"] = {{"read", {{"verb", "ɹˈiːd"}, {"past", "ɹˈɛd"}}}};
    rules["flag_sets"] = {{"pause", {"and"}}, {"brk", {"but"}}, {"allcaps", {"nasa"}}, {"abbrev", {"ufo"}},
                          {"verbf", {"will"}}, {"unknown", {"x"}}};
    rules["letters"] = {{"a", "ˈeɪ"}};
    auto g2p = loadG2p(dir.path(), "a\tə\n", rules);
    EXPECT_EQ(g2p.maxPhraseLength, 4);
    const auto& asWell = g2p.phrases.at("as well as");
    EXPECT_EQ(asWell.mid, "a");
    EXPECT_EQ(asWell.rvar, "ar");
    EXPECT_FALSE(asWell.vowel);  // not a string: absent
    EXPECT_FALSE(asWell.atEndOnly);
    EXPECT_EQ(asWell.flagWords, (std::vector<std::string>{"as", "well", "as"}));
    EXPECT_TRUE(g2p.phrases.at("of course").atEndOnly);
    EXPECT_FALSE(g2p.phrases.at("a b c d").atEndOnly);
    EXPECT_EQ(g2p.pauseWords, (std::unordered_set<std::string>{"and", "but"}));
    EXPECT_EQ(g2p.allcapsWords, (std::unordered_set<std::string>{"nasa", "ufo"}));
    EXPECT_EQ(g2p.verbf, (std::unordered_set<std::string>{"will"}));
    EXPECT_TRUE(g2p.verbsf.empty() && g2p.nounf.empty() && g2p.pastf.empty() && g2p.verbextend.empty());
    EXPECT_EQ(g2p.homographs.at("read").at("past"), "ɹˈɛd");
    EXPECT_EQ(g2p.letters.at("a"), "ˈeɪ");

    json single = emptyRules();
    single["phrases"] = {{"x y", {{"mid", "m"}}}};
    EXPECT_EQ(loadG2p(dir.path(), "", single).maxPhraseLength, 2);
    EXPECT_EQ(loadG2p(dir.path(), "", emptyRules()).maxPhraseLength, 1);

    json onlyPause = emptyRules();
    onlyPause["flag_sets"] = {{"pause", {"and", "or"}}};
    auto p = loadG2p(dir.path(), "", onlyPause);
    EXPECT_EQ(p.pauseWords, (std::unordered_set<std::string>{"and", "or"}));
    EXPECT_TRUE(p.allcapsWords.empty() && p.verbf.empty());
}

TEST(LuxTtsG2pData, LoadFailuresNameTheirCause) {
    quill::testing::TempDir dir("wt-lux-g2p-");
    auto withRules = [&](const json& rules) {
        return failureOf([&] { loadG2p(dir.path(), "a\tb\n", rules); });
    };
    const std::string malformed = "LuxTTS tokenizer failure: malformed G2P aux JSON";
    json noLetters = emptyRules();
    noLetters.erase("letters");
    json badLetter = emptyRules();
    badLetter["letters"] = {{"a", "ˈeɪ"}, {"b", 2}};
    json badSet = emptyRules();
    badSet["flag_sets"] = {{"pause", {"and", 3}}};
    json badHomograph = emptyRules();
    badHomograph["homographs"] = {{"read", "ɹˈiːd"}};
    for (const json& rules : {json::object(), noLetters, badLetter, badSet, badHomograph, json::array()}) {
        EXPECT_EQ(withRules(rules), malformed) << rules.dump();
    }

    // Syntax errors of the rule file pass through unchanged.
    lux_testing::writeRawDeflate(dir / "lexicon.tsv.zz", "a\tb\n");
    lux_testing::writeText(dir / "broken.json", "{\"phrases\": ");
    EXPECT_THROW(LuxTtsG2p::load(dir / "lexicon.tsv.zz", dir / "broken.json"), nlohmann::json::parse_error);

    lux_testing::writeText(dir / "rules.json", emptyRules().dump());
    lux_testing::writeText(dir / "plain.tsv", "not deflate data at all, just text\n");
    EXPECT_NE(failureOf([&] { LuxTtsG2p::load(dir / "plain.tsv", dir / "rules.json"); })
                  .find("LuxTTS tokenizer failure: cannot decompress lexicon: "),
              std::string::npos);
    lux_testing::writeRawDeflate(dir / "latin1.zz", "caf\xE9\t\xE9\n");
    EXPECT_EQ(failureOf([&] { LuxTtsG2p::load(dir / "latin1.zz", dir / "rules.json"); }),
              "LuxTTS tokenizer failure: lexicon is not UTF-8");
    EXPECT_THROW(LuxTtsG2p::load(dir / "missing.zz", dir / "rules.json"), std::system_error);
}

} // namespace
