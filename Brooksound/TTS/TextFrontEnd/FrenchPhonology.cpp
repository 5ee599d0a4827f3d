#include "Brooksound/TTS/TextFrontEnd/FrenchPhonology.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound::FrenchPhonology {

namespace {

using Scalars = std::vector<char32_t>;

bool in(std::u32string_view set, char32_t s) { return set.find(s) != std::u32string_view::npos; }
constexpr std::u32string_view vowelPhonemes = U"aeiouyøœɛɔɑəɜ";
constexpr std::u32string_view consonantPhonemes = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
constexpr std::u32string_view liquidGlidePhonemes = U"ʁlj";
constexpr char32_t primaryMark = U'ˈ', secondaryMark = U'ˌ', tilde = 0x0303;

bool isVowel(char32_t s) { return in(vowelPhonemes, s); }
bool isConsonant(char32_t s) { return in(consonantPhonemes, s); }
bool isLiquidGlide(char32_t s) { return in(liquidGlidePhonemes, s); }

using WordSet = std::unordered_set<std::string>;
using WordMap = std::unordered_map<std::string, std::string>;

const std::vector<std::pair<std::vector<std::string>, std::string>>& multiWordExpressions() {
    static const std::vector<std::pair<std::vector<std::string>, std::string>> table{
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"}, {{"parce", "que"}, "paʁskˌə"}, {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},       {{"etc"}, "ɛtseteʁˈa"},
    };
    return table;
}
const WordMap& elisionPrefixes() {
    static const WordMap table{{"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"},
                               {"qu", "k"},       {"l", "l"},          {"c", "s"},          {"d", "d"},
                               {"j", "ʒ"},        {"m", "m"},          {"n", "n"},          {"s", "s"},
                               {"t", "t"}};
    return table;
}
const WordMap& irregularWords() {
    static const WordMap table{{"est", "ɛ"}, {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"}, {"six", "sis"},
                               {"dix", "dis"}, {"fils", "fis"}, {"y", "i"}, {"ces", "se"}, {"os", "ɔs"},
                               {"ai", "e"}, {"es", "ɛ"}, {"as", "a"}, {"eu", "y"}, {"eus", "y"},
                               {"eut", "y"}, {"août", "ut"}, {"pays", "pɛi"}};
    return table;
}
const WordMap& letterNames() {
    static const WordMap table{{"a", "a"}, {"b", "be"}, {"c", "se"}, {"d", "de"}, {"e", "ə"}, {"f", "ɛf"},
                               {"g", "ʒe"}, {"h", "aʃ"}, {"i", "i"}, {"j", "ʒi"}, {"k", "ka"}, {"l", "ɛl"},
                               {"m", "ɛm"}, {"n", "ɛn"}, {"o", "o"}, {"p", "pe"}, {"q", "ky"}, {"r", "ɛʁ"},
                               {"s", "ɛs"}, {"t", "te"}, {"u", "y"}, {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"},
                               {"y", "iɡʁɛk"}, {"z", "zɛd"}};
    return table;
}
const WordMap& reducedHyphenClitics() {
    static const WordMap table{{"je", "ʒ"}, {"ce", "s"}};
    return table;
}
const WordSet& unstressedHyphenClitics() {
    static const WordSet set{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return set;
}
const WordSet& unstressedWords() {
    static const WordSet set{
        "de", "les", "la", "et", "le", "des", "à", "un", "est", "du", "en", "une", "que", "qui", "a", "il",
        "pour", "dans", "plus", "sur", "au", "ce", "ou", "se", "qu", "leur", "aux", "par", "comme", "mais",
        "autres", "vous", "ne", "tout", "y", "ils", "on", "leurs", "peu", "tous", "son", "elle", "cette", "car",
        "ces", "sa", "autre", "elles", "toute", "ses", "chaque", "sans", "sous", "nous", "entre", "très", "nos",
        "dont", "où", "vos", "tel", "quand", "lors", "vers", "eu", "toutes", "tels", "près", "non", "celles",
        "furent", "me", "ceux", "notre", "quel", "cet", "telle", "quelle", "je", "ni", "mes", "chez", "ça",
        "quant", "dès", "votre", "faut", "sommes", "l", "d", "j", "m", "n", "s", "t", "c", "jusqu", "lorsqu",
        "puisqu", "te", "tu", "mon", "ma", "ton", "ta", "pas", "contre"};
    return set;
}
const WordSet& secondaryStressWords() {
    static const WordSet set{"avec", "aussi", "plusieurs", "cela", "ainsi", "beaucoup", "après", "plupart",
                             "quelques", "encore", "soit", "assez", "parmi", "toujours", "afin", "presque", "alors",
                             "avant", "mieux", "durant", "tandis", "rien", "depuis", "comment", "quelque",
                             "néanmoins", "jamais", "loin", "autour", "toutefois", "lorsque", "puisque", "lui"};
    return set;
}
const WordSet& punctuationMarks() {
    static const WordSet set{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return set;
}
const WordSet& nasalLiaisonWords() {
    static const WordSet set{"en", "on", "un", "bien", "son", "mon", "ton", "aucun", "rien", "bon", "certain", "plein", "lun"};
    return set;
}
const WordSet& tLiaisonWords() {
    static const WordSet set{"tout", "sont", "ont", "fait", "peut", "doit", "vont", "font", "dont", "quand", "grand",
                             "petit", "avant", "pendant", "devant", "était", "est", "soit", "furent", "sept", "huit",
                             "vingt", "fort", "trop"};
    return set;
}
const WordSet& zLiaisonNumerals() {
    static const WordSet set{"six", "dix"};
    return set;
}
const WordSet& zLiaisonWords() {
    static const WordSet set{"plus", "nous", "vous", "sous", "dans", "pas", "mais", "très", "jamais", "trois",
                             "moins", "puis", "depuis", "alors", "toujours", "après", "dès", "chez", "assez"};
    return set;
}

// The compiled patterns, built once; a pattern ICU rejects is left absent and its step skipped.
enum Pattern { bTsc, pBeforeTsk, doubledAfterE, doubledAfterO, palatalNotFinal, palatalFinal, ijAfterCluster,
               circumflexLong, zFinalNoLiaison, tFinalLiaison, patternCount };
const std::vector<std::string> patternTexts{
    "b[tsc]", "p(?=[tsk])", "e(ll|ss|tt|nn|mm|rr)", "o(mm|nn|pp|ll|tt|rr|ff|cc)", "ɲ(?!$)", "(?<=[aeɛ])ɲ$",
    "(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])", "[ôû][^aeiouyéèêàâîôû]*e?s?$", "(is|us|és)$", "(ait|aient|eut|ont)$"};

const tts::TtsRegex* regex(Pattern p) {
    static const std::vector<std::unique_ptr<tts::TtsRegex>> compiled = [] {
        std::vector<std::unique_ptr<tts::TtsRegex>> list;
        for (const auto& text : patternTexts) {
            try {
                list.push_back(std::make_unique<tts::TtsRegex>(text));
            } catch (const std::exception&) {
                list.push_back(nullptr);
            }
        }
        return list;
    }();
    return compiled[std::size_t(p)].get();
}

std::optional<bool> matches(Pattern p, const std::string& text) {
    const auto* r = regex(p);
    if (!r) return std::nullopt;
    return r->firstMatch(text).has_value();
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string replaceMatches(Pattern p, const std::string& text, const std::string& with) {
    const auto* r = regex(p);
    if (!r) return text;
    return r->replacingMatches(text, [&](const std::vector<std::string>&) { return std::optional<std::string>(with); });
}

std::string withoutApostrophes(const std::string& text) { return replaceAll(replaceAll(text, "'", ""), "’", ""); }

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string dropLastCharacter(const std::string& text) {
    auto chars = tts::characters(text);
    if (!chars.empty()) chars.pop_back();
    return tts::joined(chars, "");
}

} // namespace

const std::vector<std::string>& patterns() { return patternTexts; }

LookupResult lexiconLookup(const std::string& word, const KokoroAneLexicon& lexicon) {
    const std::string lower = tts::lowercased(word);
    if (auto it = irregularWords().find(word); it != irregularWords().end()) return LookupResult::rawEntry(it->second);
    const bool hAspire = lexicon.hAspireWords.count(lower) > 0;
    if (auto it = lexicon.caseSensitive.find(word); it != lexicon.caseSensitive.end())
        return LookupResult::lexiconEntry(it->second, hAspire);
    if (auto it = lexicon.lower.find(lower); it != lexicon.lower.end()) return LookupResult::lexiconEntry(it->second, hAspire);
    return LookupResult::none();
}

int lastVowelIndex(const Scalars& s) {
    for (int i = int(s.size()) - 1; i >= 0; --i) {
        if (!isVowel(s[std::size_t(i)])) continue;
        if (s[std::size_t(i)] == U'ə')
            for (int j = i - 1; j >= 0; --j)
                if (isVowel(s[std::size_t(j)])) return j;
        return i;
    }
    return -1;
}

std::string applyStress(const std::string& phonemes, int mode) {
    if (mode == unstressed) return phonemes;
    Scalars s = tts::scalars(phonemes);
    const int i = lastVowelIndex(s);
    if (i < 0) return phonemes;
    s.insert(s.begin() + i, mode == primary ? primaryMark : secondaryMark);
    return tts::utf8(s);
}

std::string stripStress(const std::string& phonemes) { return replaceAll(replaceAll(phonemes, "ˈ", ""), "ˌ", ""); }

std::string adjustPhonemes(const std::string& phonemesIn, const std::string& spelling) {
    // 1. Script g, no labial-palatal glide, no h-aspiré or linking marks.
    std::string p = replaceAll(replaceAll(phonemesIn, "g", "ɡ"), "ɥ", "y");
    p = replaceAll(replaceAll(p, "ʼ", ""), "‿", "");
    // 2. A written b before t, s or c is voiced.
    if (matches(bTsc, spelling).value_or(false))
        if (const auto* r = regex(pBeforeTsk))
            if (auto m = r->firstMatch(p)) p.replace(m->start(), m->end() - m->start(), "b");
    // 3. A schwa dropped after the first consonant of a "Ce" spelling is restored.
    const auto letters = tts::characters(spelling);
    Scalars s = tts::scalars(p);
    const auto notIn = [](const std::string& c, std::u32string_view set) {
        return tts::scalarCount(c) != 1 || !in(set, tts::firstScalar(c));
    };
    if (s.size() >= 2 && letters.size() >= 3 && letters[1] == "e" && notIn(letters[0], U"aeiouy") &&
        notIn(letters[2], U"aeiouysxz") && (letters.size() == 3 || letters[2] != letters[3])) {
        if (isConsonant(s[0]) && isConsonant(s[1]) && !isLiquidGlide(s[1])) s.insert(s.begin() + 1, U'ə');
    }
    p = tts::utf8(s);
    // 4. An e before a doubled consonant is open.
    if (const auto* r = regex(doubledAfterE)) {
        for (const auto& m : r->matches(spelling)) {
            const std::string capture = m.group(spelling, 1);
            const std::string target = capture == "rr" ? "ʁ" : capture.substr(0, 1);
            const auto at = p.find("e" + target);
            if (at != std::string::npos) p.replace(at, 1, "ɛ");
        }
    }
    // 5-6. Vowels before the stressed one close up.
    s = tts::scalars(p);
    const int w = lastVowelIndex(s);
    const bool doubledO = matches(doubledAfterO, spelling).value_or(false);
    const bool spellingHasOe = spelling.find("œ") != std::string::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool nasal = i + 1 < s.size() && s[i + 1] == tilde;
        if (s[i] == U'œ' && !nasal) {
            if (int(i) < w) s[i] = U'ø';
            else if (i + 1 < s.size() && in(U"vptb", s[i + 1]) && !spellingHasOe) s[i] = U'ø';
        } else if (s[i] == U'ɔ' && !nasal && int(i) < w) {
            const bool closedSyllable = i + 2 < s.size() && isConsonant(s[i + 1]) && isConsonant(s[i + 2]) &&
                                        !isLiquidGlide(s[i + 2]);
            if (!closedSyllable && !doubledO) s[i] = U'o';
        }
    }
    // 7. VCəCV loses its schwa.
    if (s.size() > 4) {
        for (std::size_t j = 2; j + 3 <= s.size(); ++j) {
            if (s[j] == U'ə' && isConsonant(s[j - 1]) && isVowel(s[j - 2]) && isConsonant(s[j + 1]) && isVowel(s[j + 2]))
                s.erase(s.begin() + std::ptrdiff_t(j));
        }
    }
    p = tts::utf8(s);
    // 8-9. Palatal nasal and glide simplifications.
    p = replaceMatches(palatalNotFinal, p, "nj");
    p = replaceMatches(palatalFinal, p, "nj");
    p = replaceMatches(ijAfterCluster, p, "i");
    // 10. A circumflexed o or u in the last syllable is long.
    if (matches(circumflexLong, spelling).value_or(false)) {
        s = tts::scalars(p);
        const int v = lastVowelIndex(s);
        if (v >= 0 && (s[std::size_t(v)] == U'o' || s[std::size_t(v)] == U'y')) {
            s.insert(s.begin() + v + 1, U'ː');
            p = tts::utf8(s);
        }
    }
    return p;
}

std::pair<std::string, bool> wordPhonemes(const std::string& word, int mode, const Lookup& lookup) {
    const LookupResult r = lookup(word);
    switch (r.kind) {
    case LookupResult::Kind::raw: {
        const bool hAspire = r.phonemes.rfind("ʼ", 0) == 0;
        return {applyStress(adjustPhonemes(r.phonemes, word), mode), hAspire};
    }
    case LookupResult::Kind::lexicon:
        if (mode == primary && r.phonemes.find("ˈ") != std::string::npos) return {r.phonemes, r.hAspire};
        return {applyStress(stripStress(r.phonemes), mode), r.hAspire};
    case LookupResult::Kind::nothing: break;
    }
    if (word.find('-') != std::string::npos || word.find('\'') != std::string::npos) {
        std::string joinedParts;
        std::string part;
        const auto flush = [&] {
            if (!part.empty()) joinedParts += wordPhonemes(part, unstressed, lookup).first;
            part.clear();
        };
        for (char c : word) {
            if (c == '-' || c == '\'') flush();
            else part += c;
        }
        flush();
        return {applyStress(joinedParts, mode), false};
    }
    return {"", false};
}

bool startsWithVowelSound(const std::string& phonemes) {
    for (char32_t s : tts::scalars(phonemes)) {
        if (s == primaryMark || s == secondaryMark) continue;
        return s == U'j' || s == U'w' || isVowel(s);
    }
    return false;
}

std::string applyLiaison(const std::string& word, const std::string& phonemes) {
    const std::string w = withoutApostrophes(word);
    const auto chars = tts::characters(w);
    std::optional<char32_t> h;
    const Scalars ps = tts::scalars(phonemes);
    for (auto it = ps.rbegin(); it != ps.rend(); ++it)
        if (*it != primaryMark && *it != secondaryMark) {
            h = *it;
            break;
        }
    if (chars.empty() || !h) return phonemes;
    const std::string c = chars.back();
    const auto append = [&](const char* x) { return phonemes + x; };
    const auto replaceBy = [&](const char* x) { return dropLastCharacter(phonemes) + x; };
    if (c == "s" || c == "x" || c == "z") {
        if (*h == U'z' || *h == U's') {
            if (zLiaisonNumerals().count(w)) return replaceBy("z");
            if (endsWith(w, "es")) return append("z");
            return phonemes;
        }
        if (zLiaisonWords().count(w)) return append("z");
        if (matches(zFinalNoLiaison, w).value_or(false)) return phonemes;
        return append("z");
    }
    if (c == "n") return nasalLiaisonWords().count(w) && *h == tilde ? append("n") : phonemes;
    if (c == "t" || c == "d") {
        if (endsWith(w, "ent") && isConsonant(*h)) return append("t");
        if (*h == U't' || *h == U'd') return phonemes;
        if (tLiaisonWords().count(w) || matches(tFinalLiaison, w).value_or(false)) return append("t");
        return phonemes;
    }
    if (c == "f") return w == "neuf" && *h == U'f' ? replaceBy("v") : phonemes;
    if (c == "p") return (w == "trop" || w == "beaucoup") && *h != U'p' ? append("p") : phonemes;
    return phonemes;
}

bool isAcronym(const std::string& text) {
    if (text != tts::uppercased(text) || text == tts::lowercased(text)) return false;
    const auto chars = tts::characters(text);
    if (chars.size() == 1) return letterNames().count(tts::lowercased(text)) && text != "A" && text != "Y";
    if (chars.size() >= 2 && chars.size() <= 5) {
        static const std::vector<std::string> vowels = tts::characters("AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ");
        for (const auto& c : chars)
            if (std::find(vowels.begin(), vowels.end(), tts::nfc(c)) != vowels.end()) return false;
        return true;
    }
    return false;
}

std::string spellAcronym(const std::string& word) {
    std::vector<std::string> names;
    for (const auto& c : tts::characters(word))
        if (auto it = letterNames().find(c); it != letterNames().end()) names.push_back(it->second);
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k + 1 == names.size()) {
            out += applyStress(names[k], primary);
        } else {
            Scalars s = tts::scalars(names[k]);
            const int i = lastVowelIndex(s);
            if (i >= 0) s.insert(s.begin() + i, secondaryMark);
            out += tts::utf8(s);
        }
    }
    return out;
}

std::vector<Token> tokenize(const std::string& text) {
    std::vector<Token> tokens;
    const auto chars = tts::characters(text);
    const auto isLetterChar = [&](std::size_t i) { return i < chars.size() && tts::isLetter(tts::firstScalar(chars[i])); };
    bool pendingSpace = false;
    for (std::size_t i = 0; i < chars.size();) {
        const char32_t first = tts::firstScalar(chars[i]);
        if (tts::isWhitespaceOrNewline(first)) {
            pendingSpace = true;
            ++i;
        } else if (tts::isLetter(first)) {
            std::string word;
            while (i < chars.size()) {
                if (isLetterChar(i)) {
                    word += chars[i++];
                } else if ((chars[i] == "'" || chars[i] == "-") && isLetterChar(i + 1)) {
                    word += chars[i++];
                } else {
                    break;
                }
            }
            if (i < chars.size() && chars[i] == "'") word += chars[i++];
            tokens.push_back({word, true, pendingSpace});
            pendingSpace = false;
        } else if (tts::hasNumericType(first) || chars[i] == "_") {
            ++i;
        } else {
            tokens.push_back({chars[i], false, pendingSpace});
            pendingSpace = false;
            ++i;
        }
    }
    return tokens;
}

namespace {

struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

std::pair<std::string, std::string> splitOnce(const std::string& text, char at) {
    const auto pos = text.find(at);
    if (pos == std::string::npos) return {text, ""};
    return {text.substr(0, pos), text.substr(pos + 1)};
}

} // namespace

std::string convert(const std::string& textIn, const KnownWord& isKnown, const Lookup& lookup) {
    std::string text = tts::nfc(textIn);
    text = replaceAll(replaceAll(replaceAll(text, "’", "'"), "«", "“"), "»", "”");
    const auto tokens = tokenize(text);

    std::vector<Item> items;
    std::size_t skip = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (skip > 0) {
            --skip;
            continue;
        }
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        bool matchedExpression = false;
        for (const auto& [expression, phonemes] : multiWordExpressions()) {
            const std::size_t n = expression.size();
            if (i + n > tokens.size()) continue;
            bool all = true;
            for (std::size_t k = 0; k < n && all; ++k)
                all = tokens[i + k].isWord && tts::lowercased(tokens[i + k].text) == expression[k];
            if (!all) continue;
            items.push_back({true, phonemes, tts::lowercased(tokens[i + n - 1].text), false, token.spaceBefore});
            skip = n - 1;
            matchedExpression = true;
            break;
        }
        if (matchedExpression) continue;

        std::string lower = tts::lowercased(token.text);
        const bool endedWithApostrophe = !lower.empty() && lower.back() == '\'';
        while (!lower.empty() && lower.back() == '\'') lower.pop_back();

        if (isAcronym(token.text)) {
            items.push_back({true, spellAcronym(lower), lower, false, token.spaceBefore});
            continue;
        }

        std::string prefix;
        std::string rest = lower;
        if (endedWithApostrophe && elisionPrefixes().count(lower)) {
            prefix = elisionPrefixes().at(lower);
            rest.clear();
        } else if (lower.find('\'') != std::string::npos && !isKnown(lower)) {
            auto [before, after] = splitOnce(lower, '\'');
            if (auto it = elisionPrefixes().find(before); it != elisionPrefixes().end()) {
                prefix = it->second;
                rest = after;
            }
        }
        std::string base = rest;
        if (rest.find('\'') != std::string::npos) {
            auto [before, after] = splitOnce(rest, '\'');
            if (elisionPrefixes().count(before)) base = after;
        }

        int mode = unstressedWords().count(base) ? unstressed : secondaryStressWords().count(base) ? secondary : primary;
        const std::string next = i + 1 < tokens.size() ? tokens[i + 1].text : std::string(".");
        if (mode != primary && punctuationMarks().count(next)) mode = primary;

        std::string phonemes;
        bool hAspire = false;
        if (rest.find('-') != std::string::npos && mode == primary) {
            struct Part {
                std::string text, phonemes;
                bool hAspire;
            };
            std::vector<Part> parts;
            for (const auto& piece : tts::splitDroppingEmpty(rest, '-')) {
                if (parts.empty()) {
                    auto [p, h] = wordPhonemes(piece, unstressedWords().count(piece) ? unstressed : primary, lookup);
                    parts.push_back({piece, p, h});
                } else if (piece == "t") {
                    parts.push_back({piece, "t", false});
                } else if (auto it = reducedHyphenClitics().find(piece); it != reducedHyphenClitics().end()) {
                    parts.push_back({piece, it->second, false});
                } else {
                    const int partMode = unstressedHyphenClitics().count(piece) ? unstressed
                                         : (piece == "moi" || piece == "toi") ? secondary
                                                                               : primary;
                    auto [p, h] = wordPhonemes(piece, partMode, lookup);
                    parts.push_back({piece, p, h});
                }
            }
            for (std::size_t k = 0; k < parts.size(); ++k) {
                std::string partPhonemes = parts[k].phonemes;
                if (k + 1 < parts.size() && !parts[k + 1].hAspire && startsWithVowelSound(parts[k + 1].phonemes))
                    partPhonemes = applyLiaison(parts[k].text, partPhonemes);
                phonemes += partPhonemes;
            }
            hAspire = !parts.empty() && parts.front().hAspire;
        } else if (!rest.empty()) {
            std::tie(phonemes, hAspire) = wordPhonemes(rest, mode, lookup);
        }
        if (!prefix.empty()) phonemes = adjustPhonemes(prefix, "") + phonemes;
        items.push_back({true, phonemes, base, hAspire, token.spaceBefore});
    }

    for (std::size_t k = 0; k + 1 < items.size(); ++k) {
        Item& item = items[k];
        const Item& next = items[k + 1];
        if (item.isWord && next.isWord && !next.hAspire && startsWithVowelSound(next.phonemes))
            item.phonemes = applyLiaison(item.word, item.phonemes);
    }

    std::string out;
    bool lastWasWord = false;
    bool pendingSpace = false;
    for (const Item& item : items) {
        if (item.phonemes.empty()) {
            pendingSpace = pendingSpace || item.spaceBefore;
            continue;
        }
        if (!out.empty() && (item.spaceBefore || pendingSpace || (item.isWord && lastWasWord))) out += ' ';
        out += item.phonemes;
        lastWasWord = item.isWord;
        pendingSpace = false;
    }
    return out;
}

} // namespace brooksound::FrenchPhonology
