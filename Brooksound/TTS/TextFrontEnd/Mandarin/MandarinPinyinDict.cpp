#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPinyinDict.hpp"

#include <algorithm>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

namespace {

using Error = MandarinPinyinDict::LoadError;

// n readings, each a length byte and that many UTF-8 bytes, starting at pos; pos ends after the last one.
std::vector<std::string> readReadings(std::string_view bytes, size_t& pos, unsigned n, const std::string& what) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    std::vector<std::string> readings;
    readings.reserve(n);
    for (unsigned k = 0; k < n; ++k) {
        if (pos >= size) throw Error::truncated(what + " pinyin");
        const size_t length = data[pos];
        if (size < pos + 1 + length) throw Error::truncated(what + " pinyin payload");
        std::string_view text = bytes.substr(pos + 1, length);
        if (!VocabularyText::isValidUTF8(text)) throw Error::truncated(what + " pinyin utf8");
        readings.emplace_back(text);
        pos += 1 + length;
    }
    return readings;
}

} // namespace

MandarinPinyinDict::MandarinPinyinDict(Phrases p, Singles s) : phrases(std::move(p)), singles(std::move(s)) {
    maxPhraseCharCount = 1;
    for (const auto& [key, readings] : phrases)
        maxPhraseCharCount = std::max(maxPhraseCharCount, int(tts::characters(key).size()));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    Singles singles;
    size_t pos = 0;
    while (pos < size) {
        if (size < pos + 5) throw Error::truncated("singles");
        const std::uint32_t codePoint = mandarin::readU32LE(data + pos);
        const unsigned n = data[pos + 4];
        pos += 5;
        singles[codePoint] = readReadings(bytes, pos, n, "singles");
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    Phrases phrases;
    size_t pos = 0;
    while (pos < size) {
        if (size < pos + 3) throw Error::truncated("phrases");
        const size_t keyLength = mandarin::readU16LE(data + pos);
        if (size < pos + 3 + keyLength) throw Error::truncated("phrases payload");
        std::string_view key = bytes.substr(pos + 2, keyLength);
        if (!VocabularyText::isValidUTF8(key)) throw Error::truncated("phrases utf8");
        const unsigned n = data[pos + 2 + keyLength];
        pos += 3 + keyLength;
        phrases[std::string(key)] = readReadings(bytes, pos, n, "phrases");
    }
    return phrases;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
    Singles singles = parseSingles(mandarin::readFileBytes(singlesFile));
    Phrases phrases = parsePhrases(mandarin::readFileBytes(phrasesFile));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

} // namespace brooksound
