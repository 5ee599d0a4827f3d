#include "Brooksound/TTS/Kokoro/KokoroAneEnglishPhonemizer.hpp"

#include <algorithm>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/EnglishTextNormalizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/G2PModel.hpp"

namespace brooksound {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("KokoroAneEnglishPhonemizer");
    return instance;
}

const std::set<std::string>& leadingApostropheWords() {
    static const std::set<std::string> words{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return words;
}

bool isLetterChar(const std::string& c) { return !c.empty() && tts::isLetter(tts::firstScalar(c)); }
bool isNumberChar(const std::string& c) { return !c.empty() && tts::hasNumericType(tts::firstScalar(c)); }
bool isLetterOrNumber(const std::string& c) { return isLetterChar(c) || isNumberChar(c); }
bool isWhitespaceChar(const std::string& c) {
    return !c.empty() && tts::isWhitespaceOrNewline(tts::firstScalar(c));
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string concatenated(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
}

// The word without its last two characters ("'s").
std::string withoutPossessive(const std::string& word) {
    auto chars = tts::characters(word);
    chars.resize(chars.size() >= 2 ? chars.size() - 2 : 0);
    return concatenated(chars);
}

std::string possessiveSuffix(const std::string& basePhonemes) {
    static const std::set<std::string> voiceless{"p", "t", "k", "f", "θ"};
    static const std::set<std::string> sibilant{"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
    const auto chars = tts::characters(basePhonemes);
    const std::string last = chars.empty() ? std::string() : chars.back();
    if (voiceless.count(last)) return "s";
    if (sibilant.count(last)) return "ᵻz";
    return "z";
}

bool isAcronym(const std::string& word) {
    const auto chars = tts::characters(word);
    if (chars.size() < 2 || chars.size() > 5) return false;
    return std::all_of(chars.begin(), chars.end(),
                       [](const std::string& c) { return c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z'; });
}

} // namespace

std::string KokoroAneEnglishPhonemizer::lexiconKey(const std::string& word) {
    std::string key;
    for (char32_t s : tts::scalars(tts::lowercased(word))) {
        if (tts::isLetter(s) || tts::isDecimalDigit(s) || s == U'\'') key += tts::utf8(s);
    }
    return key;
}

std::vector<std::string> KokoroAneEnglishPhonemizer::tokenize(const std::string& text) {
    const auto chars = tts::characters(text);
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) tokens.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        if (isWhitespaceChar(c)) {
            flush();
        } else if (isLetterOrNumber(c) || c == "-") {
            current += c;
        } else if (c == "'") {
            if (!current.empty() && i + 1 < chars.size() && isLetterOrNumber(chars[i + 1])) {
                current += c;
            } else if (!current.empty()) {
                flush();
                tokens.push_back(c);
            } else {
                std::string run;
                for (std::size_t j = i + 1; j < chars.size() && isLetterChar(chars[j]); ++j) run += chars[j];
                if (leadingApostropheWords().count("'" + tts::lowercased(run))) {
                    current = c;
                } else {
                    tokens.push_back(c);
                }
            }
        } else {
            flush();
            tokens.push_back(c);
        }
    }
    flush();
    return tokens;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::customLookup(const std::string& word) const {
    if (customLexicon.empty()) return std::nullopt;
    if (auto hit = customLexicon.find(word); hit != customLexicon.end()) return hit->second;
    if (auto hit = customLexicon.find(lexiconKey(word)); hit != customLexicon.end()) return hit->second;
    return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::lexiconLookup(const std::string& word) const {
    const std::string key = lexiconKey(word);
    return firstLexiconHit({
        {&caseSensitiveWordToPhonemes, word},
        {&caseSensitiveWordToPhonemes, key},
        {&wordToPhonemes, tts::lowercased(word)},
        {&wordToPhonemes, key},
    });
}

std::optional<std::string> KokoroAneEnglishPhonemizer::firstLexiconHit(
    const std::vector<std::pair<const Lexicon*, std::string>>& probes) {
    for (const auto& [lexicon, probe] : probes) {
        if (lexicon->empty()) continue;
        const auto hit = lexicon->find(probe);
        if (hit == lexicon->end()) continue;
        if (hit->second.empty()) return std::nullopt;
        return concatenated(hit->second);
    }
    return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::spell(const std::string& word) const {
    if (caseSensitiveWordToPhonemes.empty()) return std::nullopt;
    std::vector<std::string> letters;
    for (const auto& c : tts::characters(word)) {
        const auto hit = caseSensitiveWordToPhonemes.find(c);
        if (hit == caseSensitiveWordToPhonemes.end() || hit->second.empty()) return std::nullopt;
        letters.push_back(concatenated(hit->second));
    }
    return tts::joined(letters, " ");
}

asio::awaitable<std::optional<std::string>> KokoroAneEnglishPhonemizer::resolve(std::string word,
                                                                                bool allowG2P) const {
    if (auto custom = customLookup(word)) co_return custom;

    if (EnglishTextNormalizer::letterNameOverrides().count(word)) {
        if (auto spelled = spell(word)) co_return spelled;
        logger().warning("Letter-name override '" + word + "' unspellable (missing per-letter lexicon entries); " +
                         "falling back to the bundled pronunciation");
    }

    if (auto found = lexiconLookup(word)) co_return found;

    if (isAcronym(word)) {
        if (auto spelled = spell(word)) co_return spelled;
    }

    const bool hyphenated = contains(word, "-");
    const std::string lower = tts::lowercased(word);
    if (hyphenated && endsWith(lower, "'s")) {
        const std::string base = withoutPossessive(word);
        if (!base.empty() && !endsWith(base, "'")) {
            std::optional<std::string> found = customLookup(base);
            if (!found) found = lexiconLookup(base);
            if (found && !found->empty()) co_return *found + possessiveSuffix(*found);
        }
    }

    if (hyphenated) {
        const auto pieces = tts::splitDroppingEmpty(word, '-');
        if (pieces.size() >= 2) {
            std::vector<std::string> parts;
            bool complete = true;
            for (const auto& piece : pieces) {
                auto part = co_await resolve(piece, allowG2P);
                if (!part || part->empty()) {
                    complete = false;
                    break;
                }
                parts.push_back(*part);
            }
            if (complete) co_return tts::joined(parts, " ");
        }
    }

    if (tts::characters(lower).size() > 2 && endsWith(lower, "'s")) {
        const std::string base = withoutPossessive(word);
        if (!base.empty() && !endsWith(base, "'")) {
            auto found = co_await resolve(base, false);
            if (found && !found->empty()) co_return *found + possessiveSuffix(*found);
        }
    }

    const std::string key = lexiconKey(word);
    if (!allowG2P || key.empty()) co_return std::nullopt;
    std::optional<std::vector<std::string>> answer;
    try {
        answer = co_await G2PModel::shared().phonemize(key);
    } catch (const std::exception& error) {
        logger().warning("G2P failed on word '" + key + "': " + error.what());
        throw;
    }
    if (!answer || answer->empty()) {
        logger().warning("G2P returned nil for word '" + key + "' — skipping");
        co_return std::nullopt;
    }
    co_return concatenated(*answer);
}

asio::awaitable<std::string> KokoroAneEnglishPhonemizer::phonemize(std::string text) const {
    std::string trimmed = tts::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::string plain = trimmed;
    for (const char* variant : {"\u2019", "\u2018", "\u02BC"}) plain = replaceAll(plain, variant, "'");

    std::vector<std::string> output;
    for (const auto& token : tokenize(plain)) {
        if (token.empty()) continue;
        const auto chars = tts::characters(token);
        if (chars.size() > 1 || isLetterOrNumber(token)) {
            auto word = co_await resolve(token, true);
            if (word) output.push_back(*word);
        } else if (allowedPunctuation.count(token)) {
            if (output.empty()) {
                output.push_back(token);
            } else {
                output.back() += token;
            }
        }
    }
    std::string joined = tts::joined(output, " ");
    if (joined.empty()) {
        throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    }
    co_return joined;
}

} // namespace brooksound
