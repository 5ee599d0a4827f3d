#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brooksound {

class JapaneseTokenizer;

// Japanese text to the phoneme string the synthesis engines speak: number readings and character folds, the
// tokenizer's words read as hiragana, word-list joins, kana-by-kana conversion and punctuation spacing. Pure.
namespace JapaneseCutlet {

struct Word {
    std::string surface;
    std::string hira;
    std::int64_t charType = 0;
};
struct Token {
    std::string surface;
    bool space = false;
    bool operator==(const Token&) const = default;
};

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const std::set<std::string>& dictionaryWords);

std::string katakanaToHiragana(std::string_view text);
std::vector<Token> makeTokens(const std::vector<Word>& words, const std::set<std::string>& dictionaryWords);
Word mergeWords(const std::vector<Word>& group);
std::string wordPhonemes(const Word& word);
std::string kanaPhoneme(const std::optional<std::string>& previous, const std::string& current,
                        const std::optional<std::string>& next);
std::optional<std::string> voicedKana(const std::string& kana);
std::string fixGlottalStopSpacing(std::string_view text);
// The table entry of a kana, digraph or mark; absent when it has none.
std::optional<std::string> tableEntry(std::string_view key);

// Text preparation and number reading.
std::string normalizeText(std::string_view text);
std::string normalizeWidth(std::string_view text);
std::string numberReading(std::string_view digits);
std::string digitReading(std::string_view key);
std::string readDigits(std::string_view digits);
std::string readTwoDigits(std::string_view digits);
std::string readThreeDigits(std::string_view digits);
std::string readFourDigits(std::string_view digits, bool loneThousand);
std::string readLargeNumber(std::string_view digits);
bool isDecimalDigitCharacter(std::string_view character);

} // namespace JapaneseCutlet

} // namespace brooksound
