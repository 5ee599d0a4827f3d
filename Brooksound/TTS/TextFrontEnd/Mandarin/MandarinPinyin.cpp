#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinPinyin.hpp"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <unordered_map>

#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

using Syllable = MandarinPinyinNormalizer::Syllable;

namespace {

struct ToneMark {
    const char* base;
    int tone;
};

// Keyed by the NFC text of the marked character.
const std::unordered_map<std::string, ToneMark>& toneMarks() {
    static const auto* table = [] {
        const std::vector<std::pair<const char*, ToneMark>> entries{
            {"ā", {"a", 1}}, {"á", {"a", 2}}, {"ǎ", {"a", 3}}, {"à", {"a", 4}}, {"ē", {"e", 1}}, {"é", {"e", 2}},
            {"ě", {"e", 3}}, {"è", {"e", 4}}, {"ū", {"u", 1}}, {"ǔ", {"u", 3}}, {"ī", {"i", 1}}, {"í", {"i", 2}},
            {"ǐ", {"i", 3}}, {"ì", {"i", 4}}, {"ō", {"o", 1}}, {"ó", {"o", 2}}, {"ǒ", {"o", 3}}, {"ò", {"o", 4}},
            {"ú", {"u", 2}}, {"ù", {"u", 4}}, {"ǖ", {"v", 1}}, {"ǘ", {"v", 2}}, {"ǚ", {"v", 3}}, {"ǜ", {"v", 4}},
            {"ü", {"v", 0}}, {"ń", {"n", 2}}, {"ň", {"n", 3}}, {"ǹ", {"n", 4}}, {"ḿ", {"m", 2}},
        };
        auto* map = new std::unordered_map<std::string, ToneMark>();
        for (const auto& [marked, mark] : entries) map->emplace(tts::nfc(marked), mark);
        return map;
    }();
    return *table;
}

} // namespace

std::optional<Syllable> MandarinPinyinNormalizer::parseNumbered(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char last = text.back();
    if (last < '1' || last > '5') return std::nullopt;
    const std::string rest = tts::lowercased(text.substr(0, text.size() - 1));
    if (rest.empty()) return std::nullopt;
    std::string base;
    for (const std::string& c : tts::characters(rest)) {
        if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') base += c;
        else if (tts::nfc(c) == "ü") base += 'v';
        else return std::nullopt;
    }
    return Syllable{std::move(base), last - '0', false};
}

Syllable MandarinPinyinNormalizer::fromToneMarks(std::string_view text) {
    const auto& table = toneMarks();
    Syllable out;
    out.tone = 5;
    for (const std::string& c : tts::characters(text)) {
        if (c.size() == 1) {  // ASCII is never marked
            out.base += c;
            continue;
        }
        auto it = table.find(tts::nfc(c));
        if (it == table.end()) {
            out.base += c;
            continue;
        }
        out.base += it->second.base;
        if (it->second.tone != 0) out.tone = it->second.tone;
    }
    return out;
}

const std::vector<std::pair<std::string, std::string>>& MandarinBopomofoMap::initials() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},
        {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},  {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"},
        {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},  {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return table;
}

const std::vector<std::pair<std::string, std::string>>& MandarinBopomofoMap::finals() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},  {"ei", "ㄟ"},  {"ao", "ㄠ"},
        {"ou", "ㄡ"},  {"an", "ㄢ"},   {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"}, {"er", "ㄦ"},  {"i", "ㄧ"},
        {"u", "ㄨ"},   {"v", "ㄩ"},    {"ii", "ㄭ"},  {"iii", "十"},  {"ve", "月"},  {"ia", "压"},  {"ian", "言"},
        {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},  {"ing", "应"},  {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
        {"ua", "穵"},  {"uai", "外"},  {"uan", "万"}, {"uang", "王"}, {"uei", "为"}, {"uen", "文"}, {"ueng", "瓮"},
        {"uo", "我"},  {"van", "元"},  {"vn", "云"},
    };
    return table;
}

std::string MandarinBopomofoMap::rewriteGlides(std::string_view base) {
    static const std::map<std::string, std::string, std::less<>> glides{
        {"yi", "i"},     {"ya", "ia"},     {"ye", "ie"},   {"yao", "iao"},   {"you", "iou"}, {"yan", "ian"},
        {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},    {"wa", "ua"},
        {"wo", "uo"},    {"wai", "uai"},   {"wei", "uei"}, {"wan", "uan"},   {"wen", "uen"}, {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},      {"yue", "ve"},  {"yuan", "van"},  {"yun", "vn"},
    };
    auto it = glides.find(base);
    return it == glides.end() ? std::string(base) : it->second;
}

const std::vector<std::string>& MandarinBopomofoMap::punctuation() {
    static const std::vector<std::string> set{";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "};
    return set;
}

