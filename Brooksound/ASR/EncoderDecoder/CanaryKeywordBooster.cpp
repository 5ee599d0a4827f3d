#include "Brooksound/ASR/EncoderDecoder/CanaryKeywordBooster.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string joinWords(const std::vector<std::string>& words, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count && i < words.size(); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

struct Entry {
    CustomVocabularyTerm term;
    float score = 0;
    double startTime = 0;
    size_t wordCount = 0;
};

} // namespace

asio::awaitable<CanaryKeywordBooster> CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                                 float insertScoreFloor,
                                                                 std::optional<fs::path> modelsDirectory,
                                                                 std::optional<HubSession> session) {
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    fs::path folder = co_await CtcModels::download(modelsDirectory, CtcModelVariant::ctc110m, false, hub);
    CtcModels models = co_await CtcModels::load(folder, CtcModelVariant::ctc110m, hub);
    fs::path tokenizerFolder = modelsDirectory ? folder : CtcTokenizer::defaultModelDirectory();
    auto tokenizer = co_await CtcTokenizer::load(tokenizerFolder);
    CanaryKeywordBooster booster;
    booster.spotter = CtcKeywordSpotter(std::move(models), 1024);
    booster.spotter.sampleRate = 16000;
    booster.spotter.maxModelSamples = 240000;
    booster.spotter.chunkOverlapSamples = 32000;
    booster.spotter.debugMode = false;
    booster.spotter.temperature = 1.0f;
    booster.spotter.blankBias = 0.0f;
    booster.tokenizer = std::move(tokenizer);
    booster.minScore = minScore;
    booster.minSimilarity = minSimilarity;
    booster.maxSimilarity = 0.97f;
    booster.insertOnMiss = insertOnMiss;
    booster.insertScoreFloor = insertScoreFloor;
    co_return booster;
}

CustomVocabularyTerm CanaryKeywordBooster::prepareTerm(const CustomVocabularyTerm& term) const {
    if (term.ctcTokenIds && !term.ctcTokenIds->empty()) return term;
    CustomVocabularyTerm rebuilt = term;
    rebuilt.ctcTokenIds = tokenizer ? std::optional(tokenizer->encode(term.text)) : std::nullopt;
    rebuilt.minSimilarity = std::nullopt;
    rebuilt.textLowercased = VocabularyText::lowercased(term.text);
    return rebuilt;
}

std::string CanaryKeywordBooster::normalizeForMatch(const std::string& text) {
    const std::string lower = VocabularyText::lowercased(text);
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(lower.data());
    const int32_t length = int32_t(lower.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // General categories Pc, Pd, Ps, Pe, Pi, Pf and Po.
        if (c >= 0 && u_ispunct(c)) continue;
        out.append(lower, size_t(start), size_t(i - start));
    }
    return out;
}

asio::awaitable<CanaryKeywordBooster::Result> CanaryKeywordBooster::boost(std::string text, std::vector<float> audioSamples,
                                                                         CustomVocabularyContext vocabulary) const {
    CustomVocabularyContext prepared = vocabulary;
    for (auto& term : prepared.terms) term = prepareTerm(term);
    const size_t sampleCount = audioSamples.size();
    SpotKeywordsResult spotted = co_await spotter.spotKeywords(std::move(audioSamples), prepared, minScore);
    co_return apply(text, sampleCount, spotted.detections);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::apply(const std::string& text, size_t sampleCount,
                                                         const std::vector<KeywordDetection>& detections) const {
    // The best detection of every lower-cased term; the first of equal scores stays.
    std::map<std::string, Entry> best;
    for (const auto& d : detections) {
        if (d.score < minScore) continue;
        auto it = best.find(d.term.textLowercased);
        if (it == best.end() || it->second.score < d.score)
            best[d.term.textLowercased] = Entry{d.term, d.score, d.startTime, splitWords(d.term.text).size()};
    }
    Result result;
    for (const auto& [key, entry] : best) result.detected.push_back(entry.term.text);
    std::sort(result.detected.begin(), result.detected.end());
    if (best.empty()) {
        result.text = text;
        return result;
    }

    // More words first, then the higher score, then the lower-cased text, so the order is reproducible.
    std::vector<Entry> entries;
    for (auto& [key, entry] : best) entries.push_back(entry);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.wordCount != b.wordCount) return a.wordCount > b.wordCount;
        if (a.score != b.score) return a.score > b.score;
        return a.term.textLowercased < b.term.textLowercased;
    });

    std::vector<std::string> words = splitWords(text);
    const double duration = std::max(double(sampleCount) / 16000.0, 0.001);
    for (const Entry& entry : entries) {
        const CustomVocabularyTerm& term = entry.term;
        std::vector<std::string> lowered;
        for (const auto& w : words) lowered.push_back(VocabularyText::lowercased(w));
        if (joinWords(lowered, 0, lowered.size()).find(term.textLowercased) != std::string::npos) continue;

        const std::vector<std::string> keywordWords = splitWords(term.text);
        const size_t n = std::max<size_t>(keywordWords.size(), 1);
        float bestSimilarity = 0.0f;
        int64_t bestIndex = -1;
        if (words.size() >= n) {
            for (size_t i = 0; i + n <= words.size(); ++i) {
                const float s = VocabularyRescorer::textSimilarity(normalizeForMatch(joinWords(words, i, n)),
                                                                   term.textLowercased);
                if (s > bestSimilarity) {
                    bestSimilarity = s;
                    bestIndex = int64_t(i);
                }
            }
        }
        if (bestIndex >= 0 && bestSimilarity >= maxSimilarity) {
            // The words already spell the term apart from case and punctuation: nothing to repair.
            continue;
        }
        if (bestIndex >= 0 && bestSimilarity >= minSimilarity) {
            words.erase(words.begin() + bestIndex, words.begin() + bestIndex + std::ptrdiff_t(n));
            words.insert(words.begin() + bestIndex, keywordWords.begin(), keywordWords.end());
            result.applied.push_back(term.text);
            continue;
        }
        if (insertOnMiss && entry.score >= insertScoreFloor && !words.empty()) {
            double ratio = entry.startTime / duration;
            if (std::isnan(ratio)) ratio = 0;
            ratio = std::min(std::max(ratio, 0.0), 1.0);
            const auto r = size_t(std::round(ratio * double(words.size())));
            const size_t position = std::min(words.size(), r);
            words.insert(words.begin() + std::ptrdiff_t(position), keywordWords.begin(), keywordWords.end());
            result.applied.push_back(term.text);
        }
    }
    result.text = joinWords(words, 0, words.size());
    return result;
}

} // namespace brooksound
