#include "Brooksound/TTS/TextFrontEnd/SpanishG2P.hpp"

#include <algorithm>
#include <set>

#include <unicode/uchar.h>

#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

using namespace brooksound::tts;
using Kind = SpanishG2P::SegmentKind;

namespace {

const std::set<std::string> unstressedWords{"de", "la", "el", "en", "que", "y", "los", "a", "las", "se", "del", "con",
                                            "su", "por", "o", "al", "sus", "si", "lo", "le", "sin", "tras", "e", "quien",
                                            "u", "nos", "mis", "me", "te", "mi", "tu", "tus", "les", "os"};
const std::set<std::string> secondaryStressWords{"para",   "como",    "entre",    "pero",     "cuando",  "sobre",
                                                 "desde",  "hacia",   "hasta",    "quienes",  "bajo",    "aunque",
                                                 "donde",  "mientras", "porque",  "nuestros", "nuestra", "nuestro",
                                                 "nuestras", "ante",  "cuanto"};
const std::set<std::string> pausePunctuation{",", ".", "!", "?", ";", ":", "\u2014", "\u2026",
                                             "(", ")", "\u00AB", "\u00BB", "\"", "\u201C", "\u201D"};
const std::set<std::string> closingPunctuation{",", ".", "!", "?", ";", ":", "\u2026", ")", "\u00BB", "\u201D"};
const std::set<std::string> openingPunctuation{"\u00BF", "\u00A1", "(", "\u00AB", "\u201C"};
const std::u32string vowelLetters = U"aeiou\u00E1\u00E9\u00ED\u00F3\u00FA\u00FC";
const std::u32string spanishAlphabet = U"abcdefghijklmnopqrstuvwxyz\u00E1\u00E9\u00ED\u00F3\u00FA\u00FC\u00F1";
const std::set<std::string> onsetClusters{"p\u027E", "b\u027E", "t\u027E", "d\u027E", "k\u027E", "\u0261\u027E", "f\u027E",
                                          "pl",      "bl",      "kl",      "\u0261l", "fl",      "tl"};
const std::u32string nasalPhones = U"mn\u0272\u014B";
const std::u32string vowelPhones = U"aeiou\u025BIAWO\u026A\u028A";
const std::map<char32_t, std::string> letterNames{
    {U'a', "a"},    {U'b', "be"},  {U'c', "ce"},   {U'd', "de"},   {U'e', "e"},       {U'f', "efe"},   {U'g', "ge"},
    {U'h', "ache"}, {U'i', "i"},   {U'j', "jota"}, {U'k', "ka"},   {U'l', "ele"},     {U'm', "eme"},   {U'n', "ene"},
    {U'\u00F1', "e\u00F1e"}, {U'o', "o"}, {U'p', "pe"}, {U'q', "cu"}, {U'r', "ere"}, {U's', "ese"},   {U't', "te"},
    {U'u', "u"},    {U'v', "uve"}, {U'w', "uvedoble"}, {U'x', "equis"}, {U'y', "igriega"}, {U'z', "zeta"}};
const std::map<std::string, std::string> diphthongSymbols{{"ai", "I"},        {"au", "W"},        {"ei", "A"},
                                                          {"oi", "o\u026A"}, {"eu", "e\u028A"}, {"ui", "uj"},
                                                          {"ou", "o\u028A"}};

constexpr char32_t primaryMark = 0x2C8;
constexpr char32_t secondaryMark = 0x2CC;

bool contains(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }
bool isStressMark(char32_t c) { return c == primaryMark || c == secondaryMark; }

std::string withoutStressMarks(const std::string& phones) {
    std::u32string out;
    for (char32_t c : scalars(phones))
        if (!isStressMark(c)) out += c;
    return utf8(std::vector<char32_t>(out.begin(), out.end()));
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replacingAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Replaces the last scalar of a text.
std::string replacingLastScalar(const std::string& text, const std::string& by) {
    auto list = scalars(text);
    if (list.empty()) return text;
    list.pop_back();
    return utf8(list) + by;
}

} // namespace

std::vector<SpanishG2P::Token> SpanishG2P::tokenize(const std::string& text) {
    std::vector<Token> tokens;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) tokens.push_back({word, true});
        word.clear();
    };
    for (const auto& c : characters(text)) {
        const char32_t first = firstScalar(c);
        if (isLetter(first)) {
            word += c;
            continue;
        }
        flush();
        if (isWhitespaceOrNewline(first) || hasNumericType(first) || c == "_") continue;
        tokens.push_back({c, false});
    }
    flush();
    return tokens;
}

