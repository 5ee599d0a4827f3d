#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>
#include "Brooksound/ASR/TdtTypes.hpp"
#include "Brooksound/Shared/ASRPerformanceMetrics.hpp"

namespace brooksound {

struct ASRConfig {
    int64_t sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaultConfig();
    int64_t encoderHiddenSize = 1024;
    int64_t parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    int64_t streamingThreshold = 480000;
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 1.5;

    ASRConfig() = default;
    ASRConfig(int64_t sampleRate, TdtConfig tdtConfig, int64_t encoderHiddenSize, int64_t parallelChunkConcurrency,
              bool streamingEnabled, int64_t streamingThreshold, std::optional<bool> melChunkContextOverride,
              bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds);

    static ASRConfig defaultConfig();
    bool melChunkContextEnabled() const { return melChunkContextOverride.value_or(true); }
};

struct TokenTiming {
    std::string token;
    int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    bool operator==(const WordTiming&) const = default;
    static std::vector<WordTiming> fromTokenTimings(const std::vector<TokenTiming>& tokens);
};

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }
    ASRResult replacingText(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;
};

void to_json(nlohmann::json& j, const TokenTiming& t);
void from_json(const nlohmann::json& j, TokenTiming& t);
void to_json(nlohmann::json& j, const WordTiming& t);
void from_json(const nlohmann::json& j, WordTiming& t);
void to_json(nlohmann::json& j, const ASRResult& r);
void from_json(const nlohmann::json& j, ASRResult& r);

// The recognizers' errors; what() is the user-facing description.
class ASRError : public std::exception {
public:
    enum class Kind {
        processingFailed, unsupportedPlatform, streamingConversionFailed, fileAccessFailed,
        encoderInstantiationFailed, notInitialized, invalidAudioData, modelLoadFailed, modelCompilationFailed
    };
    static ASRError processingFailed(const std::string& message);
    static ASRError unsupportedPlatform(const std::string& message);
    static ASRError streamingConversionFailed(const std::string& underlyingDescription);
    static ASRError fileAccessFailed(const std::filesystem::path& path, const std::string& underlyingDescription);
    static ASRError encoderInstantiationFailed(const std::string& message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Kind kind() const { return kind_; }
    // The payload text (message, underlying description) as given.
    const std::string& payload() const { return payload_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ASRError(Kind kind, std::string payload, std::string description)
        : kind_(kind), payload_(std::move(payload)), description_(std::move(description)) {}
    Kind kind_;
    std::string payload_;
    std::string description_;
};

} // namespace brooksound
