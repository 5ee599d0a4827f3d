#pragma once
#include <optional>
#include <string>
#include <string_view>

// The bridge from the synthesis front ends to the written-to-spoken normalization of the text normalization
// library ("textnorm", its C entry tn_fst_normalize_lang). Every answer is copied and released at once.
namespace brooksound {

struct NemoTextNormalizer {
    enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

    static const char* rawValue(Language language);  // "en", "zh", "ja", "fr", "es", "de", "hi"
    static std::optional<Language> languageFromRawValue(std::string_view raw);

    // The library's spoken form of the text, or the text unchanged when the library gives none. Never fails.
    static std::string normalize(const std::string& text, Language language);
};

// The library's written-to-spoken answer for a language code, absent when it returns null. A text holding a
// NUL byte cannot be passed as a C string and gets no answer.
std::optional<std::string> ttsWrittenToSpoken(std::string_view text, const char* languageCode);

// The library entry points the synthesis front ends call; the shipped program never changes them. A test
// binary installs a double here to choose the library's answer; the previous entries are returned.
struct TtsTextNormEntries {
    char* (*normalizeLang)(const char* text, const char* lang);
    void (*stringFree)(char* text);
};
TtsTextNormEntries setTtsTextNormEntriesForTesting(TtsTextNormEntries entries);

} // namespace brooksound
