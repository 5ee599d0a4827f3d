#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

using Catalog = MandarinPolyphoneCatalog;

Catalog Catalog::parse(std::string_view text) {
    Catalog out;
    std::set<std::string> readings;
    std::unordered_map<std::string, std::vector<std::string>> readingsByChar;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        const std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty()) continue;
        const std::string line = tts::trimmingHorizontalWhitespace(piece);
        if (line.empty() || line.front() == '#') continue;
        const size_t separator = line.find_first_of("\t ");
        if (separator == std::string::npos)
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        const std::string character = line.substr(0, separator);
        if (tts::characters(character).size() != 1)
            throw LoadError::malformed("expected single hanzi in column 1, got '" + character + "'");
        const std::string reading = tts::trimmingHorizontalWhitespace(std::string_view(line).substr(separator + 1));
        if (reading.empty()) throw LoadError::malformed("empty bopomofo for '" + character + "'");
        if (!readingsByChar.count(character)) out.chars.push_back(character);
        readings.insert(reading);
        readingsByChar[character].push_back(reading);
    }
    // UTF-8 byte order is scalar order.
    out.labels.assign(readings.begin(), readings.end());
    std::map<std::string, int> labelIndex;
    for (size_t i = 0; i < out.labels.size(); ++i) labelIndex[out.labels[i]] = int(i);
    for (size_t i = 0; i < out.chars.size(); ++i) {
        const std::string& c = out.chars[i];
        std::vector<int> indices;
        for (const std::string& reading : readingsByChar[c]) {
            const int index = labelIndex[reading];
            if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
        }
        out.candidatesByChar[c] = std::move(indices);
        out.charIndex[c] = int(i);
    }
    return out;
}

Catalog Catalog::load(const std::filesystem::path& file) {
    const std::string text = mandarin::readFileBytes(file);
    if (!VocabularyText::isValidUTF8(text)) throw std::runtime_error(file.string() + " is not valid UTF-8");
    return parse(text);
}

const std::vector<int>* Catalog::candidates(const std::string& character) const {
    auto it = candidatesByChar.find(character);
    return it == candidatesByChar.end() ? nullptr : &it->second;
}

std::optional<std::string> Catalog::label(int index) const {
    if (index < 0 || size_t(index) >= labels.size()) return std::nullopt;
    return labels[size_t(index)];
}

std::optional<std::string> Catalog::numberedLabel(int index) const {
    if (auto text = label(index)) return bopomofoToneDigit(*text);
    return std::nullopt;
}

std::string Catalog::bopomofoToneDigit(std::string_view text) {
    if (text.empty()) return {};
    static const std::vector<std::pair<std::string_view, char>> marks{{"ˊ", '2'}, {"ˇ", '3'}, {"ˋ", '4'}, {"˙", '5'}};
    for (const auto& [mark, digit] : marks)
        if (text.ends_with(mark)) return std::string(text.substr(0, text.size() - mark.size())) + digit;
    return std::string(text) + '1';
}

} // namespace brooksound
