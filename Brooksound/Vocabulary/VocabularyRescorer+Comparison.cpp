#include <algorithm>
#include <cmath>
#include <limits>

#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

namespace {
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

std::optional<float> finite(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}
std::string firstWordOf(const std::string& phrase) {
    size_t begin = phrase.find_first_not_of(' ');
    if (begin == std::string::npos) return phrase;
    size_t end = phrase.find(' ', begin);
    return phrase.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}
std::string f2(double v) { return VocabularyText::formatFixed(v, 2); }
} // namespace

float VocabularyRescorer::effectiveBoost(int64_t n, float cbw, const Config& config) {
    if (!config.useAdaptiveThresholds) return cbw;
    const int64_t pivot = config.shortTermCbwTaperPivot;
    if (pivot >= 2 && n < pivot)
        return cbw * std::pow(float(std::max<int64_t>(n, 1)) / float(pivot), config.shortTermCbwTaperExponent);
    if (n > config.referenceTokenCount)
        return cbw * (1.0f + 0.3f * std::log2(float(n) / float(config.referenceTokenCount)));
    return cbw;
}

std::optional<IndexRange> VocabularyRescorer::spanTokenRange(const std::vector<int64_t>& spanIndices,
                                                            const std::vector<WordTiming>& words) {
    if (spanIndices.empty()) return std::nullopt;
    std::optional<IndexRange> range;
    for (size_t k = 0; k < spanIndices.size(); ++k) {
        const int64_t index = spanIndices[k];
        if (index < 0 || index >= int64_t(words.size())) return std::nullopt;
        const auto& tokens = words[size_t(index)].tokenRange;
        if (!tokens) return std::nullopt;
        if (k == 0) {
            range = *tokens;
            continue;
        }
        if (index != spanIndices[k - 1] + 1 || tokens->lower != range->upper) return std::nullopt;
        range->upper = tokens->upper;
    }
    return range;
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::compareWithCTC(const CTCMatchCandidate& candidate,
                                                                     const CtcLogProbs& logProbs, double fd, float cbw,
                                                                     double marginSeconds) const {
    const int64_t margin = int64_t(marginSeconds / fd);
    const int64_t first = std::max<int64_t>(0, int64_t(candidate.spanStartTime / fd) - margin);
    const int64_t last = std::min<int64_t>(int64_t(logProbs.size()), int64_t(candidate.spanEndTime / fd) + margin);
    auto score = [&](const std::vector<int64_t>& tokens) {
        if (tokens.empty()) return kNegativeInfinity;
        return spotter.scoreKeywordInWindow(logProbs, tokens, first, last).score;
    };

    const float S = score(candidate.vocabTokens);
    CTCMatchResult result;
    result.replacement = candidate.vocabTerm;
    if (!ctcTokenizer) {
        if (debugMode)
            logger.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        result.originalScore = kNegativeInfinity;
        result.boostedVocabScore = S;
        result.rawVocabularyCTCScore = finite(S);
        result.reason = "No tokenizer available";
        return result;
    }

    std::vector<int64_t> termTokens = candidate.vocabTokens;
    float V = S;
    const auto unmarked = ctcTokenizer->encodeWithoutPrefixSpace(candidate.vocabTerm);
    if (!unmarked.empty() && unmarked != candidate.vocabTokens) {
        const float S2 = score(unmarked);
        if (S < S2) {
            termTokens = unmarked;
            V = S2;
        }
    }
    const bool boundary = termTokens == candidate.vocabTokens;

    const auto originalTokens = ctcTokenizer->encode(candidate.originalPhrase);
    if (originalTokens.empty()) {
        if (debugMode) logger.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        result.originalScore = kNegativeInfinity;
        result.boostedVocabScore = V;
        result.rawVocabularyCTCScore = finite(V);
        result.reason = "Empty tokens for original phrase";
        return result;
    }

    const float O = score(originalTokens);
    const float B = effectiveBoost(int64_t(termTokens.size()), cbw, config);
    const float boosted = V + B;
    result.shouldReplace = O < boosted;
    result.comparisonWasPerformed = true;
    result.originalScore = O;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finite(V);
    result.rawOriginalCTCScore = finite(O);
    result.effectiveBoost = finite(B);
    result.replacement = adaptCase(candidate.vocabTerm, firstWordOf(candidate.originalPhrase));
    result.reason = std::string(candidate.spanLength >= 2 ? "CTC-vs-CTC (multi-word): '" : "CTC-vs-CTC: '") +
                    candidate.vocabTerm + "'=" + f2(boosted) + " " + (result.shouldReplace ? ">" : "<=") + " '" +
                    candidate.originalPhrase + "'=" + f2(O);

    if (debugMode) {
        logger.debug("  " + std::string(candidate.spanLength >= 2 ? "[MULTI] " : "") + "'" + candidate.originalPhrase +
                     "' vs '" + candidate.vocabTerm + "' (sim=" + f2(candidate.similarity) +
                     ", span=" + std::to_string(candidate.spanLength) + ")");
        logger.debug("    TDT span: [" + f2(candidate.spanStartTime) + "-" + f2(candidate.spanEndTime) + "s]");
        logger.debug("    CTC('" + candidate.originalPhrase + "'): " + f2(O));
        const std::string weight = config.useAdaptiveThresholds
                                       ? "adaptive=" + f2(B) + " (base=" + VocabularyText::shortestDecimal(cbw) +
                                             ", tokens=" + std::to_string(termTokens.size()) + ")"
                                       : f2(cbw);
        logger.debug("    CTC('" + candidate.vocabTerm + "' [" + (boundary ? "boundary" : "no-boundary") +
                     "]): " + f2(V) + " + cbw=" + weight + " = " + f2(boosted));
        logger.debug(std::string("    -> ") + (result.shouldReplace ? "REPLACE" : "KEEP") + " (vocab " +
                     (result.shouldReplace ? ">" : "<=") + " original)");
    }
    return result;
}

void VocabularyRescorer::examine(const CTCMatchCandidate& candidate, const CtcLogProbs& logProbs, double frameDuration,
                                 float cbw, double marginSeconds, std::vector<PendingReplacement>& pending,
                                 EvidenceContext* evidence) const {
    CTCMatchResult result = compareWithCTC(candidate, logProbs, frameDuration, cbw, marginSeconds);
    auto id = recordCandidateEvidence(candidate, result, evidence);
    if (result.shouldReplace) pending.push_back({id, candidate, std::move(result), candidate.similarity});
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::applyReplacements(std::vector<PendingReplacement> pending,
                                                                        std::vector<WordTiming> words,
                                                                        EvidenceContext* evidence) const {
    auto bucket = [](float similarity) { return std::lround(double(similarity) / 0.05); };
    std::stable_sort(pending.begin(), pending.end(), [&](const PendingReplacement& a, const PendingReplacement& b) {
        const long ba = bucket(a.similarity), bb = bucket(b.similarity);
        if (ba != bb) return ba > bb;
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
    std::set<int64_t> used, applied;
    RescoreOutput output;
    for (const auto& p : pending) {
        const auto& indices = p.candidate.spanIndices;
        if (std::any_of(indices.begin(), indices.end(), [&](int64_t i) { return used.count(i); })) continue;
        used.insert(indices.begin(), indices.end());
        for (size_t k = 0; k < indices.size(); ++k) {
            if (indices[k] < 0 || indices[k] >= int64_t(words.size())) continue;
            words[size_t(indices[k])].word = k == 0 ? p.result.replacement : std::string();
        }
        output.replacements.push_back({p.candidate.originalPhrase, p.result.originalScore, p.result.replacement,
                                       p.result.boostedVocabScore, true, p.result.reason});
        if (p.candidateID) applied.insert(*p.candidateID);
    }
    if (evidence) {
        for (auto& record : evidence->candidates)
            if (record.comparisonPassed)
                record.legacyOutcome = applied.count(record.candidateID) ? LegacyApplicationOutcome::applied
                                                                          : LegacyApplicationOutcome::supersededByOverlap;
    }
    for (const auto& w : words) {
        if (w.word.empty()) continue;
        if (!output.text.empty()) output.text += ' ';
        output.text += w.word;
    }
    output.wasModified = !output.replacements.empty();
    if (debugMode) {
        logger.debug("Final: " + output.text);
        logger.debug("Replacements: " + std::to_string(output.replacements.size()));
        logger.debug(std::string(43, '='));
    }
    return output;
}

} // namespace brooksound