bool SpanishG2P::isAcronym(const std::string& text) {
    const std::string lower = lowercased(text);
    if (text != uppercased(text) || text == lower) return false;
    const auto letters = characters(lower);
    for (const auto& c : letters) {
        const auto s = scalars(c);
        if (s.size() != 1 || !letterNames.count(s[0])) return false;
    }
    if (letters.size() == 1) {
        const char32_t c = scalars(letters[0])[0];
        return !contains(U"aeiouy", c);
    }
    if (letters.size() >= 2 && letters.size() <= 5) {
        for (const auto& c : letters) {
            const char32_t s = scalars(c)[0];
            if (contains(vowelLetters, s) || s == U'y') return false;
        }
        return true;
    }
    return false;
}

std::string SpanishG2P::spellAcronym(const std::string& text) {
    std::vector<std::string> names;
    for (char32_t c : scalars(lowercased(text)))
        if (auto it = letterNames.find(c); it != letterNames.end()) names.push_back(phonemizeWord(it->second, Stress::primary));
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += i + 1 < names.size() ? replacingAll(names[i], "\u02C8", "\u02CC") : names[i];
    return out;
}

std::string SpanishG2P::normalizeLetters(const std::string& word) {
    std::string out;
    for (const auto& c : characters(word)) {
        const auto list = scalars(c);
        if (list.size() == 1 && contains(spanishAlphabet, list[0])) {
            out += c;
            continue;
        }
        std::u32string rest;
        for (char32_t s : scalars(nfd(c)))
            if (u_charType(UChar32(s)) != U_NON_SPACING_MARK) rest += s;
        if (rest.empty()) continue;
        if (std::all_of(rest.begin(), rest.end(), [](char32_t s) { return contains(spanishAlphabet, s); }))
            out += utf8(std::vector<char32_t>(rest.begin(), rest.end()));
    }
    return out;
}

std::vector<SpanishG2P::Segment> SpanishG2P::segments(const std::string& lettersText) {
    const auto letters = scalars(lettersText);
    std::vector<Segment> s;
    const size_t n = letters.size();
    auto at = [&](size_t i) -> char32_t { return i < n ? letters[i] : 0; };
    auto isFront = [](char32_t c) { return c == U'e' || c == U'i' || c == U'\u00E9' || c == U'\u00ED'; };
    auto consonant = [&](const std::string& phone) { s.push_back({phone, Kind::consonant, false}); };
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = letters[i];
        const char32_t next = at(i + 1);
        const bool last = i + 1 == n;
        switch (c) {
        case U'a': case U'e': case U'o': s.push_back({utf8(c), Kind::vowel, false}); break;
        case U'\u00E1': s.push_back({"a", Kind::vowel, true}); break;
        case U'\u00E9': s.push_back({"e", Kind::vowel, true}); break;
        case U'\u00F3': s.push_back({"o", Kind::vowel, true}); break;
        case U'\u00ED': s.push_back({"i", Kind::vowel, true}); break;
        case U'\u00FA': s.push_back({"u", Kind::vowel, true}); break;
        case U'i': s.push_back({"i", Kind::glide, false}); break;
        case U'u': case U'\u00FC': s.push_back({"u", Kind::glide, false}); break;
        case U'y':
            if (next && contains(vowelLetters, next)) {
                consonant("\u029D");
            } else if (last && !s.empty() && s.back().phone == "u") {
                s.back().kind = Kind::vowel;
                consonant("j");
            } else {
                s.push_back({"i", Kind::glide, false});
            }
            break;
        case U'c':
            if (next == U'h') {
                consonant("\u02A7");
                ++i;
            } else if (isFront(next)) {
                consonant("\u03B8");
            } else {
                consonant("k");
            }
            break;
        case U'q':
            consonant("k");
            if (next == U'u') ++i;
            break;
        case U'g':
            if (last && !s.empty() && s.back().phone == "n") {
                s.back().phone = "\u014B";
            } else if (isFront(next)) {
                consonant("x");
            } else if (next == U'u' && isFront(at(i + 2))) {
                consonant("\u0261");
                ++i;
            } else {
                consonant("\u0261");
            }
            break;
        case U'j': consonant("x"); break;
        case U'h':
            if (i != 0 && !last) consonant("");  // keeps the vowels around it in separate syllables
            break;
        case U'l':
            if (next == U'l') {
                consonant("\u028E");
                ++i;
            } else {
                consonant("l");
            }
            break;
        case U'r':
            if (next == U'r') {
                consonant("r");
                ++i;
            } else if (i == 0 || (!s.empty() && (s.back().phone == "n" || s.back().phone == "l" || s.back().phone == "s"))) {
                consonant("r");
            } else {
                consonant("\u027E");
            }
            break;
        case U'\u00F1': consonant("\u0272"); break;
        case U'v': consonant("b"); break;
        case U'z': consonant("\u03B8"); break;
        case U'x':
            consonant("k");
            consonant("s");
            break;
        default: consonant(utf8(c)); break;  // b, d, f, k, m, n, p, s, t, w
        }
    }
    return s;
}

