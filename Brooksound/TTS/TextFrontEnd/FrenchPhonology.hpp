#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Brooksound/TTS/Kokoro/KokoroAneLexicon.hpp"

namespace brooksound {

// French word rules and the text-level conversion of the French front end: tokens, multi-word expressions,
// elision, acronyms, hyphenated words, stress per word, liaison and joining. Pure; the tables are constant.
namespace FrenchPhonology {

struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
    bool operator==(const Token&) const = default;
};

struct LookupResult {
    enum class Kind { nothing, lexicon, raw };
    Kind kind = Kind::nothing;
    std::string phonemes;
    bool hAspire = false;
    static LookupResult none() { return {}; }
    static LookupResult lexiconEntry(std::string p, bool h) { return {Kind::lexicon, std::move(p), h}; }
    static LookupResult rawEntry(std::string p) { return {Kind::raw, std::move(p), false}; }
};

using Lookup = std::function<LookupResult(const std::string& word)>;
using KnownWord = std::function<bool(const std::string& word)>;

enum StressMode : int { primary = 0, secondary = 1, unstressed = 2 };

// The text-level conversion.
std::string convert(const std::string& text, const KnownWord& isKnown, const Lookup& lookup);
std::vector<Token> tokenize(const std::string& text);

// Word rules.
LookupResult lexiconLookup(const std::string& word, const KokoroAneLexicon& lexicon);
std::pair<std::string, bool> wordPhonemes(const std::string& word, int mode, const Lookup& lookup);
std::string applyStress(const std::string& phonemes, int mode);
std::string stripStress(const std::string& phonemes);
int lastVowelIndex(const std::vector<char32_t>& scalars);
std::string adjustPhonemes(const std::string& phonemes, const std::string& spelling);
bool startsWithVowelSound(const std::string& phonemes);
std::string applyLiaison(const std::string& word, const std::string& phonemes);
bool isAcronym(const std::string& text);
std::string spellAcronym(const std::string& word);

// The patterns the corrections and liaison use; every one must compile (a shipped pattern that does not is a
// fault, not a step to skip quietly).
const std::vector<std::string>& patterns();

} // namespace FrenchPhonology

} // namespace brooksound
