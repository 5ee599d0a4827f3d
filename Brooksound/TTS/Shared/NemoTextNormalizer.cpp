#include "Brooksound/TTS/Shared/NemoTextNormalizer.hpp"

#include <mutex>

#include <unicode/unistr.h>

#include "textnorm.h"

namespace brooksound {

namespace {

std::mutex entriesMutex;
TtsTextNormEntries entries{tn_fst_normalize_lang, textnorm_string_free};

TtsTextNormEntries currentEntries() {
    std::lock_guard lock(entriesMutex);
    return entries;
}

// Invalid sequences in the library's answer become U+FFFD.
std::string repairedUTF8(const char* text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUTF8String(out);
    return out;
}

} // namespace

TtsTextNormEntries setTtsTextNormEntriesForTesting(TtsTextNormEntries replacement) {
    std::lock_guard lock(entriesMutex);
    TtsTextNormEntries previous = entries;
    entries = replacement;
    return previous;
}

std::optional<std::string> ttsWrittenToSpoken(std::string_view text, const char* languageCode) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const TtsTextNormEntries library = currentEntries();
    const std::string input(text);
    char* answer = library.normalizeLang(input.c_str(), languageCode);
    if (!answer) return std::nullopt;
    std::string copy = repairedUTF8(answer);
    library.stringFree(answer);
    return copy;
}

const char* NemoTextNormalizer::rawValue(Language language) {
    switch (language) {
    case Language::english: return "en";
    case Language::mandarin: return "zh";
    case Language::japanese: return "ja";
    case Language::french: return "fr";
    case Language::spanish: return "es";
    case Language::german: return "de";
    case Language::hindi: return "hi";
    }
    return "";
}

std::optional<NemoTextNormalizer::Language> NemoTextNormalizer::languageFromRawValue(std::string_view raw) {
    for (Language l : {Language::english, Language::mandarin, Language::japanese, Language::french, Language::spanish,
                       Language::german, Language::hindi})
        if (raw == rawValue(l)) return l;
    return std::nullopt;
}

std::string NemoTextNormalizer::normalize(const std::string& text, Language language) {
    if (auto answer = ttsWrittenToSpoken(text, rawValue(language))) return *answer;
    return text;
}

} // namespace brooksound
