#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

namespace {
std::optional<float> finiteOrNone(const std::optional<float>& v) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}
std::optional<double> finiteTime(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Byte offsets of the user-perceived character boundaries of UTF-8 text, the end included.
std::vector<int64_t> characterBoundaries(const std::string& text) {
    std::vector<int64_t> out{0};
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(ut);
        for (size_t i = 1; i <= text.size(); ++i) out.push_back(int64_t(i));
        return out;
    }
    it->setText(ut, status);
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) out.push_back(b);
    it.reset();
    utext_close(ut);
    return out;
}

bool isOpeningQuote(char32_t c) {
    return c == 0x22 || c == 0x201C || c == 0xAB || c == 0x2039 || c == 0x300C || c == 0x300E;
}
bool isClosingMark(char32_t c) {
    return c == 0x22 || c == 0x201D || c == 0xBB || c == 0x203A || c == 0x300D || c == 0x300F || c == 0x2E ||
           c == 0x2C || c == 0x3B || c == 0x2026 || c == 0x3002 || c == 0x3001 || c == 0xFF1B;
}
bool isLetterOrNumber(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
bool isWordEdge(const std::string& character) {
    const auto s = VocabularyText::scalars(character);
    if (s.empty()) return false;
    if (isLetterOrNumber(s[0])) return true;
    static const std::u32string edges = U"#.@%&*/\\_-`'\u2019^";
    if (s.size() == 1 && edges.find(s[0]) != std::u32string::npos) return true;
    bool symbol = false;
    for (char32_t c : s) {
        if (VocabularyText::isMathOrCurrencySymbol(c)) symbol = true;
        else if (!VocabularyText::isCombiningMark(c)) return false;
    }
    return symbol;
}
} // namespace

std::vector<std::optional<IndexRange>> VocabularyRescorer::wordUTF8Ranges(const std::string& text,
                                                                          const std::vector<std::string>& baseWords) {
    const size_t W = baseWords.size();
    std::vector<std::optional<IndexRange>> none(W);
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& w) { return w.empty(); })) return none;
    const auto bounds = characterBoundaries(text);
    const int64_t endIndex = int64_t(bounds.size()) - 1;
    auto characterAt = [&](int64_t i) { return text.substr(size_t(bounds[size_t(i)]), size_t(bounds[size_t(i + 1)] - bounds[size_t(i)])); };
    std::vector<int64_t> firstScalarAlnum(bounds.size(), 0);
    for (int64_t i = 0; i < endIndex; ++i) {
        auto s = VocabularyText::scalars(characterAt(i));
        firstScalarAlnum[size_t(i)] = !s.empty() && isLetterOrNumber(s[0]);
    }
    auto limitFrom = [&](int64_t i) {
        while (i < endIndex && !firstScalarAlnum[size_t(i)]) ++i;
        return i;
    };
    auto indexOfByte = [&](int64_t byte) -> std::optional<int64_t> {
        auto it = std::lower_bound(bounds.begin(), bounds.end(), byte);
        if (it == bounds.end() || *it != byte) return std::nullopt;
        return int64_t(it - bounds.begin());
    };

    struct Frame {
        int64_t wordIndex;
        int64_t cursor;
        int64_t limit;
        std::optional<int64_t> next;
        int64_t alignmentsAtEntry;
    };
    std::set<std::pair<int64_t, int64_t>> dead;
    std::vector<std::pair<int64_t, int64_t>> path(W), found;
    int64_t alignments = 0;
    std::vector<Frame> stack{{0, 0, limitFrom(0), 0, 0}};
    while (!stack.empty() && alignments < 2) {
        Frame& top = stack.back();
        if (top.wordIndex == int64_t(W)) {
            if (top.limit == endIndex) {
                if (++alignments == 1) found = path;
            }
            stack.pop_back();
            continue;
        }
        if (!top.next) {
            if (alignments == top.alignmentsAtEntry) dead.insert({top.wordIndex, top.cursor});
            stack.pop_back();
            continue;
        }
        const int64_t p = *top.next;
        top.next = p >= top.limit ? std::nullopt : std::optional<int64_t>(p + 1);
        const std::string& word = baseWords[size_t(top.wordIndex)];
        const int64_t from = bounds[size_t(p)];
        if (text.compare(size_t(from), word.size(), word) != 0) continue;
        auto q = indexOfByte(from + int64_t(word.size()));
        if (!q || dead.count({top.wordIndex + 1, *q})) continue;
        path[size_t(top.wordIndex)] = {p, *q};
        const Frame next{top.wordIndex + 1, *q, limitFrom(*q), *q, alignments};
        stack.push_back(next);
    }
    if (alignments != 1) return none;

    std::vector<std::optional<IndexRange>> ranges(W);
    for (size_t w = 0; w < W; ++w) {
        auto [a, b] = found[w];
        auto single = [&](int64_t i) {
            auto s = VocabularyText::scalars(characterAt(i));
            return s.size() == 1 ? s[0] : char32_t(0);
        };
        while (a < b && isOpeningQuote(single(a))) ++a;
        while (b > a && isClosingMark(single(b - 1))) --b;
        if (a >= b || !isWordEdge(characterAt(a)) || !isWordEdge(characterAt(b - 1))) continue;
        ranges[w] = IndexRange{bounds[size_t(a)], bounds[size_t(b)]};
    }
    return ranges;
}

