#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

#include <memory>
#include <set>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Storage/JSONCoding.hpp"
#include "QuillmereApp/Support/Text.hpp"

namespace quillmere {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

constexpr std::pair<const char*, const char*> kCodes[] = {
    {"af", "Afrikaans"}, {"am", "Amharic"}, {"ar", "Arabic"}, {"as", "Assamese"}, {"auto", "Auto"},
    {"az", "Azerbaijani"}, {"ba", "Bashkir"}, {"be", "Belarusian"}, {"bg", "Bulgarian"}, {"bn", "Bengali"},
    {"bo", "Tibetan"}, {"br", "Breton"}, {"bs", "Bosnian"}, {"ca", "Catalan"}, {"cs", "Czech"},
    {"cy", "Welsh"}, {"da", "Danish"}, {"de", "German"}, {"el", "Greek"}, {"en", "English"},
    {"es", "Spanish"}, {"et", "Estonian"}, {"eu", "Basque"}, {"fa", "Persian"}, {"fi", "Finnish"},
    {"fil", "Filipino"}, {"fo", "Faroese"}, {"fr", "French"}, {"gl", "Galician"}, {"gu", "Gujarati"},
    {"ha", "Hausa"}, {"haw", "Hawaiian"}, {"he", "Hebrew"}, {"hi", "Hindi"}, {"hr", "Croatian"},
    {"ht", "Haitian Creole"}, {"hu", "Hungarian"}, {"hy", "Armenian"}, {"id", "Indonesian"}, {"is", "Icelandic"},
    {"it", "Italian"}, {"ja", "Japanese"}, {"jw", "Javanese"}, {"ka", "Georgian"}, {"kk", "Kazakh"},
    {"km", "Khmer"}, {"kn", "Kannada"}, {"ko", "Korean"}, {"la", "Latin"}, {"lb", "Luxembourgish"},
    {"ln", "Lingala"}, {"lo", "Lao"}, {"lt", "Lithuanian"}, {"lv", "Latvian"}, {"mg", "Malagasy"},
    {"mi", "Maori"}, {"mk", "Macedonian"}, {"ml", "Malayalam"}, {"mn", "Mongolian"}, {"mr", "Marathi"},
    {"ms", "Malay"}, {"mt", "Maltese"}, {"my", "Myanmar"}, {"ne", "Nepali"}, {"nl", "Dutch"},
    {"nn", "Nynorsk"}, {"no", "Norwegian"}, {"oc", "Occitan"}, {"pa", "Punjabi"}, {"pl", "Polish"},
    {"ps", "Pashto"}, {"pt", "Portuguese"}, {"ro", "Romanian"}, {"ru", "Russian"}, {"sa", "Sanskrit"},
    {"sd", "Sindhi"}, {"si", "Sinhala"}, {"sk", "Slovak"}, {"sl", "Slovenian"}, {"sn", "Shona"},
    {"so", "Somali"}, {"sq", "Albanian"}, {"sr", "Serbian"}, {"su", "Sundanese"}, {"sv", "Swedish"},
    {"sw", "Swahili"}, {"ta", "Tamil"}, {"te", "Telugu"}, {"tg", "Tajik"}, {"th", "Thai"},
    {"tk", "Turkmen"}, {"tl", "Tagalog"}, {"tr", "Turkish"}, {"tt", "Tatar"}, {"uk", "Ukrainian"},
    {"ur", "Urdu"}, {"uz", "Uzbek"}, {"vi", "Vietnamese"}, {"yi", "Yiddish"}, {"yo", "Yoruba"},
    {"yue", "Cantonese"}, {"zh", "Chinese"},
};

// Names that are not aliases: their lower-cased form would clash with how users write other things.
constexpr const char* kCodesWithoutNameAlias[] = {"auto", "eu", "hy", "mt", "sq", "pa"};

constexpr std::pair<const char*, const char*> kExtraAliases[] = {
    {"burmese", "my"}, {"castilian", "es"}, {"flemish", "nl"}, {"haitian", "ht"},
    {"letzeburgesch", "lb"}, {"mandarin", "zh"}, {"moldavian", "ro"}, {"moldovan", "ro"},
    {"panjabi", "pa"}, {"pushto", "ps"}, {"sinhalese", "si"}, {"valencian", "ca"},
};

// Languages written without spaces between words.
const std::set<std::string, std::less<>>& unspacedLanguages() {
    static const std::set<std::string, std::less<>> set{"bo", "ja", "ko", "km", "lo", "my", "th", "yue", "zh"};
    return set;
}

bool isUnspacedScript(char32_t c) {
    return (c >= 0x0E00 && c <= 0x109F) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x1780 && c <= 0x17FF) ||
           (c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

std::vector<std::string> split(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

std::string replacingUnderscores(std::string text) {
    for (auto& c : text)
        if (c == '_') c = '-';
    return text;
}

const icu::Collator* displayNameCollator() {
    // Collators are not shared between threads; each thread keeps its own.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status)) c.reset();
        if (c) c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    return collator.get();
}

} // namespace

TranscriptionLanguage::TranscriptionLanguage(std::string_view text) : rawValue_(lowercased(quill::trimmingWhitespaceAndNewlines(text))) {}

const TranscriptionLanguage& TranscriptionLanguage::autoDetect() {
    static const TranscriptionLanguage value("auto");
    return value;
}
const TranscriptionLanguage& TranscriptionLanguage::en() {
    static const TranscriptionLanguage value("en");
    return value;
}
const TranscriptionLanguage& TranscriptionLanguage::vi() {
    static const TranscriptionLanguage value("vi");
    return value;
}

const Table& TranscriptionLanguage::codeTable() {
    static const Table table = [] {
        Table t;
        for (auto [code, name] : kCodes) t.emplace(code, name);
        return t;
    }();
    return table;
}

const Table& TranscriptionLanguage::aliasTable() {
    static const Table table = [] {
        Table t;
        for (auto [code, name] : kCodes) {
            bool excluded = false;
            for (auto skip : kCodesWithoutNameAlias) excluded = excluded || std::string_view(skip) == code;
            if (!excluded) t.emplace(lowercased(name), code);
        }
        for (auto [alias, code] : kExtraAliases) t.emplace(alias, code);
        return t;
    }();
    return table;
}

std::string TranscriptionLanguage::displayName() const {
    if (rawValue_ == "auto") return "Auto";
    const auto& codes = codeTable();
    if (auto it = codes.find(rawValue_); it != codes.end()) return it->second;
    return uppercased(rawValue_);
}

std::string TranscriptionLanguage::normalizedCode(std::string_view text) {
    std::string trimmed = quill::trimmingWhitespaceAndNewlines(text);
    std::string lower = lowercased(trimmed);
    if (trimmed.empty() || lower == "auto") return "auto";
    std::string candidate = replacingUnderscores(std::move(lower));
    const auto& aliases = aliasTable();
    const auto& codes = codeTable();
    if (auto it = aliases.find(candidate); it != aliases.end()) return it->second;
    if (codes.count(candidate)) return candidate;
    auto parts = split(candidate, "-@.");
    if (parts.empty()) return candidate;
    const std::string& first = parts.front();
    if (auto it = aliases.find(first); it != aliases.end()) return it->second;
    if (codes.count(first)) return first;
    return candidate;
}

bool operator<(const TranscriptionLanguage& a, const TranscriptionLanguage& b) {
    std::string left = a.displayName();
    std::string right = b.displayName();
    if (const icu::Collator* collator = displayNameCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        auto result = collator->compareUTF8(icu::StringPiece(left.data(), static_cast<int32_t>(left.size())),
                                            icu::StringPiece(right.data(), static_cast<int32_t>(right.size())), status);
        if (U_SUCCESS(status)) return result == UCOL_LESS;
    }
    return lowercased(left) < lowercased(right);
}

void to_json(nlohmann::json& json, const TranscriptionLanguage& language) { json = language.rawValue(); }

void from_json(const nlohmann::json& json, TranscriptionLanguage& language) {
    language = TranscriptionLanguage(decodeString(json));
}

std::optional<std::string> primaryLanguageCode(const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    std::string normalized = lowercased(quill::trimmingWhitespaceAndNewlines(*code));
    if (normalized.empty()) return std::nullopt;
    auto parts = split(normalized, "-");
    if (parts.empty()) return std::nullopt;
    return parts.front();
}

bool transcriptUsesWordSpacing(const std::optional<std::string>& languageCode, std::string_view text) {
    if (languageCode) {
        std::string normalized = replacingUnderscores(lowercased(quill::trimmingWhitespaceAndNewlines(*languageCode)));
        if (!normalized.empty()) {
            auto parts = split(normalized, "-");
            const std::string& primary = parts.empty() ? normalized : parts.front();
            return unspacedLanguages().count(primary) == 0;
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return true; // not UTF-8: no script to judge by
        if (quill::isWhitespaceOrNewline(static_cast<char32_t>(c))) continue;
        return !isUnspacedScript(static_cast<char32_t>(c));
    }
    return true;
}

bool transcriptNeedsSpaceBetween(std::string_view left, std::string_view right, const std::optional<std::string>& languageCode) {
    if (left.empty() || right.empty()) return false;
    std::string joined;
    joined.reserve(left.size() + right.size());
    joined.append(left).append(right);
    return transcriptUsesWordSpacing(languageCode, joined);
}

} // namespace quillmere
