#pragma once
#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere {

// A language code such as "en", or "auto" for automatic detection. The code is always trimmed and
// lower-cased; mapping names and aliases to codes is normalizedCode's job.
class TranscriptionLanguage {
public:
    TranscriptionLanguage() : TranscriptionLanguage(std::string_view("auto")) {}
    explicit TranscriptionLanguage(std::string_view text);

    static const TranscriptionLanguage& autoDetect();
    static const TranscriptionLanguage& en();
    static const TranscriptionLanguage& vi();

    const std::string& rawValue() const { return rawValue_; }
    const std::string& id() const { return rawValue_; }
    // "Auto", the English name of a known code, or the code upper-cased.
    std::string displayName() const;

    // A user-entered or model-reported language name or code turned into a code; never fails.
    static std::string normalizedCode(std::string_view text);

    // The known codes with their English names, and lower-case names with the code they stand for.
    static const std::map<std::string, std::string, std::less<>>& codeTable();
    static const std::map<std::string, std::string, std::less<>>& aliasTable();

    friend bool operator==(const TranscriptionLanguage& a, const TranscriptionLanguage& b) { return a.rawValue_ == b.rawValue_; }
    // Ordered by display name, compared case-insensitively in the user's locale.
    friend bool operator<(const TranscriptionLanguage& a, const TranscriptionLanguage& b);
    friend bool operator>(const TranscriptionLanguage& a, const TranscriptionLanguage& b) { return b < a; }
    friend bool operator<=(const TranscriptionLanguage& a, const TranscriptionLanguage& b) { return !(b < a); }
    friend bool operator>=(const TranscriptionLanguage& a, const TranscriptionLanguage& b) { return !(a < b); }

private:
    std::string rawValue_;
};

void to_json(nlohmann::json& json, const TranscriptionLanguage& language);
void from_json(const nlohmann::json& json, TranscriptionLanguage& language);

// The primary subtag of a code ("en" of " EN-us "); none for an absent or empty code.
std::optional<std::string> primaryLanguageCode(const std::optional<std::string>& code);
// Whether the words of a transcript are separated by spaces, from its language or else its first letter.
bool transcriptUsesWordSpacing(const std::optional<std::string>& languageCode, std::string_view text);
// Whether a space goes between two transcript pieces when they are joined.
bool transcriptNeedsSpaceBetween(std::string_view left, std::string_view right, const std::optional<std::string>& languageCode);

} // namespace quillmere

template <>
struct std::hash<quillmere::TranscriptionLanguage> {
    std::size_t operator()(const quillmere::TranscriptionLanguage& l) const noexcept { return std::hash<std::string>{}(l.rawValue()); }
};
