#include <algorithm>
#include <cmath>
#include <limits>

#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

namespace {
float lengthFactor(const std::string& a, const std::string& b) {
    const double la = double(VocabularyText::characterCount(a)), lb = double(VocabularyText::characterCount(b));
    const double longer = std::max(la, lb);
    if (longer == 0) return 1.0f;
    return float(std::sqrt(std::min(la, lb) / longer));
}
} // namespace

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateMatches(
    const std::string& word, const std::vector<std::string>& following, std::optional<float> searchFloor,
    float minSimilarity) const {
    std::vector<CandidateMatch> matches;
    if (word.empty()) return matches;
    auto thresholdOf = [&](const CustomVocabularyTerm& term) { return term.minSimilarity.value_or(minSimilarity); };
    const bool haveFirst = !following.empty() && !following[0].empty();
    const bool haveTwo = following.size() >= 2 && !following[0].empty() && !following[1].empty();
    const std::string c2 = haveFirst ? word + following[0] : std::string();
    const std::string c3 = haveTwo ? word + following[0] + following[1] : std::string();
    auto phrase = [&](size_t n) {
        std::string p = word;
        for (size_t k = 0; k + 1 < n; ++k) p += " " + following[k];
        return p;
    };
    const size_t maxPhrase = 1 + std::min<size_t>(3, following.size());

    if (useBKTree && bkTree) {
        const float floor = std::min(searchFloor.value_or(minSimilarity), minSimilarity);
        const double ratio = 1.0 - double(floor);
        auto radius = [&](int64_t length, int64_t cap) {
            const double product = ratio * double(length);
            // Out of range or not a number (a floor far below zero): the cap.
            if (!std::isfinite(product) || product >= double(cap) || product >= 9.2e18) return cap;
            return std::min<int64_t>(cap, int64_t(product));
        };
        auto probe = [&](const std::string& text, int64_t length, int64_t cap, int64_t span, bool scaled) {
            for (const auto& r : bkTree->search(text, radius(length, cap))) {
                float s = textSimilarity(text, r.normalizedText);
                if (scaled) s *= lengthFactor(text, r.normalizedText);
                if (s >= thresholdOf(r.term)) matches.push_back({r.term, s, span});
            }
        };
        probe(word, std::max<int64_t>(3, VocabularyText::characterCount(word)), bkTreeMaxDistance, 1, false);
        if (!following.empty()) {
            if (haveFirst) probe(c2, std::max<int64_t>(3, VocabularyText::characterCount(c2)), bkTreeMaxDistance, 2, true);
            if (haveTwo && VocabularyText::characterCount(c3) > 5)
                probe(c3, VocabularyText::characterCount(c3), bkTreeMaxDistance, 3, true);
            for (size_t n = 2; n <= maxPhrase; ++n) {
                const std::string p = phrase(n);
                probe(p, std::max<int64_t>(3, VocabularyText::characterCount(p)), bkTreeMaxDistance + 1, int64_t(n),
                      false);
            }
        }
    } else {
        for (const auto& term : vocabulary.terms) {
            const std::string form = normalizeForMatching(term.text);
            if (form.empty()) continue;
            const float t = thresholdOf(term);
            auto add = [&](float s, int64_t span) {
                if (s >= t) matches.push_back({term, s, span});
            };
            if (VocabularyText::spaceSeparatedWordCount(form) == 1) {
                add(textSimilarity(word, form), 1);
                if (haveFirst) add(textSimilarity(c2, form) * lengthFactor(c2, form), 2);
                if (haveTwo && VocabularyText::characterCount(c3) > 5)
                    add(textSimilarity(c3, form) * lengthFactor(c3, form), 3);
            } else if (!following.empty()) {
                for (size_t n = 2; n <= maxPhrase; ++n) add(textSimilarity(phrase(n), form), int64_t(n));
            }
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& words, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity, EvidenceContext* evidence) const {
    if (words.empty() || logProbs.empty()) return {transcript, {}, false, {}};
    if (debugMode) {
        logPassHeader("Word-Centric", words.size(), logProbs.size(), frameDuration, cbw, marginSeconds, minSimilarity);
        logger.debug(std::string("Mode: ") + (useBKTree ? "BK-tree O(W × log V)" : "Linear scan O(W × V)"));
    }
    float searchThreshold = minSimilarity;
    for (const auto& term : vocabulary.terms) searchThreshold = std::min(searchThreshold, term.minSimilarity.value_or(minSimilarity));
    std::vector<std::string> normalized;
    for (const auto& w : words) normalized.push_back(normalizeForMatching(w.word));
    const auto allForms = allNormalizedForms();
    std::vector<PendingReplacement> pending;

    for (size_t t = 0; t < words.size(); ++t) {
        if (normalized[t].empty()) continue;
        std::vector<std::string> following;
        for (size_t k = t + 1; k < words.size() && k <= t + 3 && !normalized[k].empty(); ++k)
            following.push_back(normalized[k]);
        const auto matches = findCandidateMatches(normalized[t], following, searchThreshold, minSimilarity);
        if (debugMode) {
            std::string firstFive;
            for (size_t m = 0; m < matches.size() && m < 5; ++m)
                firstFive += (m ? ", " : "") + matches[m].term.text + "(sim=" +
                             VocabularyText::formatFixed(matches[m].similarity, 2) +
                             ", span=" + std::to_string(matches[m].spanLength) + ")";
            logger.debug("  '" + words[t].word + "' -> " + std::to_string(matches.size()) + " candidates: " + firstFive);
        }
        for (const auto& match : matches) {
            const auto& term = match.term;
            const auto& tokens = term.searchTokens();
            if (VocabularyText::characterCount(term.text) < vocabulary.minTermLength || !tokens || tokens->empty())
                continue;
            const size_t L = size_t(match.spanLength);
            if (t + L > words.size()) continue;
            std::string phrase = words[t].word, normalizedPhrase = normalized[t];
            for (size_t k = 1; k < L; ++k) {
                phrase += " " + words[t + k].word;
                normalizedPhrase += " " + normalized[t + k];
            }
            if (normalizedPhrase == normalizeForMatching(term.text)) continue;
            if (allForms.count(normalizedPhrase)) {
                const auto forms = normalizedForms(term);
                const bool own = std::any_of(forms.begin(), forms.end(),
                                             [&](const NormalizedForm& f) { return f.normalized == normalizedPhrase; });
                if (!own) {
                    if (debugMode)
                        logger.debug("  Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
                    continue;
                }
            }
            const std::vector<std::string> span(normalized.begin() + long(t), normalized.begin() + long(t + L));
            const auto threshold = spanThreshold(span, term, term.minSimilarity.value_or(minSimilarity), match.similarity);
            if (!threshold) continue;
            if (match.similarity < *threshold) continue;
            CTCMatchCandidate c;
            c.origin = CandidateOrigin::wordCentric;
            c.originalPhrase = phrase;
            c.vocabTerm = term.text;
            c.vocabTokens = *tokens;
            c.similarity = match.similarity;
            c.spanLength = int64_t(L);
            for (size_t k = 0; k < L; ++k) c.spanIndices.push_back(int64_t(t + k));
            c.tokenRange = spanTokenRange(c.spanIndices, words);
            c.spanStartTime = words[t].startTime;
            c.spanEndTime = words[t + L - 1].endTime;
            examine(c, logProbs, frameDuration, cbw, marginSeconds, pending, evidence);
        }
    }
    return applyReplacements(std::move(pending), words, evidence);
}

} // namespace brooksound