std::optional<int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                                   const CTCMatchResult& result,
                                                                   EvidenceContext* evidence) {
    if (!evidence) return std::nullopt;
    CandidateEvidence record;
    record.candidateID = int64_t(evidence->candidates.size());
    record.origin = candidate.origin;
    record.basePhrase = candidate.originalPhrase;
    record.canonicalTerm = candidate.vocabTerm;
    record.matchedAlias = candidate.matchedAlias;
    record.similarity = candidate.similarity;
    record.rawVocabularyCTCScore = finiteOrNone(result.rawVocabularyCTCScore);
    record.rawOriginalCTCScore = finiteOrNone(result.rawOriginalCTCScore);
    record.effectiveBoost = finiteOrNone(result.effectiveBoost);
    const auto& idx = candidate.spanIndices;
    bool consecutive = !idx.empty();
    for (size_t k = 1; k < idx.size(); ++k) consecutive = consecutive && idx[k] == idx[k - 1] + 1;
    record.wordRange = consecutive ? IndexRange{idx.front(), idx.back() + 1} : IndexRange{0, 0};
    record.tokenRange = candidate.tokenRange;
    if (!record.wordRange.empty()) {
        const auto& r = evidence->wordUTF8Ranges;
        bool present = record.wordRange.upper <= int64_t(r.size());
        for (int64_t w = record.wordRange.lower; present && w < record.wordRange.upper; ++w)
            present = r[size_t(w)].has_value();
        if (present) {
            const int64_t lo = r[size_t(record.wordRange.lower)]->lower;
            const int64_t hi = r[size_t(record.wordRange.upper - 1)]->upper;
            if (lo >= 0 && hi <= int64_t(evidence->baseText.size()) && lo < hi) {
                const std::string slice = evidence->baseText.substr(size_t(lo), size_t(hi - lo));
                if (VocabularyText::isValidUTF8(slice) &&
                    normalizeForMatching(slice) == normalizeForMatching(candidate.originalPhrase))
                    record.baseTextUTF8Range = IndexRange{lo, hi};
            }
        }
    }
    record.startTime = finiteTime(candidate.spanStartTime);
    record.endTime = finiteTime(candidate.spanEndTime);
    record.comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
    record.legacyOutcome = !result.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                           : result.shouldReplace         ? LegacyApplicationOutcome::applied
                                                          : LegacyApplicationOutcome::rejectedByComparison;
    record.reason = result.reason;
    if (result.comparisonWasPerformed &&
        (!record.rawVocabularyCTCScore || !record.rawOriginalCTCScore || !record.effectiveBoost))
        record.reason = std::string("CTC comparison ") + (result.shouldReplace ? "passed" : "rejected") +
                        ": one or more finite diagnostic scores were unavailable";
    evidence->candidates.push_back(std::move(record));
    return evidence->candidates.back().candidateID;
}

std::vector<int64_t> VocabularyRescorer::wordsForDetection(const std::vector<WordTiming>& words, double s, double e,
                                                           double maxDistance) const {
    if (words.empty() || !(s < e)) return {};
    std::vector<int64_t> collected;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].endTime < s) continue;
        if (words[i].startTime > e) break;
        collected.push_back(int64_t(i));
    }
    if (!collected.empty()) {
        size_t run = 1;
        while (run < collected.size() && collected[run] == collected[run - 1] + 1) ++run;
        collected.resize(run);
        return collected;
    }
    const double centre = (s + e) / 2;
    size_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < words.size(); ++i) {
        const double d = std::fabs((words[i].startTime + words[i].endTime) / 2 - centre);
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    using VocabularyText::formatFixed;
    if (best <= maxDistance) {
        if (debugMode)
            logger.debug("  [SPOTTER-RESCUE] detection " + formatFixed(s, 2) + "\u2013" + formatFixed(e, 2) +
                         "s overlaps no word; using nearest '" + words[nearest].word + "' (" + formatFixed(best, 2) +
                         "s away)");
        return {int64_t(nearest)};
    }
    if (debugMode)
        logger.debug("  [SPOTTER-RESCUE] detection " + formatFixed(s, 2) + "\u2013" + formatFixed(e, 2) +
                     "s overlaps no word; nearest '" + words[nearest].word + "' is " + formatFixed(best, 2) +
                     "s away (> " + formatFixed(maxDistance, 2) + "s), skipped");
    return {};
}

