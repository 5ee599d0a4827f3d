#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <tuple>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPinyin.hpp"

using namespace brooksound;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Syllables = std::vector<Syllable>;

namespace {

// "ni3 hao3" -> syllables; a trailing "r" marks erhua.
Syllables parse(const std::string& text) {
    Syllables out;
    std::string word;
    std::istringstream in(text);
    while (in >> word) {
        bool erhua = false;
        if (word.back() == 'r' && word.size() > 2 && std::isdigit(static_cast<unsigned char>(word[word.size() - 2]))) {
            erhua = true;
            word.pop_back();
        }
        const char last = word.back();
        if (std::isdigit(static_cast<unsigned char>(last))) out.push_back({word.substr(0, word.size() - 1), last - '0', erhua});
        else out.push_back({word, 5, erhua});
    }
    return out;
}

std::string show(const Syllables& syllables) {
    std::string out;
    for (const auto& s : syllables) {
        if (!out.empty()) out += ' ';
        out += s.base + std::to_string(s.tone) + (s.erhua ? "r" : "");
    }
    return out;
}

} // namespace

TEST(MandarinPinyinNormalizer, ParsesNumberedPinyin) {
    const std::vector<std::pair<std::string, std::optional<Syllable>>> cases{
        {"", std::nullopt},    {"4", std::nullopt},   {"zi", std::nullopt},          {"zi0", std::nullopt},
        {"zi6", std::nullopt}, {"z1i4", std::nullopt}, {"zí4", std::nullopt},        {"z i4", std::nullopt},
        {"zi4", Syllable{"zi", 4, false}},            {"Zi4", Syllable{"zi", 4, false}},
        {"ZI4", Syllable{"zi", 4, false}},            {"LÜ4", Syllable{"lv", 4, false}},
        {"nü3", Syllable{"nv", 3, false}},            {"ma5", Syllable{"ma", 5, false}},
        {"zi４", std::nullopt},  // only an ASCII tone digit
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinPinyinNormalizer::parseNumbered(text), expected) << text;
}

TEST(MandarinPinyinNormalizer, ReadsToneMarks) {
    const std::vector<std::pair<std::string, Syllable>> cases{
        {"zhōng", {"zhong", 1, false}}, {"lǜ", {"lv", 4, false}},  {"nü", {"nv", 5, false}},
        {"de", {"de", 5, false}},       {"ha\u0304o", {"hao", 1, false}},  // decomposed ā
        {"Ā", {"Ā", 5, false}},         {"hǎo", {"hao", 3, false}}, {"ńg", {"ng", 2, false}},
        {"ḿ", {"m", 2, false}},         {"āá", {"aa", 2, false}},   // the later mark wins
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinPinyinNormalizer::fromToneMarks(text), expected) << text;
    EXPECT_NE((Syllable{"er", 2, false}), (Syllable{"er", 2, true}));
}

TEST(MandarinBopomofoMap, EncodesSyllables) {
    const std::vector<std::tuple<std::string, int, bool, std::optional<std::string>>> cases{
        {"zhong", 1, false, "ㄓ中1"}, {"ni", 2, false, "ㄋㄧ2"},   {"hao", 3, false, "ㄏㄠ3"},
        {"yi", 1, false, "ㄧ1"},      {"wu", 3, false, "ㄨ3"},     {"yu", 2, false, "ㄩ2"},
        {"yuan", 2, false, "元2"},    {"zi", 4, false, "ㄗㄭ4"},   {"shi", 4, false, "ㄕ十4"},
        {"ri", 4, false, "ㄖ十4"},    {"ji", 1, false, "ㄐㄧ1"},   {"jun", 1, false, "ㄐ云1"},
        {"quan", 2, false, "ㄑ元2"},  {"xue", 2, false, "ㄒ月2"},  {"gui", 4, false, "ㄍ为4"},
        {"liu", 2, false, "ㄌ又2"},   {"lun", 2, false, "ㄌ文2"},  {"lv", 4, false, "ㄌㄩ4"},
        {"er", 2, false, "ㄦ2"},      {"n", 2, false, "ㄋ2"},      {"m", 2, false, "ㄇ2"},
        {"hua", 1, true, "ㄏ穵ㄦ1"},  {"ma", 0, false, "ㄇㄚ"},    {"ma", 6, false, "ㄇㄚ"},
        {"", 1, false, std::nullopt}, {"yo", 1, false, std::nullopt}, {"ng", 2, false, std::nullopt},
    };
    for (const auto& [base, tone, erhua, expected] : cases)
        EXPECT_EQ(MandarinBopomofoMap::encode(base, tone, erhua), expected) << base << tone;
    EXPECT_EQ(MandarinBopomofoMap::punctuation().size(), 15u);
    for (const char* p : {";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "})
        EXPECT_TRUE(MandarinBopomofoMap::isPunctuation(p)) << p;
    for (const char* p : {"，", "。", "-", "'", "《"}) EXPECT_FALSE(MandarinBopomofoMap::isPunctuation(p)) << p;
}

