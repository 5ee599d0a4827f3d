#include <gtest/gtest.h>

#include <random>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPinyinDict.hpp"
#include "MandarinFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using Dict = MandarinPinyinDict;

namespace {

template <typename F>
std::string failure(F parse) {
    try {
        parse();
    } catch (const Dict::LoadError& e) {
        return e.what();
    }
    return "(no error)";
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

} // namespace

TEST(MandarinPinyinDict, ParsesRecordsAndLaterOnesWin) {
    const std::string singles = zhtest::singlesBytes({
        {0x4F60, {"nǐ"}},
        {0x597D, {"hǎo", "hào"}},
        {0x4F60, {"ní"}},       // replaces the first record
        {0x1F600, {}},          // an empty list is kept
        {0x110000, {""}},       // code points are not checked; an empty reading is valid
    });
    const Dict::Singles parsed = Dict::parseSingles(singles);
    EXPECT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed.at(0x4F60), std::vector<std::string>{"ní"});
    EXPECT_EQ(parsed.at(0x597D), (std::vector<std::string>{"hǎo", "hào"}));
    EXPECT_TRUE(parsed.at(0x1F600).empty());
    EXPECT_EQ(parsed.at(0x110000), std::vector<std::string>{""});

    const std::string phrases = zhtest::phrasesBytes({
        {"你好", {"nǐ", "hǎo"}},
        {"中华人民", {"zhōng", "huá", "rén", "mín"}},
        {"你好", {"ní", "hǎo"}},
        {"", {}},
    });
    const Dict::Phrases parsedPhrases = Dict::parsePhrases(phrases);
    EXPECT_EQ(parsedPhrases.size(), 3u);
    EXPECT_EQ(parsedPhrases.at("你好"), (std::vector<std::string>{"ní", "hǎo"}));

    // Four characters of three bytes each: the count is in characters.
    const Dict dict(parsedPhrases, parsed);
    EXPECT_EQ(dict.maxPhraseCharCount, 4);
    EXPECT_EQ(Dict(Dict::parsePhrases(zhtest::phrasesBytes({{"ab", {"a", "b"}}, {"e\u0301e\u0301e\u0301", {}}})), {})
                  .maxPhraseCharCount,
              3);
}

TEST(MandarinPinyinDict, EmptyFilesAndLoading) {
    quill::testing::TempDir dir("/tmp/wt-tts-dict-");
    zhtest::writeFile(dir / "pinyin_single.bin", "");
    zhtest::writeFile(dir / "pinyin_phrases.bin", "");
    const Dict empty = Dict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    EXPECT_TRUE(empty.singles.empty());
    EXPECT_TRUE(empty.phrases.empty());
    EXPECT_EQ(empty.maxPhraseCharCount, 1);

    zhtest::writeFile(dir / "pinyin_single.bin", zhtest::singlesBytes({{0x597D, {"hǎo"}}}));
    zhtest::writeFile(dir / "pinyin_phrases.bin", zhtest::phrasesBytes({{"你好", {"nǐ", "hǎo"}}}));
    const Dict dict = Dict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    EXPECT_EQ(dict.singles.at(0x597D), std::vector<std::string>{"hǎo"});
    EXPECT_EQ(dict.maxPhraseCharCount, 2);
    EXPECT_THROW(Dict::load(dir / "nothing.bin", dir / "pinyin_phrases.bin"), std::filesystem::filesystem_error);
    zhtest::writeFile(dir / "broken.bin", bytes({1, 2}));
    EXPECT_EQ(failure([&] { Dict::load(dir / "pinyin_single.bin", dir / "broken.bin"); }),
              "Mandarin G2P dict phrases is truncated");
}

TEST(MandarinPinyinDict, EveryTruncationHasItsDetail) {
    const std::vector<std::pair<std::string, std::string>> singles{
        {bytes({0x60, 0x4F, 0, 0}), "singles"},
        {zhtest::singlesBytes({{0x597D, {"hǎo"}}}) + bytes({1}), "singles"},
        {bytes({0x60, 0x4F, 0, 0, 2, 2, 'n', 'i'}), "singles pinyin"},
        {bytes({0x60, 0x4F, 0, 0, 1, 5, 'n', 'i'}), "singles pinyin payload"},
        {bytes({0x60, 0x4F, 0, 0, 1, 1, 0xFF}), "singles pinyin utf8"},
    };
    for (const auto& [data, detail] : singles)
        EXPECT_EQ(failure([&] { Dict::parseSingles(data); }), "Mandarin G2P dict " + detail + " is truncated") << detail;
    const std::vector<std::pair<std::string, std::string>> phrases{
        {bytes({6, 0}), "phrases"},
        {bytes({6, 0, 'a', 'b', 'c'}), "phrases payload"},
        {bytes({2, 0, 'a', 'b'}), "phrases payload"},  // the key fits but its count byte does not
        {bytes({1, 0, 0xFF, 0}), "phrases utf8"},
        {bytes({1, 0, 'a', 1}), "phrases pinyin"},
        {bytes({1, 0, 'a', 1, 3, 'x'}), "phrases pinyin payload"},
        {bytes({1, 0, 'a', 1, 2, 0xC3, 0x28}), "phrases pinyin utf8"},
    };
    for (const auto& [data, detail] : phrases)
        EXPECT_EQ(failure([&] { Dict::parsePhrases(data); }), "Mandarin G2P dict " + detail + " is truncated") << detail;
}

// Cut and damaged files give load errors, never a crash or a read past the end.
TEST(MandarinPinyinDict, DamagedFilesFailCleanly) {
    const std::string singles = zhtest::singlesBytes({{0x4F60, {"nǐ"}}, {0x597D, {"hǎo", "hào"}}, {0x884C, {"xíng", "háng"}}});
    const std::string phrases = zhtest::phrasesBytes({{"你好", {"nǐ", "hǎo"}}, {"银行", {"yín", "háng"}}});
    std::mt19937 random(66);
    for (const std::string* original : {&singles, &phrases}) {
        const bool isSingles = original == &singles;
        auto parse = [&](const std::string& data) {
            if (isSingles) Dict::parseSingles(data);
            else Dict::parsePhrases(data);
        };
        for (size_t cut = 0; cut < original->size(); ++cut) {
            const std::string data = original->substr(0, cut);
            try {
                parse(data);
            } catch (const Dict::LoadError&) {
            }
        }
        for (int round = 0; round < 2000; ++round) {
            std::string data = *original;
            const int flips = 1 + int(random() % 4);
            for (int f = 0; f < flips; ++f) data[random() % data.size()] ^= char(1 << (random() % 8));
            if (random() % 2) data.resize(random() % data.size());
            try {
                parse(data);
            } catch (const Dict::LoadError&) {
            }
        }
    }
    SUCCEED();
}
