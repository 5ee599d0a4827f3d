#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/MLRuntime/MLModelDescription.hpp"

namespace brooksound {

struct VadConfig {
    // A chunk at or above this probability is voice; also the speech threshold of segmentation.
    float defaultThreshold = 0.85f;
    bool debugMode = false;
    quill::ml::MLComputeUnits computeUnits = quill::ml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return VadConfig{}; }
};

// The detector's recurrent state between chunks.
struct VadState {
    std::vector<float> hiddenState; // 128
    std::vector<float> cellState;   // 128
    std::vector<float> context;     // 64: the end of the previous padded chunk

    static VadState initial();
    friend bool operator==(const VadState&, const VadState&) = default;
};

struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;
    double processingTime = 0; // seconds
    VadState outputState;
};

class VadError : public std::exception {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

    static VadError modelProcessingFailed(std::string message);
    static VadError notInitialized() { return VadError(Kind::notInitialized, {}); }
    static VadError modelLoadingFailed() { return VadError(Kind::modelLoadingFailed, {}); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    VadError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
    std::string description_;
};

// A segmentation setting outside its allowed range.
class VadConfigurationError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Durations in seconds.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    double maxSpeechDuration = 14.0; // infinity: no limit
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    static VadSegmentationConfig defaultConfig() { return VadSegmentationConfig{}; }

    // All nine values; throws VadConfigurationError naming the first value out of range.
    static VadSegmentationConfig init(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                                      double speechPadding, float silenceThresholdForSplit,
                                      std::optional<float> negativeThreshold, float negativeThresholdOffset,
                                      double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech);

    // Throws VadConfigurationError when a value is out of range; every operation checks before use.
    void validate() const;

    // The speech threshold of a run with this configuration.
    float speechThreshold(float defaultThreshold) const;
    // The silence threshold that goes with a speech threshold.
    float effectiveNegativeThreshold(float speechThreshold) const;

    // Sample counts at 16 kHz.
    int64_t minSpeechSamples() const;
    int64_t minSilenceSamples() const;
    int64_t paddingSamples() const;
    int64_t splitSilenceSamples() const;
    std::optional<int64_t> maxSpeechSamples() const; // none: no limit
};

struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    int64_t startSample(double sampleRate = 16000) const { return int64_t(startTime * sampleRate); }
    int64_t endSample(double sampleRate = 16000) const { return int64_t(endTime * sampleRate); }
    int64_t sampleCount(double sampleRate = 16000) const { return endSample(sampleRate) - startSample(sampleRate); }
    friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

// A silence inside speech that may serve as a split point.
struct CandidateSilence {
    int64_t start = 0;
    int64_t duration = 0;
    float minProbability = 0;
};

struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;
    std::optional<int64_t> tempEndSample;
    int64_t processedSamples = 0;
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    int64_t sampleIndex = 0;
    std::optional<double> time;
    friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

} // namespace brooksound
