#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Vocabulary/CtcKeywordSpotter.hpp"
#include "Brooksound/Vocabulary/CtcTokenizer.hpp"
#include "Brooksound/Vocabulary/CustomVocabulary.hpp"

namespace brooksound {

// Repairs custom-vocabulary words in a finished transcript with the CTC keyword spotter's evidence:
// a word run similar (but not nearly equal) to a detected term is replaced by it; a confident
// detection that matches nothing may be inserted where its time in the audio points.
struct CanaryKeywordBooster {
    struct Result {
        std::string text;
        std::vector<std::string> detected; // distinct detected terms, ascending
        std::vector<std::string> applied;  // one per replacement or insertion, in order
        bool operator==(const Result&) const = default;
    };

    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    float minScore = 0;
    float minSimilarity = 0;
    float maxSimilarity = 0.97f;
    bool insertOnMiss = false;
    float insertScoreFloor = 0;

    // Over the CTC 110M models (downloaded when missing) with maxSimilarity 0.97. `modelsDirectory`
    // is the CTC models' folder (default: their place in the model cache), also read for the tokenizer.
    static asio::awaitable<CanaryKeywordBooster> load(float minScore, float minSimilarity, bool insertOnMiss,
                                                      float insertScoreFloor,
                                                      std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                      std::optional<HubSession> session = std::nullopt);

    asio::awaitable<Result> boost(std::string text, std::vector<float> audioSamples,
                                  CustomVocabularyContext vocabulary) const;

    // The word-level repair for detections already made, over audio of `sampleCount` samples.
    Result apply(const std::string& text, size_t sampleCount, const std::vector<KeywordDetection>& detections) const;

    CustomVocabularyTerm prepareTerm(const CustomVocabularyTerm& term) const;
    static std::string normalizeForMatch(const std::string& text);
};

} // namespace brooksound
