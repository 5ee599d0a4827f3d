#include "Brooksound/Shared/Language.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace brooksound {
namespace {

struct LanguageRow {
    Language language;
    std::string_view code;
    Script script;
};

constexpr std::array<LanguageRow, 28> kLanguages{{
    {Language::english, "en", Script::latin},      {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},       {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},      {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},     {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},       {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},      {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},     {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},   {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},       {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},       {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},     {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},   {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},   {Language::greek, "el", Script::greek},
}};

bool inRange(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Decodes UTF-8 into scalars; invalid bytes become U+FFFD, which no script accepts.
std::u32string decodeUTF8(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            v = (v << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? v : 0xFFFD);
        i += ok ? static_cast<size_t>(len) : 1;
    }
    return out;
}

} // namespace

std::string_view languageCode(Language language) { return kLanguages[static_cast<size_t>(language)].code; }

std::optional<Language> languageFromCode(std::string_view code) {
    for (const auto& row : kLanguages) {
        if (row.code == code) return row.language;
    }
    return std::nullopt;
}

Script languageScript(Language language) { return kLanguages[static_cast<size_t>(language)].script; }

const std::vector<Language>& allLanguages() {
    static const std::vector<Language> all = [] {
        std::vector<Language> v;
        for (const auto& row : kLanguages) v.push_back(row.language);
        return v;
    }();
    return all;
}

bool scriptAccepts(Script script, char32_t c) {
    switch (script) {
    case Script::latin:
        return inRange(c, 0x20, 0x7F) || inRange(c, 0xA0, 0xFF) || inRange(c, 0x100, 0x24F) ||
               inRange(c, 0x300, 0x36F) || inRange(c, 0x1E00, 0x1EFF);
    case Script::cyrillic:
        return inRange(c, 0x20, 0x40) || inRange(c, 0x5B, 0x60) || inRange(c, 0x7B, 0x7F) || inRange(c, 0x400, 0x4FF);
    case Script::greek:
        return inRange(c, 0x20, 0x40) || inRange(c, 0x5B, 0x60) || inRange(c, 0x7B, 0x7F) ||
               inRange(c, 0x300, 0x3FF) || inRange(c, 0x1F00, 0x1FFF);
    }
    return false;
}

std::optional<ScriptTokenChoice> selectTopKTokenForScript(const std::vector<int>& ids, const std::vector<float>& logits,
                                                          const std::unordered_map<int, std::string>& vocabulary,
                                                          Script script) {
    const size_t k = std::min(ids.size(), logits.size());
    if (k == 0) return std::nullopt;
    std::optional<size_t> best;
    for (size_t j = 0; j < k; ++j) {
        auto it = vocabulary.find(ids[j]);
        if (it == vocabulary.end()) continue;
        std::string piece = it->second;
        const std::string mark = "\u2581";
        for (size_t pos; (pos = piece.find(mark)) != std::string::npos;) piece.erase(pos, mark.size());
        auto scalars = decodeUTF8(piece);
        bool matches = std::all_of(scalars.begin(), scalars.end(), [&](char32_t c) { return scriptAccepts(script, c); });
        if (!matches) continue;
        if (!best || logits[j] > logits[*best]) best = j;
    }
    if (!best) return std::nullopt;
    float m = *std::max_element(logits.begin(), logits.begin() + static_cast<long>(k));
    float probability = 0.0f;
    if (std::isfinite(m)) {
        double sum = 0.0;
        for (size_t j = 0; j < k; ++j) sum += std::exp(static_cast<double>(logits[j]) - m);
        if (sum > 0.0) {
            double p = std::exp(static_cast<double>(logits[*best]) - m) / sum;
            probability = static_cast<float>(std::clamp(p, 0.0, 1.0));
        }
    }
    return ScriptTokenChoice{ids[*best], probability};
}

} // namespace brooksound
