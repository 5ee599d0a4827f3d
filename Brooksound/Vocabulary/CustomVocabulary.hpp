#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"

namespace brooksound {

struct CtcModels;
enum class CtcModelVariant;

// One term of a custom vocabulary.
struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int64_t>> tokenIds;
    std::optional<std::vector<int64_t>> ctcTokenIds;
    std::optional<float> minSimilarity;  // kept within [0, 1]
    std::string textLowercased;

    CustomVocabularyTerm() = default;
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);
    bool operator==(const CustomVocabularyTerm&) const = default;

    // The cleaned text and its warnings; the file loaders run it on every term and alias.
    static std::pair<std::string, std::vector<std::string>> sanitize(const std::string& text);
    // The ids the spotter and the rescorer use: the CTC ids, else the caller's ids.
    const std::optional<std::vector<int64_t>>& searchTokens() const { return ctcTokenIds ? ctcTokenIds : tokenIds; }
};

// The decoded form of a JSON vocabulary file.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int64_t> minTermLength;
};

void to_json(nlohmann::json& j, const CustomVocabularyTerm& term);
void from_json(const nlohmann::json& j, CustomVocabularyTerm& term);
void to_json(nlohmann::json& j, const CustomVocabularyConfig& config);
void from_json(const nlohmann::json& j, CustomVocabularyConfig& config);

// A JSON vocabulary document of the wrong shape.
class VocabularyDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The prepared vocabulary and the thresholds the spotter and the rescorer read.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    int64_t minTermLength = 3;

    CustomVocabularyContext() = default;
    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore, float minSimilarity,
                            float minCombinedConfidence, int64_t minTermLength)
        : terms(std::move(terms)), alpha(alpha), minCtcScore(minCtcScore), minSimilarity(minSimilarity),
          minCombinedConfidence(minCombinedConfidence), minTermLength(minTermLength) {}
    bool operator==(const CustomVocabularyContext&) const = default;

    // JSON when the first byte other than space, tab, LF and CR is "{", else plain text.
    static CustomVocabularyContext load(const std::filesystem::path& file);
    static CustomVocabularyContext loadJSON(const std::filesystem::path& file);
    static CustomVocabularyContext loadText(const std::filesystem::path& file);
    // Downloads and loads the variant's CTC models, loads the file and spells every term in CTC ids.
    static asio::awaitable<std::pair<CustomVocabularyContext, CtcModels>> loadWithCtcTokenization(
        std::string path, CtcModelVariant variant);
};

} // namespace brooksound
