#include <gtest/gtest.h>

#include <cstdlib>

#include "Brooksound/TTS/TextFrontEnd/JapaneseG2P.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseMecabDictionary.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseTokenizer.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using Dict = JapaneseMecabDictionary;

void damageAndLookUp(const fs::path& source, unsigned seed, int rounds);

namespace {

// Debian's compiled dictionary (installed by scripts/install-deps.sh).
const fs::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";

bool haveIpadic() { return fs::exists(ipadic / "sys.dic"); }

std::uint32_t word(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// The prefix search written out plainly over the raw file bytes, to check the reader against.
std::vector<std::pair<std::int64_t, std::size_t>> plainSearch(const MappedBytes& file, const std::string& key) {
    const std::uint8_t* units = file.data() + 72;
    const std::size_t count = word(file.data() + 24) / 8;
    const auto base = [&](std::int64_t i) { return std::int32_t(word(units + 8 * i)); };
    const auto check = [&](std::int64_t i) { return word(units + 8 * i + 4); };
    std::vector<std::pair<std::int64_t, std::size_t>> found;
    std::int64_t b = base(0);
    for (std::size_t i = 0; i <= key.size(); ++i) {
        if (b >= 0 && std::size_t(b) < count && check(b) == std::uint32_t(b) && base(b) < 0)
            found.emplace_back(-std::int64_t(base(b)) - 1, i);
        if (i == key.size()) break;
        const std::int64_t p = b + static_cast<unsigned char>(key[i]) + 1;
        if (p < 0 || std::size_t(p) >= count || check(p) != std::uint32_t(b) || base(p) < 0) break;
        b = base(p);
    }
    return found;
}

} // namespace

TEST(IpadicDictionary, LoadsTheRealFiles) {
    ASSERT_TRUE(haveIpadic()) << ipadic << " is missing: run scripts/install-deps.sh";
    const auto dict = Dict::load(ipadic);
    const std::vector<std::string> names{"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA",
                                         "HIRAGANA", "KATAKANA", "KANJINUMERIC", "GREEK", "CYRILLIC"};
    EXPECT_EQ(dict->categoryNames(), names);
    EXPECT_EQ(dict->leftSize(), 1316u);
    EXPECT_EQ(dict->rightSize(), 1316u);
    EXPECT_TRUE(dict->system().data().isMapped());
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
        EXPECT_NO_THROW(validateJapaneseG2PAsset(name, ipadic / name)) << name;
    for (const auto& name : names) EXPECT_FALSE(dict->unknown().exactLookup(name).empty()) << name;
}

TEST(IpadicDictionary, LookupMatchesAPlainReadingOfTheSearch) {
    ASSERT_TRUE(haveIpadic()) << ipadic << " is missing: run scripts/install-deps.sh";
    const auto dict = Dict::load(ipadic);
    const std::string text = "東京都に住む";
    const auto entries = dict->system().lookup(text, text.size(), 0);
    // 東 has eight records, then 東京 one.
    ASSERT_GE(entries.size(), 9u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(entries[i].byteLength, 3) << i;
    EXPECT_EQ(entries[8].byteLength, 6);
    const auto columns = dict->system().features(entries[8].featureOffset);
    EXPECT_EQ(columns.column0, "名詞");
    EXPECT_EQ(columns.column1, "固有名詞");
    EXPECT_EQ(columns.column2, "地域");

    const auto plain = plainSearch(dict->system().data(), text);
    std::size_t expected = 0;
    for (const auto& [value, length] : plain) expected += std::size_t(value & 0xFF);
    EXPECT_EQ(entries.size(), expected);
    const auto reader = dict->system().commonPrefixSearch(text, text.size(), 0);
    ASSERT_EQ(reader.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(reader[i].first, plain[i].first);
        EXPECT_EQ(std::size_t(reader[i].second), plain[i].second);
    }
}

TEST(IpadicDictionary, TokenizerCutsIntoDictionaryWords) {
    ASSERT_TRUE(haveIpadic()) << ipadic << " is missing: run scripts/install-deps.sh";
    JapaneseTokenizer tokenizer(Dict::load(ipadic));
    const std::string text = "東京都に住む";
    const auto words = tokenizer.tokenize(text);
    ASSERT_GE(words.size(), 3u);
    std::string joined;
    for (const auto& w : words) {
        EXPECT_FALSE(w.isUnknown) << w.surface;
        joined += w.surface;
    }
    EXPECT_EQ(joined, text);
}

TEST(IpadicDictionary, DamagedCopiesNeverCrashLookups) {
    ASSERT_TRUE(haveIpadic()) << ipadic << " is missing: run scripts/install-deps.sh";
    damageAndLookUp(ipadic, 99, 12);
}
