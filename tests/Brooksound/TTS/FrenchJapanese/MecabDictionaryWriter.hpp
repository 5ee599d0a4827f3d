#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Writes small compiled Japanese dictionaries (the binary layout the reader expects) for tests and benches.
namespace ttstest {

struct DictWord {
    std::string surface;
    int leftID = 0;
    int rightID = 0;
    int cost = 0;
    std::string feature;  // comma-separated columns
};

struct DictCategory {
    std::string name;
    std::vector<DictWord> records;  // surface ignored (the category name is the key)
};

inline std::uint32_t charInfo(std::uint32_t typeMask, std::uint32_t defaultType, std::uint32_t length, bool group,
                              bool invoke) {
    return (typeMask & 0x3FFFFu) | (defaultType & 0xFFu) << 18 | (length & 0xFu) << 26 | std::uint32_t(group) << 30 |
           std::uint32_t(invoke) << 31;
}

// A double array over byte keys with the given values (a terminal per key).
std::vector<std::pair<std::int32_t, std::uint32_t>> buildDoubleArray(const std::map<std::string, std::int64_t>& keys);

// A lexicon file from its parts; the header's counts are taken from the parts unless overridden afterwards.
std::vector<std::uint8_t> lexiconBytes(const std::vector<std::pair<std::int32_t, std::uint32_t>>& units,
                                       const std::vector<DictWord>& tokens, const std::string& features,
                                       const std::vector<std::uint32_t>& featureOffsets, int leftSize, int rightSize);
// A lexicon over the words: records sorted by surface, one double-array key per surface.
std::vector<std::uint8_t> lexiconFromWords(std::vector<DictWord> words, int leftSize, int rightSize);
std::vector<std::uint8_t> charBytes(const std::vector<std::string>& names, const std::map<std::uint32_t, std::uint32_t>& infos,
                                    std::uint32_t defaultInfo);
std::vector<std::uint8_t> matrixBytes(int left, int right, const std::map<std::pair<int, int>, int>& costs);

void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

// The fixture dictionary: eleven categories in the usual order (DEFAULT, SPACE, KANJI, SYMBOL, NUMERIC, ALPHA,
// HIRAGANA, KATAKANA, KANJINUMERIC, GREEK, CYRILLIC), a few words whose feature columns hold pronunciation and
// kana reading, and a word list. Words (surface: pronunciation, reading):
//   東京 トーキョー, 都 ト, に ニ, 住む スム, 猫 ネコ, が ガ, 年 ネン, 何 * *, 人 ヒト and ニン (equal cost)
// Unknown words: hiragana and katakana runs (group bit), symbols and ASCII one by one, kanji without records.
// ☃ (U+2603) has defaultType 20 with the group bit; U+0000's class word is DEFAULT.
struct JapaneseFixture {
    std::vector<DictWord> words;
    std::vector<DictCategory> categories;
    std::map<std::uint32_t, std::uint32_t> infos;
    std::uint32_t defaultInfo = 0;
    int contexts = 3;
    std::map<std::pair<int, int>, int> costs;  // (right id of the earlier node, left id of the next) -> cost
    std::vector<std::string> wordList{"東京都"};

    JapaneseFixture();
    void write(const std::filesystem::path& folder) const;
};

} // namespace ttstest
