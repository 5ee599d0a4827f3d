#include "Brooksound/ASR/MultilingualStreaming/NemotronMultilingualTokenizer.hpp"

#include <limits>

namespace brooksound {

std::string stripLanguageTagBrackets(const std::string& s) {
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') return s.substr(1, s.size() - 2);
    return s;
}

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabularyURL,
                                                             std::set<int64_t> langTagTokenIds)
    : base_(vocabularyURL), langTagTokenIds_(std::move(langTagTokenIds)) {}

std::optional<std::string> NemotronMultilingualTokenizer::piece(int64_t id) const {
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return std::nullopt;
    return base_.piece(int(id));
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<int>& ids) const {
    std::vector<int> textIds;
    textIds.reserve(ids.size());
    std::optional<std::string> language;
    for (int id : ids) {
        if (langTagTokenIds_.count(id)) {
            if (!language)
                if (auto p = base_.piece(id)) language = stripLanguageTagBrackets(*p);
            continue;
        }
        textIds.push_back(id);
    }
    const std::string joined = base_.decode(textIds);
    std::string text;
    text.reserve(joined.size());
    for (char ch : joined)
        if (!(ch == ' ' && !text.empty() && text.back() == ' ')) text.push_back(ch);
    return {std::move(text), std::move(language)};
}

std::optional<int64_t> NemotronMultilingualTokenizer::languageTagTokenId(const std::string& code) const {
    const std::string tag = "<" + code + ">";
    for (int64_t id : langTagTokenIds_)
        if (auto p = piece(id); p && *p == tag) return id;
    return std::nullopt;
}

}  // namespace brooksound
