#include <algorithm>

#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

namespace {
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, size_t from, size_t count) {
    std::string out;
    for (size_t k = 0; k < count; ++k) out += (k ? " " : "") + words[from + k].word;
    return out;
}
std::vector<int64_t> indexRun(size_t from, size_t count) {
    std::vector<int64_t> out;
    for (size_t k = 0; k < count; ++k) out.push_back(int64_t(from + k));
    return out;
}
} // namespace

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& words, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity, EvidenceContext* evidence) const {
    if (words.empty() || logProbs.empty()) return {transcript, {}, false, {}};
    if (debugMode)
        logPassHeader("Term-Centric", words.size(), logProbs.size(), frameDuration, cbw, marginSeconds, minSimilarity);
    using namespace ContextBiasingConstants;
    const auto allForms = allNormalizedForms();
    std::vector<PendingReplacement> pending;
    const size_t W = words.size();
    std::vector<std::string> normalizedWords;
    for (const auto& w : words) normalizedWords.push_back(normalizeForMatching(w.word));

    auto makeCandidate = [&](CandidateOrigin origin, const CustomVocabularyTerm& term, const std::vector<int64_t>& tokens,
                             const std::optional<std::string>& alias, float similarity, size_t start, size_t length) {
        CTCMatchCandidate c;
        c.origin = origin;
        c.originalPhrase = joinedWords(words, start, length);
        c.vocabTerm = term.text;
        c.matchedAlias = alias;
        c.vocabTokens = tokens;
        c.similarity = similarity;
        c.spanLength = int64_t(length);
        c.spanIndices = indexRun(start, length);
        c.tokenRange = spanTokenRange(c.spanIndices, words);
        c.spanStartTime = words[start].startTime;
        c.spanEndTime = words[start + length - 1].endTime;
        return c;
    };

    for (const auto& term : vocabulary.terms) {
        const int64_t characters = VocabularyText::characterCount(term.text);
        if (characters < vocabulary.minTermLength) {
            if (debugMode)
                logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(characters) + " < " +
                             std::to_string(vocabulary.minTermLength) + " chars)");
            continue;
        }
        const float th = term.minSimilarity.value_or(minSimilarity);
        const auto& tokenList = term.searchTokens();
        if (!tokenList || tokenList->empty()) continue;
        const auto forms = normalizedForms(term);
        if (forms.empty()) continue;
        const std::string N = normalizeForMatching(term.text);
        std::unordered_set<std::string> F;
        std::vector<NormalizedForm> multi, single;
        for (const auto& f : forms) {
            F.insert(f.normalized);
            (f.wordCount >= 2 ? multi : single).push_back(f);
        }

        if (!multi.empty()) {
            int64_t smallest = multi[0].wordCount, largest = multi[0].wordCount;
            for (const auto& f : multi) {
                smallest = std::min(smallest, f.wordCount);
                largest = std::max(largest, f.wordCount);
            }
            if (smallest >= 5) continue; // a five-word form cannot be matched: the whole term is skipped
            const int64_t lo = std::max<int64_t>(2, smallest), hi = std::min<int64_t>(4, largest + 1);
            if (int64_t(W) >= lo) {
                for (int64_t L = lo; L <= std::min<int64_t>(hi, int64_t(W)); ++L) {
                    for (size_t s = 0; s + size_t(L) <= W; ++s) {
                        const std::string phrase = joinedWords(words, s, size_t(L));
                        const std::string P = normalizeForMatching(phrase);
                        if (P.empty()) continue;
                        float best = 0;
                        const NormalizedForm* bestForm = nullptr;
                        for (const auto& f : multi) {
                            const float sim = textSimilarity(P, f.normalized);
                            if (sim > best) {
                                best = sim;
                                bestForm = &f;
                            }
                        }
                        if (P == N) continue;
                        if (allForms.count(P) && !F.count(P)) {
                            if (debugMode)
                                logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + phrase +
                                             "' matches another vocab term");
                            continue;
                        }
                        if (best < std::max(th, 0.55f)) continue;
                        examine(makeCandidate(CandidateOrigin::termCentricMultiWord, term, *tokenList,
                                              bestForm ? bestForm->matchedAlias : std::nullopt, best, s, size_t(L)),
                                logProbs, frameDuration, cbw, marginSeconds, pending, evidence);
                    }
                }
            }
        }

        if (single.empty()) continue;
        auto bestOf = [&](const std::string& text, float& best, const NormalizedForm*& bestForm) {
            bool improved = false;
            for (const auto& f : single) {
                const float sim = textSimilarity(text, f.normalized);
                if (sim > best) {
                    best = sim;
                    bestForm = &f;
                    improved = true;
                }
            }
            return improved;
        };
        auto closeToSomeForm = [&](const std::string& text) {
            return std::any_of(single.begin(), single.end(),
                               [&](const NormalizedForm& f) { return textSimilarity(text, f.normalized) >= 0.9f; });
        };
        for (size_t i = 0; i < W; ++i) {
            const std::string& Wn = normalizedWords[i];
            if (Wn.empty() || Wn == N) continue;
            if (allForms.count(Wn) && !F.count(Wn)) {
                if (debugMode)
                    logger.debug("  Skipping '" + term.text + "': word '" + words[i].word + "' matches another vocab term");
                continue;
            }
            float best = 0;
            const NormalizedForm* bestForm = nullptr;
            size_t length = 1;
            bestOf(Wn, best, bestForm);
            if (i + 1 < W && !normalizedWords[i + 1].empty() && characters >= 4 &&
                !closeToSomeForm(normalizedWords[i + 1])) {
                if (bestOf(Wn + normalizedWords[i + 1], best, bestForm)) length = 2;
            }
            if (i + 2 < W && !normalizedWords[i + 1].empty() && !normalizedWords[i + 2].empty() && characters >= 8 &&
                !closeToSomeForm(normalizedWords[i + 1]) && !closeToSomeForm(normalizedWords[i + 2])) {
                if (bestOf(Wn + normalizedWords[i + 1] + normalizedWords[i + 2], best, bestForm)) length = 3;
            }
            const std::vector<std::string> span(normalizedWords.begin() + long(i), normalizedWords.begin() + long(i + length));
            const auto threshold = spanThreshold(span, term, th, best);
            if (!threshold) continue;
            if (best < *threshold) continue;
            examine(makeCandidate(CandidateOrigin::termCentricSingleWord, term, *tokenList,
                                  bestForm ? bestForm->matchedAlias : std::nullopt, best, i, length),
                    logProbs, frameDuration, cbw, marginSeconds, pending, evidence);
        }
    }

    if (config.spotterRescueEnabled && int64_t(vocabulary.terms.size()) <= smallVocabularyTermCount)
        spotterRescue(words, logProbs, frameDuration, cbw, marginSeconds, allForms, pending, evidence);
    return applyReplacements(std::move(pending), words, evidence);
}

} // namespace brooksound
