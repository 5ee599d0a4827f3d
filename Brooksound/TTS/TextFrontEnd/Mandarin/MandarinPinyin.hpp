#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Pinyin syllables of the Mandarin front end: parsing the two written forms, the bopomofo token form of the
// "v1.1-zh" vocabulary, erhua merging and the tone changes of connected speech.
namespace brooksound {

struct MandarinPinyinNormalizer {
    // One syllable: the toneless spelling ("v" for ü), tone 1-4 or 5 (neutral), and the r-colouring flag.
    struct Syllable {
        std::string base;
        int tone = 5;
        bool erhua = false;
        friend bool operator==(const Syllable&, const Syllable&) = default;
    };

    // Letters a-z in either case (ü and Ü read as v) followed by one tone digit 1-5; nothing otherwise.
    static std::optional<Syllable> parseNumbered(std::string_view text);
    // Tone-marked vowels become their base letter and set the tone (the later mark wins, 5 without any); every
    // other character is kept as written. Marks are found under canonical equivalence.
    static Syllable fromToneMarks(std::string_view text);
};

struct MandarinBopomofoMap {
    // Initial symbol + final symbol (+ ㄦ for erhua) + the tone digit; none for an empty base or a final the
    // tables lack. Tones outside 1-5 add no digit.
    static std::optional<std::string> encode(std::string_view base, int tone, bool erhua);
    // The y- and w- spellings as the finals they stand for (yu -> v, wei -> uei); other bases unchanged.
    static std::string rewriteGlides(std::string_view base);
    // The characters the driver passes through as punctuation.
    static bool isPunctuation(std::string_view character);
    static const std::vector<std::string>& punctuation();
    static const std::vector<std::pair<std::string, std::string>>& initials();  // in matching order
    static const std::vector<std::pair<std::string, std::string>>& finals();
};

struct MandarinErhua {
    // Folds every "er" syllable into a preceding syllable that is neither empty nor "er" (which gains erhua;
    // the er's tone is dropped).
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

struct MandarinToneSandhi {
    // The tone changes of 一 (yi), 不 (bu) and runs of third tones, on the syllables alone.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

struct MandarinToneSandhiPOS {
    // The same changes refined by word ranges [lower, upper) over the syllables and one tag per range ("m" is a
    // numeral): A-不-A keeps bu4, a lone numeral yi keeps its tone, third tones change inside words and across
    // word boundaries. Requires one tag per range.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                      const std::vector<std::pair<int, int>>& words, const std::vector<std::string>& tags);
};

} // namespace brooksound
