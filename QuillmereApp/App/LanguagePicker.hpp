#pragma once
#include <functional>
#include <string>
#include <vector>

#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

// One selectable language of the sectioned language picker; identified by its code.
struct LanguagePickerOption {
    TranscriptionLanguage language;
    const std::string& id() const { return language.rawValue(); }
    friend bool operator==(const LanguagePickerOption& a, const LanguagePickerOption& b) {
        return a.language.rawValue() == b.language.rawValue();
    }
};

// One titled group of the picker; identified by its title.
struct LanguagePickerSection {
    std::string title;
    std::vector<LanguagePickerOption> options;
    const std::string& id() const { return title; }
    friend bool operator==(const LanguagePickerSection&, const LanguagePickerSection&) = default;
};

// "Auto" with automatic detection, then "Recommended" with the given languages; empty sections are left out.
std::vector<LanguagePickerSection> makeLanguagePickerSections(const std::vector<TranscriptionLanguage>& recommended);

} // namespace quillmere

template <>
struct std::hash<quillmere::LanguagePickerOption> {
    size_t operator()(const quillmere::LanguagePickerOption& o) const noexcept {
        return std::hash<std::string>()(o.language.rawValue());
    }
};

template <>
struct std::hash<quillmere::LanguagePickerSection> {
    // The title, then the number of options, then each option's code in order.
    size_t operator()(const quillmere::LanguagePickerSection& s) const noexcept {
        size_t h = std::hash<std::string>()(s.title);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
        mix(s.options.size());
        for (const auto& o : s.options) mix(std::hash<std::string>()(o.language.rawValue()));
        return h;
    }
};
