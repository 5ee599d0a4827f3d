#include "Brooksound/TTS/TextFrontEnd/JapaneseG2P.hpp"

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseCutlet.hpp"

#include <unicode/utf8.h>

namespace brooksound {

namespace fs = std::filesystem;

namespace {

bool isValidUtf8(std::string_view text) {
    std::int32_t i = 0;
    const std::int32_t n = std::int32_t(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

bool isLineBreak(char32_t s) {
    return (s >= 0x0A && s <= 0x0D) || s == 0x85 || s == 0x2028 || s == 0x2029;
}

std::set<std::string> loadWordList(const fs::path& file) {
    const auto bytes = MappedBytes::open(file);
    const std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!isValidUtf8(text)) throw KokoroAneError::modelNotLoaded("Japanese G2P asset " + file.filename().string() + " is not UTF-8");
    return JapaneseG2P::parseWordList(text);
}

} // namespace

std::set<std::string> JapaneseG2P::parseWordList(const std::string& text) {
    std::set<std::string> words;
    std::vector<char32_t> line;
    const auto finish = [&] {
        if (!line.empty()) words.insert(tts::trimmingHorizontalWhitespace(tts::utf8(line)));
        line.clear();
    };
    for (char32_t s : tts::scalars(text)) {
        if (isLineBreak(s)) finish();  // CR LF gives one break and an empty line, which is skipped
        else line.push_back(s);
    }
    finish();
    return words;
}

JapaneseG2P::JapaneseG2P(const fs::path& assetFolder)
    : tokenizer_(JapaneseMecabDictionary::load(assetFolder)), dictionaryWords_(loadWordList(assetFolder / "ja_words.txt")) {}

std::string JapaneseG2P::phonemizeNow(const std::string& text) const {
    const std::string trimmed = tts::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string result = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (result.empty()) throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + text + "'.");
    return result;
}

asio::awaitable<std::string> JapaneseG2P::phonemize(std::string text) {
    auto work = [this, &text] { return phonemizeNow(text); };
    co_return co_await isolated(work);
}

void validateJapaneseG2PAsset(const std::string& name, const fs::path& file) {
    const auto bytes = MappedBytes::open(file);
    if (name == "sys.dic" || name == "unk.dic") JapaneseMecabDictionary::validateLexiconData(bytes->bytes(), name);
    else if (name == "char.bin") JapaneseMecabDictionary::validateCharData(bytes->bytes());
    else if (name == "matrix.bin") JapaneseMecabDictionary::validateMatrixData(bytes->bytes());
    else if (bytes->size() == 0) throw KokoroAneError::modelNotLoaded("Japanese G2P asset " + name + " is empty");
}

} // namespace brooksound
