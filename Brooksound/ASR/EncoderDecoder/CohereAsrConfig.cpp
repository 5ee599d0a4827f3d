#include "Brooksound/ASR/EncoderDecoder/CohereAsrConfig.hpp"

namespace brooksound {
namespace CohereAsrConfig {

namespace {
struct LanguageRow {
    Language language;
    const char* raw;
    const char* name;
    int token;
};
constexpr LanguageRow kLanguages[] = {
    {Language::english, "en", "English", 62},       {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},         {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},       {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},           {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},           {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},     {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194}, {Language::korean, "ko", "Korean", 110},
};
const LanguageRow& row(Language language) {
    for (const auto& r : kLanguages)
        if (r.language == language) return r;
    return kLanguages[0];
}
} // namespace

const std::vector<Language>& allLanguages() {
    static const std::vector<Language> all = [] {
        std::vector<Language> v;
        for (const auto& r : kLanguages) v.push_back(r.language);
        return v;
    }();
    return all;
}

std::optional<Language> languageFromRawValue(const std::string& raw) {
    for (const auto& r : kLanguages)
        if (raw == r.raw) return r.language;
    return std::nullopt;
}

std::string rawValue(Language language) { return row(language).raw; }
std::string displayName(Language language) { return row(language).name; }
int tokenId(Language language) { return row(language).token; }

std::vector<int> promptTokens(Language language) {
    const int L = tokenId(language);
    using namespace SpecialTokens;
    return {promptFirst, promptSecond, promptThird, promptFourth, L, L, promptSeventh, promptEighth, promptNinth, promptTenth};
}

} // namespace CohereAsrConfig

namespace {
const char* prefix(CohereAsrError::Kind kind) {
    switch (kind) {
    case CohereAsrError::Kind::modelNotFound: return "Model not found: ";
    case CohereAsrError::Kind::encodingFailed: return "Encoding failed: ";
    case CohereAsrError::Kind::decodingFailed: return "Decoding failed: ";
    case CohereAsrError::Kind::invalidInput: return "Invalid input: ";
    case CohereAsrError::Kind::generationFailed: return "Generation failed: ";
    }
    return "";
}
} // namespace

CohereAsrError::CohereAsrError(Kind kind, std::string message)
    : std::runtime_error(prefix(kind) + message), kind_(kind), message_(std::move(message)) {}

} // namespace brooksound
