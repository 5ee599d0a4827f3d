#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinCustomLexicon.hpp"

#include <algorithm>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

namespace {

const std::string prefix = "MandarinCustomLexicon: ";

KokoroAneError failure(const std::string& message) { return KokoroAneError::inputProcessingFailed(prefix + message); }

bool isWhitespaceCharacter(std::string_view character) {
    for (char32_t c : tts::scalars(character))
        if (!tts::isWhitespaceOrNewline(c)) return false;
    return !character.empty();
}

} // namespace

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon* instance = new MandarinCustomLexicon();
    return *instance;
}

const std::set<std::string>& MandarinCustomLexicon::vocabularyCharacters() {
    static const auto* set = [] {
        auto* out = new std::set<std::string>();
        for (const auto& [spelling, symbol] : MandarinBopomofoMap::initials()) out->insert(symbol);
        for (const auto& [spelling, symbol] : MandarinBopomofoMap::finals()) out->insert(symbol);
        for (const char* digit : {"1", "2", "3", "4", "5"}) out->insert(digit);
        for (const auto& p : MandarinBopomofoMap::punctuation()) out->insert(p);
        return out;
    }();
    return *set;
}

MandarinCustomLexicon::Token MandarinCustomLexicon::parseToken(std::string_view token, const std::string& word) {
    const std::string p = "'" + word;
    if (token.empty()) throw failure(p + "' has an empty token");
    if (token.front() == '@') {
        const std::string_view rest = token.substr(1);
        if (rest.empty()) throw failure(p + "' has a bare '@' token");
        const auto& allowed = vocabularyCharacters();
        for (const std::string& c : tts::characters(rest))
            if (!allowed.count(c))
                throw failure(p + "' bopomofo token contains char '" + c + "' that is not in the v1.1-zh vocab");
        return Token::makeBopomofo(std::string(rest));
    }
    auto syllable = MandarinPinyinNormalizer::parseNumbered(token);
    if (!syllable)
        throw failure(p + "' has invalid pinyin token '" + std::string(token) +
                      "' (expected base+tone-digit, e.g. 'zi4')");
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        throw failure(p + "' token '" + std::string(token) + "' parsed but MandarinBopomofoMap can't encode it");
    return Token::makeSyllable(*syllable);
}

MandarinCustomLexicon::MandarinCustomLexicon(const RawEntries& raw) {
    for (const auto& [word, tokens] : raw) {
        if (word.empty()) throw failure("empty word");
        if (tokens.empty()) throw failure("'" + word + "' has no tokens");
        std::vector<Token> parsed;
        parsed.reserve(tokens.size());
        for (const std::string& token : tokens) parsed.push_back(parseToken(token, word));
        entries_.emplace(word, std::move(parsed));
    }
    computeMaxKeyCharCount();
}

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
    computeMaxKeyCharCount();
}

void MandarinCustomLexicon::computeMaxKeyCharCount() {
    maxKeyCharCount_ = 0;
    for (const auto& [word, tokens] : entries_)
        maxKeyCharCount_ = std::max(maxKeyCharCount_, int(tts::characters(word).size()));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    const std::string bytes = mandarin::readFileBytes(file);
    if (!VocabularyText::isValidUTF8(bytes)) throw failure("file is not valid UTF-8 at " + file.string());
    return parse(bytes);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    RawEntries raw;
    size_t lineNumber = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t feed = text.find('\n', pos);
        std::string_view line = text.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
        // A carriage return ending the line belongs to the line end, as a line feed does.
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lineNumber;
        pos = feed == std::string_view::npos ? text.size() + 1 : feed + 1;

        const std::string trimmed = tts::trimmingHorizontalWhitespace(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        std::vector<std::string> fields;
        std::string field;
        for (const std::string& c : tts::characters(trimmed)) {
            if (isWhitespaceCharacter(c)) {
                if (!field.empty()) fields.push_back(std::move(field));
                field.clear();
            } else {
                field += c;
            }
        }
        if (!field.empty()) fields.push_back(std::move(field));
        if (fields.size() < 2)
            throw failure("line " + std::to_string(lineNumber) + " has no tokens: '" + trimmed + "'");
        if (raw.count(fields[0]))
            throw failure("duplicate word '" + fields[0] + "' on line " + std::to_string(lineNumber));
        raw.emplace(fields[0], std::vector<std::string>(fields.begin() + 1, fields.end()));
    }
    return MandarinCustomLexicon(raw);
}

MandarinCustomLexicon MandarinCustomLexicon::merging(const MandarinCustomLexicon& other) const {
    Entries merged = entries_;
    for (const auto& [word, tokens] : other.entries_) merged[word] = tokens;
    return MandarinCustomLexicon(std::move(merged));
}

namespace {

template <typename Text>
std::optional<std::pair<int, const std::vector<MandarinCustomLexicon::Token>*>>
longestIn(const MandarinCustomLexicon::Entries& entries, int maxKeyCharCount, const std::vector<Text>& characters,
          size_t start) {
    if (entries.empty() || start >= characters.size()) return std::nullopt;
    const size_t longest = std::min(characters.size() - start, size_t(maxKeyCharCount));
    std::string key;
    for (size_t length = longest; length >= 1; --length) {
        key.clear();
        for (size_t k = start; k < start + length; ++k) key += characters[k];
        if (auto it = entries.find(key); it != entries.end()) return std::pair{int(length), &it->second};
    }
    return std::nullopt;
}

} // namespace

std::optional<std::pair<int, const std::vector<MandarinCustomLexicon::Token>*>>
MandarinCustomLexicon::longestMatch(const std::vector<std::string>& characters, size_t start) const {
    return longestIn(entries_, maxKeyCharCount_, characters, start);
}

std::optional<std::pair<int, const std::vector<MandarinCustomLexicon::Token>*>>
MandarinCustomLexicon::longestMatch(const std::vector<std::string_view>& characters, size_t start) const {
    return longestIn(entries_, maxKeyCharCount_, characters, start);
}

} // namespace brooksound