std::optional<std::vector<SpanishG2P::Syllable>> SpanishG2P::syllabify(std::vector<Segment>& s) {
    const size_t n = s.size();
    auto is = [&](size_t i, Kind k) { return i < n && s[i].kind == k; };
    auto liquid = [&](size_t i) { return s[i].phone == "l" || s[i].phone == "r" || s[i].phone == "\u027E"; };
    if (n > 0 && is(0, Kind::glide) && (n == 1 || is(1, Kind::consonant))) s[0].kind = Kind::vowel;
    for (size_t i = 1; i < n; ++i) {
        if (!is(i, Kind::glide)) continue;
        const bool lastAfterConsonant = i == n - 1 && is(i - 1, Kind::consonant);
        const bool betweenConsonants = is(i - 1, Kind::consonant) && is(i + 1, Kind::consonant);
        if (lastAfterConsonant || betweenConsonants) s[i].kind = Kind::vowel;
    }
    if (n >= 3 && is(1, Kind::glide) && is(2, Kind::vowel) && liquid(0)) s[1].kind = Kind::vowel;
    for (size_t t = 0; t + 4 <= n; ++t) {
        if (is(t + 2, Kind::glide) && is(t + 3, Kind::vowel) && liquid(t + 1) &&
            (is(t, Kind::consonant) || s[t + 1].phone == "r"))
            s[t + 2].kind = Kind::vowel;
    }
    for (size_t j = 1; j < n; ++j)
        if (is(j - 1, Kind::glide) && is(j, Kind::glide)) s[j].kind = Kind::vowel;

    // Nuclei: runs of vowels and glides; a second vowel starts a new one.
    std::vector<std::vector<size_t>> nuclei;
    bool open = false, hasVowel = false;
    for (size_t i = 0; i < n; ++i) {
        if (s[i].kind == Kind::consonant) {
            open = false;
            continue;
        }
        const bool vowel = s[i].kind == Kind::vowel;
        if (!open || (vowel && hasVowel)) {
            nuclei.push_back({});
            open = true;
            hasVowel = false;
        }
        nuclei.back().push_back(i);
        hasVowel = hasVowel || vowel;
    }
    if (nuclei.empty()) return std::nullopt;

    std::vector<Syllable> syllables(nuclei.size());
    for (size_t k = 0; k < nuclei.size(); ++k) syllables[k].nucleus = nuclei[k];
    for (size_t i = 0; i < nuclei.front().front(); ++i) syllables.front().onset.push_back(i);
    for (size_t k = 0; k + 1 < nuclei.size(); ++k) {
        std::vector<size_t> between;
        for (size_t i = nuclei[k].back() + 1; i < nuclei[k + 1].front(); ++i) between.push_back(i);
        size_t toNext = between.size();
        if (between.size() >= 2) {
            const std::string pair = s[between[between.size() - 2]].phone + s[between.back()].phone;
            toNext = onsetClusters.count(pair) ? 2 : 1;
        }
        const size_t split = between.size() - toNext;
        syllables[k].coda.assign(between.begin(), between.begin() + std::ptrdiff_t(split));
        syllables[k + 1].onset.assign(between.begin() + std::ptrdiff_t(split), between.end());
    }
    for (size_t i = nuclei.back().back() + 1; i < n; ++i) syllables.back().coda.push_back(i);
    return syllables;
}

