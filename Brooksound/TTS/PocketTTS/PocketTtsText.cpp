// The text side of synthesis: normalization, preparation, tokens, and cutting a text into chunks that
// fit the 512-position cache together with the voice and the frames they will need.
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/StringUtils.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"

namespace brooksound::PocketTtsSynthesizer {

using quill::ml::MLMultiArray;

namespace {

[[noreturn]] void fail(const std::string& message) { throw PocketTTSError::processingFailed(message); }

// Extended grapheme clusters of a UTF-8 text.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        for (int32_t i = 0; i < u.length();) {
            int32_t start = i;
            i = u.moveIndex32(i, 1);
            std::string s;
            u.tempSubStringBetween(start, i).toUTF8String(s);
            out.push_back(s);
        }
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string s;
        u.tempSubStringBetween(start, end).toUTF8String(s);
        out.push_back(s);
    }
    return out;
}

UChar32 firstScalar(const std::string& c) {
    if (c.empty()) return -1;
    int32_t i = 0;
    UChar32 cp;
    U8_NEXT(reinterpret_cast<const uint8_t*>(c.data()), i, int32_t(c.size()), cp);
    return cp;
}

bool isLetter(const std::string& c) { return (U_GET_GC_MASK(firstScalar(c)) & U_GC_L_MASK) != 0; }
bool isNumber(const std::string& c) { return (U_GET_GC_MASK(firstScalar(c)) & U_GC_N_MASK) != 0; }
bool isUppercase(const std::string& c) { return u_hasBinaryProperty(firstScalar(c), UCHAR_UPPERCASE); }

// Category Z plus U+000A...U+000D and U+0085.
bool isTrimmable(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0 || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}
bool isSpaceOrTab(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_ZS_MASK) != 0 || c == '\t'; }

std::string trimBy(const std::string& text, bool (*pred)(UChar32)) {
    auto cs = characters(text);
    size_t b = 0, e = cs.size();
    while (b < e && pred(firstScalar(cs[b])) && cs[b].size() == size_t(U8_LENGTH(firstScalar(cs[b])))) ++b;
    while (e > b && pred(firstScalar(cs[e - 1])) && cs[e - 1].size() == size_t(U8_LENGTH(firstScalar(cs[e - 1])))) --e;
    std::string out;
    for (size_t i = b; i < e; ++i) out += cs[i];
    return out;
}

std::string trimSpaces(const std::string& text) { return trimBy(text, isSpaceOrTab); }

// Ends a sentence or clause: kept trimmed when anything is left, and a new one starts.
void appendTrimmed(std::vector<std::string>& out, std::string& current) {
    std::string t = trimSpaces(current);
    if (!t.empty()) out.push_back(std::move(t));
    current.clear();
}

std::string join(const std::vector<std::string>& words, size_t from = 0, size_t to = std::string::npos) {
    std::string out;
    to = std::min(to, words.size());
    for (size_t i = from; i < to; ++i) out += (i > from ? " " : "") + words[i];
    return out;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) s.replace(pos, from.size(), to);
    return s;
}

