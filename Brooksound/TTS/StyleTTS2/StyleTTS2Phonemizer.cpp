#include "Brooksound/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"

#include <algorithm>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Brooksound/TTS/TextFrontEnd/EnglishTextNormalizer.hpp"
#include "Brooksound/TTS/TextFrontEnd/G2PModel.hpp"

namespace brooksound {

const std::string StyleTTS2TextCleaner::pad = "$";
const std::string StyleTTS2TextCleaner::punctuation = ";:,.!?¡¿—…\"«»“” ";
const std::string StyleTTS2TextCleaner::letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const std::string StyleTTS2TextCleaner::lettersIPA =
    "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'̩'ᵻ";

const std::vector<std::string>& StyleTTS2TextCleaner::symbols() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> all{pad};
        for (const std::string* block : {&punctuation, &letters, &lettersIPA}) {
            for (auto& c : tts::characters(*block)) all.push_back(std::move(c));
        }
        return all;
    }();
    return table;
}

const std::unordered_map<std::string, std::int32_t>& StyleTTS2TextCleaner::symbolToId() {
    static const std::unordered_map<std::string, std::int32_t> ids = [] {
        std::unordered_map<std::string, std::int32_t> map;
        const auto& all = symbols();
        for (std::size_t i = 0; i < all.size(); ++i) map.emplace(all[i], static_cast<std::int32_t>(i));
        return map;
    }();
    return ids;
}

std::vector<std::int32_t> StyleTTS2TextCleaner::encode(const std::string& phonemes, bool prependPad) {
    const auto& ids = symbolToId();
    std::vector<std::int32_t> out;
    if (prependPad) out.push_back(0);
    for (const auto& c : tts::characters(phonemes)) {
        if (auto hit = ids.find(c); hit != ids.end()) out.push_back(hit->second);
    }
    return out;
}

namespace {

const AppLogger& logger() {
    static const AppLogger instance("StyleTTS2Phonemizer");
    return instance;
}

bool isPunctuationToken(const std::string& token) {
    static const auto marks = tts::characters(StyleTTS2TextCleaner::punctuation);
    const auto chars = tts::characters(token);
    return std::all_of(chars.begin(), chars.end(),
                       [](const std::string& c) { return std::find(marks.begin(), marks.end(), c) != marks.end(); });
}

bool isAcronym(const std::string& word) {
    const auto chars = tts::characters(word);
    if (chars.size() < 2 || chars.size() > 5) return false;
    return std::all_of(chars.begin(), chars.end(),
                       [](const std::string& c) { return c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z'; });
}

std::string concatenated(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
}

} // namespace

std::string StyleTTS2Phonemizer::expandDiphthongs(const std::string& phonemes) {
    std::string out;
    out.reserve(phonemes.size() + 8);
    for (char c : phonemes) {
        switch (c) {
        case 'A': out += "eɪ"; break;
        case 'O': out += "oʊ"; break;
        case 'I': out += "aɪ"; break;
        case 'Y': out += "ɔɪ"; break;
        case 'W': out += "aʊ"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<std::string> StyleTTS2Phonemizer::tokenize(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) tokens.push_back(current);
        current.clear();
    };
    for (const auto& c : tts::characters(text)) {
        const char32_t s = tts::firstScalar(c);
        if (tts::isWhitespaceOrNewline(s)) {
            flush();
        } else if (tts::isLetter(s) || tts::hasNumericType(s) || c == "'" || c == "-") {
            current += c;
        } else {
            flush();
            tokens.push_back(c);
        }
    }
    flush();
    return tokens;
}

std::optional<std::string> StyleTTS2Phonemizer::lexiconLookup(const std::string& word) const {
    const std::string key = KokoroAneEnglishPhonemizer::lexiconKey(word);
    std::vector<std::pair<const Lexicon*, std::string>> probes{{&caseSensitiveWordToPhonemes, word}};
    if (!key.empty()) {
        probes.push_back({&caseSensitiveWordToPhonemes, key});
        probes.push_back({&wordToPhonemes, key});
    }
    return KokoroAneEnglishPhonemizer::firstLexiconHit(probes);
}

std::optional<std::string> StyleTTS2Phonemizer::spell(const std::string& word) const {
    if (caseSensitiveWordToPhonemes.empty()) return std::nullopt;
    std::vector<std::string> letters;
    for (const auto& c : tts::characters(word)) {
        const auto hit = caseSensitiveWordToPhonemes.find(c);
        if (hit == caseSensitiveWordToPhonemes.end() || hit->second.empty()) return std::nullopt;
        letters.push_back(expandDiphthongs(concatenated(hit->second)));
    }
    return tts::joined(letters, " ");
}

asio::awaitable<std::string> StyleTTS2Phonemizer::phonemize(std::string text) const {
    const std::string trimmed = tts::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) co_return std::string();
    const auto tokens = tokenize(EnglishTextNormalizer::normalize(trimmed));

    std::vector<std::string> elements;
    int lexiconHits = 0;
    int g2pFallbacks = 0;
    bool resolved = false;
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        if (isPunctuationToken(token)) {
            elements.push_back(token);
            resolved = true;
            continue;
        }
        const std::string& word = token;
        if (EnglishTextNormalizer::letterNameOverrides().count(word)) {
            if (auto spelled = spell(word)) {
                elements.push_back(*spelled);
                ++lexiconHits;
                resolved = true;
                continue;
            }
            logger().notice("Letter-name override '" + word + "' unspellable (missing per-letter lexicon " +
                            "entries); falling back to the bundled pronunciation");
        }
        if (auto found = lexiconLookup(word)) {
            elements.push_back(expandDiphthongs(*found));
            ++lexiconHits;
            resolved = true;
            continue;
        }
        if (isAcronym(word)) {
            if (auto spelled = spell(word)) {
                elements.push_back(*spelled);
                ++lexiconHits;
                resolved = true;
                continue;
            }
        }
        std::optional<std::vector<std::string>> answer;
        try {
            answer = co_await G2PModel::shared().phonemize(word);
        } catch (const std::exception& error) {
            logger().warning("G2P failed for '" + word + "': " + error.what() + "; passing graphemes");
            elements.push_back(word);
            continue;
        }
        const std::string g2p = answer ? concatenated(*answer) : std::string();
        if (g2p.empty()) {
            logger().notice("G2P returned nil for '" + word + "'; passing graphemes");
            elements.push_back(word);
            continue;
        }
        elements.push_back(expandDiphthongs(g2p));
        ++g2pFallbacks;
        resolved = true;
    }
    if (!wordToPhonemes.empty()) {
        logger().debug("Phonemized " + std::to_string(tokens.size()) + " tokens — lexicon hits: " +
                       std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pFallbacks));
    }
    if (!resolved) {
        auto chars = tts::characters(text);
        if (chars.size() > 40) chars.resize(40);
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  concatenated(chars) + "')");
    }
    co_return tts::joined(elements, " ");
}

asio::awaitable<std::vector<std::int32_t>> StyleTTS2Phonemizer::phonemizeToTokenIds(std::string text) const {
    const std::string phonemes = co_await phonemize(std::move(text));
    co_return StyleTTS2TextCleaner::encode(phonemes, true);
}

} // namespace brooksound
