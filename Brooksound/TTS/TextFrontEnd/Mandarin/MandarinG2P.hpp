#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinCustomLexicon.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinG2pwModel.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinJiebaHmm.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPinyin.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPinyinDict.hpp"

// Chinese text to the bopomofo token string of the Mandarin voices: numbers read out, punctuation mapped, words
// found by the user lexicon, the phrase dictionary and the HMM cutter, polyphones asked of the model, then erhua,
// tone sandhi and the token form per run of syllables. A plain value; errors are
// KokoroAneError::inputProcessingFailed.
namespace brooksound {

class MandarinG2P {
public:
    struct Segment {
        enum class Kind { pinyin, syllables, punctuation, literal, bopomofoOverride };
        Kind kind = Kind::literal;
        std::span<const std::string> pinyin;                        // pinyin: tone-marked readings (the dictionary's)
        int charCount = 0;                                          // pinyin: characters covered
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;  // syllables
        std::string text;                                           // punctuation, literal, bopomofoOverride
    };
    struct PolyphoneTarget {
        int segmentIdx = 0;
        int charPos = 0;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    MandarinPinyinDict dict;
    std::optional<MandarinJiebaHmm> jiebaHmm;
    std::shared_ptr<MandarinG2pwModel> g2pw;
    MandarinCustomLexicon customLexicon;

    asio::awaitable<std::string> phonemize(std::string text) const;

    // Some scalar is a CJK ideograph (unified, extensions, compatibility) or 〇.
    static bool containsHan(std::string_view text);
    // Full-width and corner-bracket punctuation to the forms the voices know; whitespace runs to one space.
    static std::string normalizePunctuation(std::string_view text);
    // The segments of the characters and the single polyphonic characters to ask the model about.
    std::pair<std::vector<Segment>, std::vector<PolyphoneTarget>> segment(const std::vector<std::string_view>& chars) const;
    // Step 5 of phonemizing: the segments as the token string (erhua, sandhi and encoding per syllable run).
    static std::string assemble(const std::vector<Segment>& segments);
};

} // namespace brooksound
