#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Brooksound/ASR/Streaming/Tokenizer.hpp"

namespace brooksound {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;
    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// "<en>" -> "en"; anything not wrapped in both brackets unchanged.
std::string stripLanguageTagBrackets(const std::string& s);

// The multilingual vocabulary: language tags never reach the text, the first tag names the language,
// runs of spaces collapse. Read-only after construction, so managers may share one.
class NemotronMultilingualTokenizer {
public:
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabularyURL, std::set<int64_t> langTagTokenIds);

    NemotronMultilingualDecoded decode(const std::vector<int>& ids) const;
    std::optional<std::string> piece(int64_t id) const;
    // The tag id whose piece is exactly "<" + code + ">" (no case folding, no region stripping).
    std::optional<int64_t> languageTagTokenId(const std::string& code) const;

    const Tokenizer& base() const { return base_; }
    const std::set<int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

private:
    Tokenizer base_;
    std::set<int64_t> langTagTokenIds_;
};

}  // namespace brooksound
