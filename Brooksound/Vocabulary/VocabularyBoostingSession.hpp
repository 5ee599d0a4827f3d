#pragma once
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"
#include "Brooksound/Vocabulary/CtcKeywordSpotter.hpp"
#include "Brooksound/Vocabulary/CtcModels.hpp"
#include "Brooksound/Vocabulary/CustomVocabulary.hpp"
#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"

namespace brooksound {

// Everything needed to correct finished transcripts against one custom vocabulary.
struct VocabularyBoostingSession {
    AppLogger logger{"VocabBoosting"};
    CustomVocabularyContext vocabulary;
    CtcKeywordSpotter spotter;
    VocabularyRescorer rescorer;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig;

    static asio::awaitable<VocabularyBoostingSession> create(
        CustomVocabularyContext vocabulary, CtcModels ctcModels,
        std::optional<VocabularyRescorer::Config> rescorerConfig = std::nullopt);
    static VocabularyBoostingSession createBlocking(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& rescorerConfig);

    // The corrected transcript with the detected terms, or none when there is nothing to report.
    asio::awaitable<std::optional<VocabularyRescorer::RescoreOutput>> rescore(
        std::string transcript, std::vector<TokenTiming> tokenTimings, std::vector<float> audioSamples) const;
    std::optional<VocabularyRescorer::RescoreOutput> rescoreBlocking(const std::string& transcript,
                                                                     const std::vector<TokenTiming>& tokenTimings,
                                                                     const std::vector<float>& audioSamples) const;

    // Fixed rescue similarities; the rest read from the environment once per process.
    static const VocabularyRescorer::Config& defaultRescorerConfig();
    static VocabularyRescorer::Config rescorerConfigFromEnvironment(const ContextBiasingConstants::Environment& env);
};

} // namespace brooksound