bool MandarinBopomofoMap::isPunctuation(std::string_view character) {
    const auto& set = punctuation();
    return std::find(set.begin(), set.end(), character) != set.end();
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view base, int tone, bool erhua) {
    if (base.empty()) return std::nullopt;
    static const std::map<std::string, std::string, std::less<>> finalSymbols(finals().begin(), finals().end());
    const std::string s = rewriteGlides(base);
    std::string initial, initialSymbol;
    for (const auto& [spelling, symbol] : initials()) {
        if (s.starts_with(spelling)) {
            initial = spelling;
            initialSymbol = symbol;
            break;
        }
    }
    std::string rest = s.substr(initial.size());
    if (rest == "i") {
        if (initial == "z" || initial == "c" || initial == "s") rest = "ii";
        else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") rest = "iii";
    }
    if ((initial == "j" || initial == "q" || initial == "x") && rest.starts_with('u')) rest[0] = 'v';
    std::string token;
    if (!initial.empty()) {
        if (rest == "ui") rest = "uei";
        else if (rest == "un") rest = "uen";
        else if (rest == "iu") rest = "iou";
        token = initialSymbol;
    }
    if (!rest.empty()) {
        auto it = finalSymbols.find(rest);
        if (it == finalSymbols.end()) return std::nullopt;
        token += it->second;
    }
    if (erhua) token += "ㄦ";
    if (tone >= 1 && tone <= 5) token += char('0' + tone);
    if (token.empty()) return std::nullopt;
    return token;
}

void MandarinErhua::apply(std::vector<Syllable>& syllables) {
    if (syllables.size() < 2) return;
    std::ptrdiff_t i = std::ptrdiff_t(syllables.size()) - 1;
    while (i >= 1) {
        Syllable& before = syllables[size_t(i - 1)];
        if (syllables[size_t(i)].base == "er" && !before.base.empty() && before.base != "er") {
            before.erhua = true;
            syllables.erase(syllables.begin() + i);
            i -= 2;
        } else {
            i -= 1;
        }
    }
}

namespace {

int yiTone(int nextTone, int current) {
    if (nextTone >= 1 && nextTone <= 3) return 4;
    if (nextTone == 4) return 2;
    return current;
}

// All but the last syllable of every run of two or more third tones in [lower, upper) become second tones.
void thirdToneRuns(std::vector<Syllable>& s, size_t lower, size_t upper) {
    size_t i = lower;
    while (i < upper) {
        if (s[i].tone != 3) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < upper && s[end].tone == 3) ++end;
        for (size_t k = i; k + 1 < end; ++k) s[k].tone = 2;
        i = end;
    }
}

} // namespace

void MandarinToneSandhi::apply(std::vector<Syllable>& s) {
    for (size_t i = 1; i < s.size(); ++i) {
        Syllable& prev = s[i - 1];
        const Syllable& cur = s[i];
        if (prev.base == "bu" && prev.tone == 4 && cur.tone == 4) prev.tone = 2;
        else if (prev.base == "yi" && prev.tone == 1) prev.tone = yiTone(cur.tone, prev.tone);
    }
    thirdToneRuns(s, 0, s.size());
}

void MandarinToneSandhiPOS::apply(std::vector<Syllable>& s, const std::vector<std::pair<int, int>>& words,
                                  const std::vector<std::string>& tags) {
    assert(words.size() == tags.size());
    if (s.size() < 2) return;
    const int count = int(s.size());
    std::vector<int> wordOf(s.size(), -1);
    for (size_t w = 0; w < words.size(); ++w)
        for (int p = std::max(0, words[w].first); p < std::min(count, words[w].second); ++p) wordOf[size_t(p)] = int(w);
    auto clamped = [&](size_t w) {
        return std::pair<size_t, size_t>(size_t(std::clamp(words[w].first, 0, count)),
                                         size_t(std::clamp(words[w].second, 0, count)));
    };

    for (size_t j = 0; j + 1 < s.size(); ++j) {
        Syllable& cur = s[j];
        const Syllable& next = s[j + 1];
        if (cur.base == "bu" && cur.tone == 4 && next.tone == 4) {
            if (!(j > 0 && s[j - 1].base == next.base)) cur.tone = 2;
        } else if (cur.base == "yi" && cur.tone == 1) {
            const int w = wordOf[j];
            const bool loneNumeral = w >= 0 && words[size_t(w)].first == int(j) && words[size_t(w)].second == int(j) + 1 &&
                                     tags[size_t(w)] == "m";
            if (!loneNumeral) cur.tone = yiTone(next.tone, cur.tone);
        }
    }
    for (size_t w = 0; w < words.size(); ++w) {
        auto [lower, upper] = clamped(w);
        if (lower < upper) thirdToneRuns(s, lower, upper);
    }
    for (size_t w = 0; w + 1 < words.size(); ++w) {
        auto [l1, u1] = clamped(w);
        auto [l2, u2] = clamped(w + 1);
        if (l1 >= u1 || l2 >= u2) continue;
        if (s[u1 - 1].tone == 3 && s[l2].tone == 3) s[u1 - 1].tone = 2;
    }
}

} // namespace brooksound
