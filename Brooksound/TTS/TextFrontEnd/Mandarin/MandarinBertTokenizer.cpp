#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinBertTokenizer.hpp"

#include <stdexcept>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

using Error = MandarinBertTokenizer::LoadError;

Error Error::missingSpecialToken(const std::string& token) {
    return {Kind::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'"};
}
Error Error::emptyVocab(const std::filesystem::path& file) {
    return {Kind::emptyVocab, "BERT vocab at " + file.string() + " is empty"};
}
Error Error::tooManyLines(const std::filesystem::path& file) {
    return {Kind::tooManyLines, "BERT vocab at " + file.string() + " has more lines than 32-bit ids can number"};
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> v) : vocab(std::move(v)) {
    auto id = [this](const char* token) {
        auto it = vocab.find(token);
        if (it == vocab.end()) throw Error::missingSpecialToken(token);
        return it->second;
    };
    clsId = id("[CLS]");
    sepId = id("[SEP]");
    padId = id("[PAD]");
    unkId = id("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& file) {
    const std::string text = mandarin::readFileBytes(file);
    if (!VocabularyText::isValidUTF8(text)) throw std::runtime_error("BERT vocab at " + file.string() + " is not valid UTF-8");
    return parse(text, file);
}

MandarinBertTokenizer MandarinBertTokenizer::parse(std::string_view text, const std::filesystem::path& file,
                                                   std::uint64_t lineLimit) {
    if (text.empty()) throw Error::emptyVocab(file);
    std::uint64_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (text.back() == '\n') --lines;  // the empty piece after a final line feed is no line
    if (lines > lineLimit) throw Error::tooManyLines(file);

    std::unordered_map<std::string, std::int32_t> vocab;
    vocab.reserve(size_t(lines));
    size_t pos = 0;
    for (std::uint64_t i = 0; i < lines; ++i) {
        const size_t feed = text.find('\n', pos);
        std::string_view line = text.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        vocab[std::string(line)] = std::int32_t(i);
        pos = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& characters,
                                                             int maxLength) const {
    if (maxLength < 2) throw std::invalid_argument("MandarinBertTokenizer: maxLength must be at least 2");
    const size_t n = std::min(characters.size(), size_t(maxLength - 2));
    Encoded out;
    out.inputIds.reserve(size_t(maxLength));
    out.inputIds.push_back(clsId);
    out.tokenPositionForChar.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        out.tokenPositionForChar.push_back(int(k + 1));
        auto it = vocab.find(characters[k]);
        out.inputIds.push_back(it == vocab.end() ? unkId : it->second);
    }
    out.inputIds.push_back(sepId);
    out.attentionMask.assign(n + 2, 1);
    out.inputIds.resize(size_t(maxLength), padId);
    out.attentionMask.resize(size_t(maxLength), 0);
    out.tokenTypeIds.assign(size_t(maxLength), 0);
    return out;
}

} // namespace brooksound
