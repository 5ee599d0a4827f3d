#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brooksound {

// Shared tuning values of vocabulary boosting and the environment switches that tune it.
namespace ContextBiasingConstants {

struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;
    bool operator==(const VocabSizeConfig&) const = default;
};

inline constexpr int64_t wildcardTokenId = -1;
inline constexpr float defaultSpotterThreshold = -15.0f;
inline constexpr float defaultMinCtcScore = -12.0f;
inline constexpr float defaultTemperature = 1.0f;
inline constexpr float defaultBlankBias = 0.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float shortWordLengthRatio = 0.75f;
inline constexpr float shortWordMinSimilarity = 0.8f;
inline constexpr float stopwordSpanMinSimilarity = 0.85f;
inline constexpr int64_t smallVocabularyTermCount = 10;
inline constexpr int64_t largeVocabularyTermCount = 100;

VocabSizeConfig vocabSizeConfig(int64_t termCount);

// Looks a variable up by name; absent when unset. The process environment unless a test passes its own.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
const Environment& processEnvironment();

std::optional<int64_t> intFromEnvironment(const std::string& name, const Environment& env = processEnvironment());
std::optional<float> floatFromEnvironment(const std::string& name, const Environment& env = processEnvironment());
std::optional<bool> boolFromEnvironment(const std::string& name, const Environment& env = processEnvironment());

int64_t cbwTaperPivotFromEnvironment(const Environment& env = processEnvironment());
float cbwTaperExponentFromEnvironment(const Environment& env = processEnvironment());
float spotterMinSimilarityFromEnvironment(const Environment& env = processEnvironment());
float spotterMinSimilarityMultiFromEnvironment(const Environment& env = processEnvironment());
bool spotterRescueEnabledFromEnvironment(const Environment& env = processEnvironment());

} // namespace ContextBiasingConstants

} // namespace brooksound