void VocabularyRescorer::spotterRescue(const std::vector<WordTiming>& words, const CtcLogProbs& logProbs,
                                       double frameDuration, float cbw, double marginSeconds,
                                       const std::unordered_set<std::string>& allForms,
                                       std::vector<PendingReplacement>& pending, EvidenceContext* evidence) const {
    auto detections = spotter.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, -10.0f).detections;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const KeywordDetection& a, const KeywordDetection& b) { return a.score > b.score; });
    std::set<std::string> seen;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (VocabularyText::characterCount(term.text) < vocabulary.minTermLength) continue;
        const auto span = wordsForDetection(words, detection.startTime, detection.endTime, 0.5);
        if (span.empty() || span.size() > 4) continue;
        if (!seen.insert(term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size()))
                 .second)
            continue;
        std::string phrase;
        std::vector<std::string> normalizedWords;
        for (size_t k = 0; k < span.size(); ++k) {
            phrase += (k ? " " : "") + words[size_t(span[k])].word;
            normalizedWords.push_back(normalizeForMatching(words[size_t(span[k])].word));
        }
        const std::string P = normalizeForMatching(phrase);
        if (allForms.count(P)) continue;
        const auto& tokens = term.searchTokens();
        if (!tokens || tokens->empty()) continue;
        const bool allStop = std::all_of(normalizedWords.begin(), normalizedWords.end(),
                                         [](const std::string& w) { return stopwords().count(w) > 0; });
        if (allStop) continue;
        float similarity = 0;
        std::optional<std::string> alias;
        for (const auto& form : normalizedForms(term)) {
            const float s = textSimilarity(P, form.normalized);
            if (s > similarity) {
                similarity = s;
                alias = form.matchedAlias;
            }
        }
        const float floor = std::max(term.minSimilarity.value_or(0.0f), span.size() == 1
                                                                            ? config.spotterRescueMinSimilarity
                                                                            : config.spotterRescueMultiWordMinSimilarity);
        if (similarity < floor) {
            if (debugMode)
                logger.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + phrase + "': similarity " +
                             VocabularyText::formatFixed(similarity, 2) + " < floor " +
                             VocabularyText::formatFixed(floor, 2) + " (span=" + std::to_string(span.size()) + ")");
            continue;
        }
        CTCMatchCandidate c;
        c.origin = CandidateOrigin::spotterRescue;
        c.originalPhrase = phrase;
        c.vocabTerm = term.text;
        c.matchedAlias = alias;
        c.vocabTokens = *tokens;
        c.similarity = similarity;
        c.spanLength = int64_t(span.size());
        c.spanIndices = span;
        c.tokenRange = spanTokenRange(span, words);
        c.spanStartTime = words[size_t(span.front())].startTime;
        c.spanEndTime = words[size_t(span.back())].endTime;
        const size_t before = pending.size();
        examine(c, logProbs, frameDuration, cbw, marginSeconds, pending, evidence);
        if (debugMode && pending.size() > before)
            logger.debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text + "' spotter=" +
                         VocabularyText::formatFixed(detection.score, 2) + ", sim=" +
                         VocabularyText::formatFixed(similarity, 2));
    }
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescore(const std::string& transcript,
                                                              const std::vector<TokenTiming>& tokenTimings,
                                                              const CtcLogProbs& logProbs, double frameDuration,
                                                              float cbw, double marginSeconds,
                                                              float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    return useBKTree ? rescoreWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                          nullptr)
                     : rescoreTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                          nullptr);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::collectCandidateEvidence(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    EvidenceContext evidence;
    evidence.baseText = transcript;
    for (const auto& w : words) evidence.baseWords.push_back(w.word);
    evidence.wordUTF8Ranges = wordUTF8Ranges(transcript, evidence.baseWords);
    if (useBKTree)
        rescoreWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &evidence);
    else
        rescoreTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &evidence);
    return {evidence.baseText, evidence.baseWords, std::move(evidence.candidates)};
}

} // namespace brooksound
