#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Vocabulary/BKTree.hpp"
#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"
#include "Brooksound/Vocabulary/CtcKeywordSpotter.hpp"
#include "Brooksound/Vocabulary/CtcTokenizer.hpp"
#include "Brooksound/Vocabulary/CustomVocabulary.hpp"

namespace brooksound {

// [lower, upper) of indices.
struct IndexRange {
    int64_t lower = 0;
    int64_t upper = 0;
    bool empty() const { return upper <= lower; }
    bool operator==(const IndexRange&) const = default;
};

// Corrects a finished transcript against the custom vocabulary: a span is replaced by a term only when
// the term's constrained-CTC score plus a context-biasing bonus beats the recognized words' score.
struct VocabularyRescorer {
    struct Config {
        bool useAdaptiveThresholds = true;
        int64_t referenceTokenCount = 3;
        int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;
        bool operator==(const Config&) const = default;

        // Read from the environment once per process.
        static const Config& defaultConfig();
        static Config fromEnvironment(const ContextBiasingConstants::Environment& env);
    };

    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        std::optional<IndexRange> tokenRange;
        bool operator==(const WordTiming&) const = default;
    };

    struct NormalizedForm {
        std::string normalized;
        int64_t wordCount = 0;
        std::optional<std::string> matchedAlias;
        bool operator==(const NormalizedForm&) const = default;
    };

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };

    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<int64_t> vocabTokens;
        float similarity = 0;
        int64_t spanLength = 0;
        std::vector<int64_t> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    struct PendingReplacement {
        std::optional<int64_t> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = true;
        std::string reason;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
    };

    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

    struct CandidateEvidence {
        int64_t candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;
        bool operator==(const CandidateEvidence&) const = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    // What a pass carries when evidence is collected.
    struct EvidenceContext {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<IndexRange>> wordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int64_t spanLength = 1;
    };

    AppLogger logger{"VocabularyRescorer"};
    CtcKeywordSpotter spotter;
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer; // none: no comparison is possible
    bool debugMode = false;
    bool useBKTree = false;
    std::optional<BKTree> bkTree;
    int64_t bkTreeMaxDistance = 3;
    Config config;

    VocabularyRescorer() = default;
    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> tokenizer, Config config);

    // Loads the CTC tokenizer from the directory (the default model directory when none).
    static asio::awaitable<VocabularyRescorer> create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                                      Config config,
                                                      std::optional<std::filesystem::path> modelDirectory);
    static VocabularyRescorer createBlocking(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                             Config config, const std::optional<std::filesystem::path>& modelDirectory);

    // Entry points: the word-centric pass when useBKTree, else the term-centric pass.
    RescoreOutput rescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                          const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                          float minSimilarity) const;
    CandidateEvidenceOutput collectCandidateEvidence(const std::string& transcript,
                                                     const std::vector<TokenTiming>& tokenTimings,
                                                     const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const;

    // Shared pieces of the passes.
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);
    static std::string normalizeForMatching(const std::string& text);
    static float textSimilarity(const std::string& a, const std::string& b);
    std::vector<NormalizedForm> normalizedForms(const CustomVocabularyTerm& term) const;
    std::unordered_set<std::string> allNormalizedForms() const;
    static const std::unordered_set<std::string>& stopwords();
    static const std::unordered_set<std::string>& spanStopwords();
    // The term with its first letter upper-cased when the span starts upper-case and the term lower-case.
    static std::string adaptCase(const std::string& term, const std::string& firstWord);

    std::vector<CandidateMatch> findCandidateMatches(const std::string& word,
                                                     const std::vector<std::string>& followingWords,
                                                     std::optional<float> searchFloor, float minSimilarity) const;

    RescoreOutput rescoreTermCentric(const std::string& transcript, const std::vector<WordTiming>& words,
                                     const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                     double marginSeconds, float minSimilarity, EvidenceContext* evidence) const;
    RescoreOutput rescoreWordCentric(const std::string& transcript, const std::vector<WordTiming>& words,
                                     const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                     double marginSeconds, float minSimilarity, EvidenceContext* evidence) const;

    CTCMatchResult compareWithCTC(const CTCMatchCandidate& candidate, const CtcLogProbs& logProbs,
                                  double frameDuration, float cbw, double marginSeconds) const;
    static float effectiveBoost(int64_t tokenCount, float cbw, const Config& config);
    static std::optional<IndexRange> spanTokenRange(const std::vector<int64_t>& spanIndices,
                                                    const std::vector<WordTiming>& words);
    RescoreOutput applyReplacements(std::vector<PendingReplacement> pending, std::vector<WordTiming> words,
                                    EvidenceContext* evidence) const;

    void spotterRescue(const std::vector<WordTiming>& words, const CtcLogProbs& logProbs, double frameDuration,
                       float cbw, double marginSeconds, const std::unordered_set<std::string>& allForms,
                       std::vector<PendingReplacement>& pending, EvidenceContext* evidence) const;
    std::vector<int64_t> wordsForDetection(const std::vector<WordTiming>& words, double start, double end,
                                           double maxDistance) const;
    static std::optional<int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                          const CTCMatchResult& result, EvidenceContext* evidence);
    static std::vector<std::optional<IndexRange>> wordUTF8Ranges(const std::string& baseText,
                                                                 const std::vector<std::string>& baseWords);

private:
    // Compares, records the evidence and keeps the winner: the common end of every candidate.
    void examine(const CTCMatchCandidate& candidate, const CtcLogProbs& logProbs, double frameDuration, float cbw,
                 double marginSeconds, std::vector<PendingReplacement>& pending, EvidenceContext* evidence) const;
    // What a span's similarity must reach: for one word the length guard, none for a stopword; for
    // several the span floor, raised when one of them is a stopword.
    std::optional<float> spanThreshold(const std::vector<std::string>& normalizedSpan, const CustomVocabularyTerm& term,
                                       float base, float similarity) const;
    void logPassHeader(const std::string& title, size_t words, size_t frames, double frameDuration, float cbw,
                       double marginSeconds, float minSimilarity) const;
};

std::string rawValue(VocabularyRescorer::CandidateOrigin origin);
std::string rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome);

} // namespace brooksound