TEST(MandarinErhua, MergesErIntoThePrecedingSyllable) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"hua1 er2", "hua1r"},
        {"er2", "er2"},
        {"er2 er5", "er2 er5"},
        {"a1 er2 er5", "a1r er5"},
        {"hua1 er2 men5 er2", "hua1r men5r"},
    };
    for (const auto& [input, expected] : cases) {
        Syllables s = parse(input);
        MandarinErhua::apply(s);
        EXPECT_EQ(show(s), expected) << input;
    }
    Syllables emptyBase{{"", 1, false}, {"er", 2, false}};
    MandarinErhua::apply(emptyBase);
    EXPECT_EQ(emptyBase, (Syllables{{"", 1, false}, {"er", 2, false}}));
}

TEST(MandarinToneSandhi, PlainRules) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"yi1 ge4", "yi2 ge4"},
        {"yi1 tian1", "yi4 tian1"},
        {"yi1 ren2", "yi4 ren2"},
        {"yi1 de5", "yi1 de5"},
        {"yi1", "yi1"},
        {"ren2 yi1", "ren2 yi1"},
        {"bu4 shi4", "bu2 shi4"},
        {"bu4 hao3", "bu4 hao3"},
        {"ni3 hao3", "ni2 hao3"},
        {"zhan3 lan3 guan3", "zhan2 lan2 guan3"},
        {"yi1 bu4 shi4", "yi2 bu2 shi4"},
        {"shi4 bu4 shi4", "shi4 bu2 shi4"},
        {"hao3r hao3", "hao2r hao3"},  // erhua kept
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        Syllables s = parse(input);
        MandarinToneSandhi::apply(s);
        EXPECT_EQ(show(s), expected) << input;
    }
}

TEST(MandarinToneSandhiPOS, WordsAndTagsRefineTheRules) {
    struct Case {
        std::string input;
        std::vector<std::pair<int, int>> words;
        std::vector<std::string> tags;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"zhan3 lan3 guan3", {{0, 2}, {2, 3}}, {"n", "n"}, "zhan2 lan2 guan3"},
        {"zhan3 lan3 guan3", {}, {}, "zhan3 lan3 guan3"},  // no words: no third-tone change
        {"shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, "shi4 bu4 shi4"},
        {"bu4 shi4", {{0, 1}, {1, 2}}, {"d", "v"}, "bu2 shi4"},
        {"yi1 er4", {{0, 1}, {1, 2}}, {"m", "m"}, "yi1 er4"},
        {"yi1 er4", {{0, 1}, {1, 2}}, {"d", "m"}, "yi2 er4"},  // before a fourth tone, as in yi2 ge4
        {"yi1 er4", {{0, 2}}, {"m"}, "yi2 er4"},  // yi in a longer numeral word changes
        {"yi1 san1", {{0, 1}, {1, 2}}, {"d", "m"}, "yi4 san1"},
        {"yi1 ge4", {{0, 1}, {1, 5}}, {"m", "q"}, "yi1 ge4"},  // a range past the end is clipped
        {"ni3 hao3", {{0, 1}, {1, 2}}, {"r", "a"}, "ni2 hao3"},
        {"ni3", {{0, 1}}, {"r"}, "ni3"},
        {"", {}, {}, ""},
    };
    for (const auto& c : cases) {
        Syllables s = parse(c.input);
        MandarinToneSandhiPOS::apply(s, c.words, c.tags);
        EXPECT_EQ(show(s), c.expected) << c.input;
    }
}
