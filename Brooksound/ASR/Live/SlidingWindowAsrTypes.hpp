#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/TdtTypes.hpp"
#include "Brooksound/Audio/AudioSampleSource.hpp"
#include "Brooksound/Shared/Language.hpp"

namespace brooksound {

// Window geometry and confirmation rule of the sliding-window recognizer. Seconds are cut to samples
// one by one (truncating) before they are added up.
struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;
    double hypothesisChunkSeconds = 2.0;  // carried along; scheduling does not read it
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0;
    double confirmationThreshold = 0.85;
    std::optional<TdtConfig> tdtConfig;
    std::optional<Language> language;

    static constexpr int kSampleRate = 16000;
    static constexpr int kSamplesPerFrame = 1280;
    static constexpr int kMaxWindowSamples = 240000;

    static const SlidingWindowAsrConfig& defaultConfig();
    static const SlidingWindowAsrConfig& lowLatency();
    static SlidingWindowAsrConfig custom(double chunkSeconds, double confirmationThreshold);
    // The same configuration with the threshold given first.
    static SlidingWindowAsrConfig customThresholdFirst(double confirmationThreshold, double chunkSeconds);

    SlidingWindowAsrConfig withTdtConfig(std::optional<TdtConfig> config) const;
    SlidingWindowAsrConfig withLanguage(std::optional<Language> value) const;

    ASRConfig asrConfig() const;
    int64_t chunkSamples() const;
    int64_t leftSamples() const;
    int64_t rightSamples() const;
    int64_t totalWindowSamples() const;
    // Throws SlidingWindowAsrError::invalidConfiguration for a window above the model's input, a
    // non-finite second value, or a chunk shorter than one sample.
    void validate() const;
};

class SlidingWindowAsrError : public std::runtime_error {
public:
    enum class Code {
        streamAlreadyExists, audioBufferProcessingFailed, audioConversionFailed, modelProcessingFailed,
        invalidConfiguration, modelsNotLoaded, bufferOverflow
    };
    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr error);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr error);
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Code code() const { return code_; }
    // The wrapped error of the three wrapping cases.
    std::exception_ptr underlying() const { return underlying_; }

private:
    SlidingWindowAsrError(Code code, const std::string& text, std::exception_ptr underlying = nullptr)
        : std::runtime_error(text), code_(code), underlying_(std::move(underlying)) {}
    Code code_;
    std::exception_ptr underlying_;
};

// One decoded window as published to the update stream.
struct SlidingWindowTranscriptionUpdate {
    std::string text;  // this window only
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<int> tokenIds;
    std::vector<TokenTiming> tokenTimings;  // seconds from the start of the stream
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    std::vector<std::string> tokens() const;
};

}  // namespace brooksound