std::size_t SpanishG2P::stressedSyllable(const std::string& word, const std::vector<Segment>& segments,
                                         const std::vector<Syllable>& syllables) {
    for (size_t k = 0; k < syllables.size(); ++k)
        for (size_t i : syllables[k].nucleus)
            if (segments[i].accented) return k;
    if (syllables.size() == 1) return 0;
    const auto list = scalars(word);
    if (!list.empty() && contains(U"aeiouns", list.back())) return syllables.size() - 2;
    return syllables.size() - 1;
}

std::pair<std::string, std::string> SpanishG2P::nucleusParts(const Syllable& syllable, const std::vector<Segment>& s) {
    auto written = [&](size_t i) {
        if (s[i].kind == Kind::glide) return std::string(s[i].phone == "i" ? "j" : "w");
        return s[i].phone;
    };
    const auto& nucleus = syllable.nucleus;
    const size_t count = nucleus.size();
    if (count >= 2 && s[nucleus[count - 1]].kind == Kind::glide && s[nucleus[count - 2]].kind == Kind::vowel) {
        auto symbol = diphthongSymbols.find(s[nucleus[count - 2]].phone + s[nucleus[count - 1]].phone);
        if (symbol != diphthongSymbols.end()) {
            std::string pre;
            for (size_t k = 0; k + 2 < count; ++k) pre += written(nucleus[k]);
            return {pre, symbol->second};
        }
    }
    size_t vowelStart = count - 1;
    for (size_t k = 0; k < count; ++k)
        if (s[nucleus[k]].kind == Kind::vowel) {
            vowelStart = k;
            break;
        }
    std::string pre, vowel;
    for (size_t k = 0; k < count; ++k) (k < vowelStart ? pre : vowel) += written(nucleus[k]);
    return {pre, vowel};
}

std::string SpanishG2P::phonemizeWord(const std::string& word, Stress stress) {
    const std::string w = nfc(lowercased(word));
    if (stress == Stress::primary && characters(w).size() >= 7 && endsWith(w, "mente")) {
        return phonemizeWord(w.substr(0, w.size() - 5), Stress::primary) + "m\u02C8ente";
    }
    std::vector<Segment> s = segments(normalizeLetters(w));
    auto syllables = syllabify(s);
    if (!syllables) {
        std::string out;
        for (const auto& seg : s) out += seg.phone;
        return out;
    }
    const size_t k = stressedSyllable(w, s, *syllables);
    std::string out;
    for (size_t i = 0; i < syllables->size(); ++i) {
        const Syllable& syllable = (*syllables)[i];
        for (size_t o : syllable.onset) out += s[o].phone;
        auto [pre, vowel] = nucleusParts(syllable, s);
        out += pre;
        if (i == k) {
            if (stress == Stress::secondary) {
                out += "\u02CC";
            } else if (stress == Stress::primary) {
                out += "\u02C8";
                if (vowel == "e" && !syllable.coda.empty() && s[syllable.coda.front()].phone == "n") {
                    const bool followedByOnset = i + 1 < syllables->size() && !(*syllables)[i + 1].onset.empty();
                    if (syllable.coda.size() >= 2 || followedByOnset) vowel = "\u025B";
                }
            }
        } else if (stress == Stress::primary && i % 2 == 0 && i + 1 < k) {
            out += "\u02CC";
        }
        out += vowel;
        for (size_t c : syllable.coda) out += s[c].phone;
    }
    return out;
}