int64_t whitespaceWords(const std::string& text) {
    int64_t words = 0;
    bool inWord = false;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    for (int32_t i = 0, n = int32_t(text.size()); i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

const std::set<std::string>& abbreviations(PocketTtsLanguage language) {
    static const std::set<std::string> english{"dr",   "mr",   "mrs",  "ms",     "prof", "sr",  "jr",  "st",  "vs",
                                               "etc",  "inc",  "ltd",  "co",     "corp", "dept", "univ", "govt", "approx",
                                               "avg",  "est",  "gen",  "gov",    "hon",  "sgt", "cpl", "pvt", "capt",
                                               "lt",   "col",  "maj",  "cmdr",   "adm",  "rev", "sen", "rep"};
    static const std::set<std::string> french{"m",   "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs",
                                              "pr",  "prs", "me",  "mes",  "st",   "ste",   "sts",  "stes",  "etc", "cf",
                                              "ibid", "op", "cit", "ndlr", "nb",   "p",     "pp",   "vol",   "chap", "tome",
                                              "fig", "av",  "bd",  "bld",  "rte",  "no",    "nos"};
    return language == PocketTtsLanguage::french24L ? french : english;
}

std::string lower(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

}  // namespace

int64_t voiceCachePosition(const PocketTtsVoiceData& voice) {
    if (voice.cacheSnapshot) {
        if (voice.cacheSnapshot->layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
        int64_t best = voice.cacheSnapshot->layers.front().offset;
        for (const auto& l : voice.cacheSnapshot->layers) best = std::max(best, l.offset);
        return best;
    }
    return voice.promptLength <= 0 ? 0 : voice.promptLength + 1;
}

int64_t chunkTokenLimit(int64_t maxTokensPerChunk, int64_t position) {
    if (maxTokensPerChunk < 1) fail("PocketTTS maxTokensPerChunk must be greater than zero");
    if (position < 0) fail("PocketTTS voice cache position cannot be negative");
    if (position > 510) {
        fail("PocketTTS voice conditioning uses " + std::to_string(position) +
             " of 512 cache positions, leaving too little room for generation");
    }
    return std::min(511 - position, maxTokensPerChunk);
}

std::string normalizeText(const std::string& text, PocketTtsLanguage language) {
    std::string s = trimBy(text, isTrimmable);
    s = replaceAll(replaceAll(s, "\u2018", "'"), "\u2019", "'");
    s = replaceAll(replaceAll(s, "\u201C", "\""), "\u201D", "\"");
    if (language == PocketTtsLanguage::french24L) {
        s = replaceAll(replaceAll(s, "\u00AB", "\""), "\u00BB", "\"");
        s = replaceAll(replaceAll(s, "\u00A0", " "), "\u202F", " ");
    }
    std::string out;
    bool inSpace = false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    for (int32_t i = 0, n = int32_t(s.size()); i < n;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (!inSpace) out += ' ';
            inSpace = true;
        } else {
            out.append(s, size_t(start), size_t(i - start));
            inSpace = false;
        }
    }
    return out;
}

PreparedText prepareText(const std::string& text, bool isMidSentence, PocketTtsLanguage language) {
    std::string s = normalizeText(text, language);
    if (!isMidSentence) {
        while (!s.empty() && (s.back() == ',' || s.back() == ';' || s.back() == ':')) s.pop_back();
        s = trimSpaces(s);
        auto cs = characters(s);
        if (!cs.empty() && isLetter(cs.front())) {
            std::string upper;
            icu::UnicodeString::fromUTF8(cs.front()).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
            s = upper + s.substr(cs.front().size());
        }
        if (!s.empty() && s.back() != '.' && s.back() != '!' && s.back() != '?') s += '.';
    }
    int64_t words = int64_t(StringUtils::spaceSeparatedWords(s).size());
    if (isMidSentence || words >= PocketTtsConstants::shortTextWordLimit) return {s, PocketTtsConstants::longTextFramesAfterEos};
    return {std::string(size_t(PocketTtsConstants::shortTextPrefixSpaces), ' ') + s, PocketTtsConstants::shortTextFramesAfterEos};
}

std::vector<int> tokenize(const std::string& text, const SentencePieceTokenizer& tokenizer) {
    if (text.empty()) return {};
    return tokenizer.encode("\u2581" + replaceAll(text, " ", "\u2581"));
}

int64_t estimatedFrames(const std::string& text) {
    double w = double(whitespaceWords(text));
    return std::max<int64_t>(1, int64_t(std::ceil((0.5 * w + 2) * 12.5)));
}

int64_t frameBudget(const std::string& text) { return int64_t((double(StringUtils::spaceSeparatedWords(text).size()) + 2) * 12.5); }

bool chunkFits(const std::string& candidate, bool isMidSentence, const SentencePieceTokenizer& tokenizer, int64_t maxTokens,
               int64_t voicePosition, PocketTtsLanguage language) {
    auto prepared = prepareText(candidate, isMidSentence, language);
    int64_t n = int64_t(tokenize(prepared.text, tokenizer).size());
    return n <= maxTokens && n + voicePosition + estimatedFrames(prepared.text) <= PocketTtsConstants::kvCacheCapacity;
}

std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language) {
    const auto& abbrev = abbreviations(language);
    auto cs = characters(text);
    std::vector<std::string> out;
    std::string current;
    auto emit = [&] { appendTrimmed(out, current); };
    for (size_t i = 0; i < cs.size(); ++i) {
        current += cs[i];
        bool end = false;
        if (cs[i] == "!" || cs[i] == "?") {
            end = true;
        } else if (cs[i] == ".") {
            if (i + 1 == cs.size()) {
                end = true;
            } else {
                std::string t = trimSpaces(current);
                t.pop_back();  // the period
                auto words = StringUtils::spaceSeparatedWords(t);
                std::string w = words.empty() ? t : words.back();
                auto wc = characters(w);
                bool isAbbreviation = abbrev.count(lower(w)) > 0;
                bool isInitial = wc.size() == 1 && isUppercase(wc[0]);
                bool isDecimal = isNumber(cs[i + 1]);
                end = !(isAbbreviation || isInitial || isDecimal);
            }
        }
        if (end) emit();
    }
    emit();
    return out;
}

std::vector<std::string> splitClauses(const std::string& text) {
    auto cs = characters(text);
    std::vector<std::string> out;
    std::string current;
    auto emit = [&] { appendTrimmed(out, current); };
    for (size_t i = 0; i < cs.size(); ++i) {
        current += cs[i];
        if (cs[i] == ";" || cs[i] == ":") {
            emit();
        } else if (cs[i] == ",") {
            bool between = i > 0 && i + 1 < cs.size() && isNumber(cs[i - 1]) && isNumber(cs[i + 1]);
            if (!between) emit();
        }
    }
    emit();
    return out;
}

std::vector<std::string> splitWords(const std::string& text, const SentencePieceTokenizer& tokenizer, int64_t maxTokens,
                                    int64_t voicePosition, PocketTtsLanguage language) {
    auto words = StringUtils::spaceSeparatedWords(text);
    if (words.size() < 2) return {text};
    auto fits = [&](const std::string& t) { return chunkFits(t, false, tokenizer, maxTokens, voicePosition, language); };
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> current;
    for (const auto& word : words) {
        auto candidate = current;
        candidate.push_back(word);
        if (fits(join(candidate))) {
            current = std::move(candidate);
        } else if (current.empty()) {
            current = {word};
        } else {
            groups.push_back(current);
            current = {word};
        }
    }
    if (!current.empty()) groups.push_back(current);
    if (groups.size() >= 2 && groups.back().size() == 1 && groups[groups.size() - 2].size() >= 2) {
        auto& prev = groups[groups.size() - 2];
        std::string prevText = join(prev, 0, prev.size() - 1);
        std::string lastText = prev.back() + " " + groups.back().front();
        if (fits(prevText) && fits(lastText)) {
            groups.back().insert(groups.back().begin(), prev.back());
            prev.pop_back();
        }
    }
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(join(g));
    return out;
}

std::vector<std::string> splitSentence(const std::string& sentence, const SentencePieceTokenizer& tokenizer,
                                       int64_t maxTokens, int64_t voicePosition, PocketTtsLanguage language) {
    auto fits = [&](const std::string& t) { return chunkFits(t, false, tokenizer, maxTokens, voicePosition, language); };
    std::vector<std::string> pieces;
    std::string current;
    for (const auto& clause : splitClauses(sentence)) {
        std::string candidate = current.empty() ? clause : current + " " + clause;
        if (fits(candidate)) {
            current = candidate;
            continue;
        }
        if (!current.empty()) pieces.push_back(current);
        if (fits(clause)) {
            current = clause;
        } else {
            for (auto& w : splitWords(clause, tokenizer, maxTokens, voicePosition, language)) pieces.push_back(std::move(w));
            current.clear();
        }
    }
    if (!current.empty()) pieces.push_back(current);
    if (pieces.empty()) return {sentence};
    return pieces;
}

std::vector<TextChunk> chunkText(const std::string& text, const SentencePieceTokenizer& tokenizer, int64_t maxTokens,
                                 int64_t mergeTokenLimit, int64_t voicePosition, PocketTtsLanguage language) {
    const int64_t limit = std::min(mergeTokenLimit, maxTokens);
    auto tokens = [&](const std::string& t) { return int64_t(tokenize(t, tokenizer).size()); };
    auto fits = [&](const std::string& t, bool mid) { return chunkFits(t, mid, tokenizer, maxTokens, voicePosition, language); };
    std::string normalized = normalizeText(text, language);
    if (tokens(normalized) <= limit && fits(normalized, false)) return {{normalized, false}};

    std::vector<TextChunk> chunks;
    for (const auto& sentence : splitSentences(normalized, language)) {
        if (fits(sentence, false)) {
            chunks.push_back({sentence, false});
            continue;
        }
        auto pieces = splitSentence(sentence, tokenizer, maxTokens, voicePosition, language);
        for (size_t i = 0; i < pieces.size(); ++i) chunks.push_back({pieces[i], i > 0});
    }
    if (chunks.empty()) return {{normalized, false}};

    std::vector<TextChunk> merged;
    TextChunk current = chunks.front();
    for (size_t i = 1; i < chunks.size(); ++i) {
        const TextChunk& next = chunks[i];
        if (next.isMidSentence == current.isMidSentence) {
            std::string joined = current.text + " " + next.text;
            if (tokens(joined) <= limit && fits(joined, current.isMidSentence)) {
                current.text = joined;
                continue;
            }
        }
        merged.push_back(current);
        current = next;
    }
    merged.push_back(current);
    return merged;
}

std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const PocketTtsConstantsBundle& constants) {
    const int64_t width = PocketTtsConstants::embeddingDim;
    const int64_t rows = int64_t(constants.textEmbedTable.size()) / width;
    if (!ids.empty() && rows < 1) fail("PocketTTS text embedding table holds no complete row");
    std::vector<std::vector<float>> out;
    out.reserve(ids.size());
    for (int id : ids) {
        int64_t row = id;
        if (id < 0 || id >= rows) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) + "), clamping");
            row = std::clamp<int64_t>(id, 0, rows - 1);
        }
        auto begin = constants.textEmbedTable.begin() + row * width;
        out.emplace_back(begin, begin + width);
    }
    return out;
}

namespace {
std::vector<float> bosValues(const PocketTtsConstantsBundle& constants) {
    if (constants.bosEmbedding.size() < size_t(PocketTtsConstants::latentDim)) {
        fail("PocketTTS bos embedding holds " + std::to_string(constants.bosEmbedding.size()) + " values, expected 32");
    }
    return {constants.bosEmbedding.begin(), constants.bosEmbedding.begin() + PocketTtsConstants::latentDim};
}
}  // namespace

MLMultiArrayPtr bosEmbeddingInput(const PocketTtsConstantsBundle& constants) {
    return MLMultiArray::fromFloats(bosValues(constants), {PocketTtsConstants::latentDim});
}

MLMultiArrayPtr bosLatent(const PocketTtsConstantsBundle& constants) {
    return MLMultiArray::fromFloats(bosValues(constants), {1, 1, PocketTtsConstants::latentDim});
}

MLMultiArrayPtr nanLatent() {
    return MLMultiArray::fromFloats(std::vector<float>(PocketTtsConstants::latentDim, std::bit_cast<float>(0x7FC00000u)),
                                    {1, 1, PocketTtsConstants::latentDim});
}

}  // namespace brooksound::PocketTtsSynthesizer