std::string SpanishG2P::applyAllophony(const std::string& phones, std::optional<char32_t> previous, bool firstPhoneOnly) {
    const auto list = scalars(phones);
    std::string out;
    bool examinedOne = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const char32_t m = list[i];
        if (isStressMark(m) || (firstPhoneOnly && examinedOne)) {
            out += utf8(m);
            continue;
        }
        examinedOne = true;
        std::optional<char32_t> next;
        for (size_t j = i + 1; j < list.size(); ++j)
            if (!isStressMark(list[j])) {
                next = list[j];
                break;
            }
        const bool guarded = !previous || contains(nasalPhones, *previous);
        auto beforeVowelOrLiquid = [&] {
            return next && (contains(vowelPhones, *next) || contains(U"\u027Elwjr", *next));
        };
        std::string written;
        switch (m) {
        case U'b': written = (guarded || next == U't') ? "b" : "\u03B2"; break;
        case U'd': written = (next && beforeVowelOrLiquid() && !guarded) ? "\u00F0" : "d"; break;
        case U'\u0261': written = (next && beforeVowelOrLiquid() && !guarded) ? "\u0263" : "\u0261"; break;
        case U'n':
            if (next && contains(U"bpf", *next)) written = "m";
            else if (next && (*next == U'\u0261' || *next == U'x')) written = "\u014B";
            else written = "n";
            break;
        case U'p': written = next == U't' ? "p\u02D0" : "p"; break;
        default: written = utf8(m); break;
        }
        out += written;
        previous = scalars(written).back();
    }
    return out;
}

std::string SpanishG2P::joinItems(const std::vector<std::pair<bool, std::string>>& items) {
    std::string out;
    for (const auto& [isWord, text] : items) {
        if (isWord) {
            out += text + " ";
        } else if (closingPunctuation.count(text)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += text + " ";
        } else if (openingPunctuation.count(text)) {
            out += text;
        } else {
            out += text + " ";
        }
    }
    const size_t first = out.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

std::string SpanishG2P::phonemize(const std::string& input, const Lexicon& lower, const Lexicon& caseSensitive) {
    std::string text = nfc(input);
    text = replacingAll(text, "\u00AB", "\u201C");
    text = replacingAll(text, "\u00BB", "\u201D");
    text = replacingAll(text, "'", " ");

    const std::vector<Token> tokens = tokenize(text);
    std::vector<Item> items;
    for (size_t t = 0; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, Stress::none});
            continue;
        }
        Item item{isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, lowercased(token.text), Stress::primary};
        if (unstressedWords.count(item.text)) item.stress = Stress::none;
        else if (secondaryStressWords.count(item.text)) item.stress = Stress::secondary;
        const std::string nextText = t + 1 < tokens.size() ? tokens[t + 1].text : ".";
        if (item.stress != Stress::primary && pausePunctuation.count(nextText)) item.stress = Stress::primary;
        items.push_back(std::move(item));
    }

    bool afterPause = true;
    std::optional<char32_t> previousPhone;
    std::vector<std::pair<bool, std::string>> output;
    for (const Item& item : items) {
        if (item.kind == ItemKind::punctuation) {
            output.emplace_back(false, item.text);
            if (pausePunctuation.count(item.text)) {
                afterPause = true;
                previousPhone.reset();
            }
            continue;
        }
        std::string phones;
        bool lexiconHit = false;
        if (item.kind == ItemKind::acronym) {
            phones = spellAcronym(item.text);
        } else {
            if (item.stress == Stress::primary) {
                if (auto it = caseSensitive.find(item.text); it != caseSensitive.end()) {
                    phones = it->second;
                    lexiconHit = true;
                } else if (auto it2 = lower.find(item.text); it2 != lower.end()) {
                    phones = it2->second;
                    lexiconHit = true;
                }
            }
            if (!lexiconHit) phones = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
        }
        phones = applyAllophony(phones, afterPause ? std::nullopt : previousPhone, lexiconHit);
        const std::string bare = withoutStressMarks(phones);
        if (!afterPause && !output.empty() && output.back().first && !bare.empty()) {
            std::string& p = output.back().second;
            const char32_t f = firstScalar(bare);
            const auto pScalars = scalars(p);
            const char32_t end = pScalars.empty() ? 0 : pScalars.back();
            if (end == U'n' && (f == U'p' || f == U'b')) p = replacingLastScalar(p, "m");
            else if (end == U'n' && (f == U'\u0261' || f == U'x')) p = replacingLastScalar(p, "\u014B");
            else if (end == U'd' && contains(U"aeiou", f)) p = replacingLastScalar(p, "\u00F0");
        }
        output.emplace_back(true, phones);
        if (!bare.empty()) {
            previousPhone = scalars(bare).back();
            afterPause = false;
        }
    }
    return joinItems(output);
}

} // namespace brooksound
