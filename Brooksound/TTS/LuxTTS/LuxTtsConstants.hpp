#pragma once
#include <cstdint>
#include <exception>
#include <string>

// Fixed numbers of the LuxTTS engine and its one error type.
namespace brooksound {

namespace LuxTtsConstants {
inline constexpr int promptSampleRate = 24000;  // prompt audio and mel analysis
inline constexpr int outputSampleRate = 48000;
inline constexpr int maxPromptSamples = 120000;  // 5 s of prompt condition the model
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
inline constexpr int maxTokens = 256;    // prompt tokens + text tokens + one pad slot
inline constexpr int maxFeatures = 1024; // prompt frames + generated frames
inline constexpr int vocoderBucketSmall = 282;
inline constexpr int vocoderBucketLarge = 555;
inline constexpr int samplesPerFrame = 512;
inline constexpr int defaultSeed = 42;
inline constexpr int solverSteps = 4;
inline constexpr double timeShift = 0.5;
inline constexpr float guidanceScale = 3.0f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr float promptRmsTarget = 0.1f;
inline constexpr float featureScale = 0.1f;
inline constexpr float vocoderInputScale = 10.0f;
inline constexpr float melFloor = 1e-7f;
inline constexpr float logMelFloor = -16.118095f;  // ln(1e-7) in single precision
inline constexpr int maxSpanTokens = 102;
inline constexpr int maxTokensBesidePrompt = 255;
inline constexpr int maxNewFramesPerSpan = 468;
inline constexpr int maxPlausibleFramesPerToken = 12;
inline constexpr int defaultMaxRedraws = 3;
inline constexpr int minSpanTokens = 8;
inline constexpr double analysisWindowSeconds = 0.010;
inline constexpr double minSpeechRunSeconds = 0.050;
inline constexpr double minPauseSeconds = 0.080;
inline constexpr float speechThresholdDb = -45.0f;
inline constexpr double joinMarginSeconds = 0.03;
inline constexpr int crossfadeSamples = 1440;
inline constexpr std::uint64_t spanSeedStride = 64;
inline constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEull;
// A float in its shortest decimal form that reads back to the same value, with ".0" on whole numbers.
std::string decimalText(float value);
} // namespace LuxTtsConstants

class LuxTtsError : public std::exception {
public:
    enum class Kind {
        downloadFailed, modelFileNotFound, corruptedModel, tokenizerFailed, invalidPromptAudio, inputTooLong,
        degenerateDuration, inferenceFailed, notInitialized,
    };

    static LuxTtsError downloadFailed(const std::string& message);
    static LuxTtsError modelFileNotFound(const std::string& relativePath);
    static LuxTtsError corruptedModel(const std::string& name, const std::string& underlying);
    static LuxTtsError tokenizerFailed(const std::string& message);
    static LuxTtsError invalidPromptAudio(const std::string& message);
    static LuxTtsError inputTooLong(const std::string& message);
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    static LuxTtsError inferenceFailed(const std::string& stage, const std::string& underlying);
    static LuxTtsError notInitialized();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    LuxTtsError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

} // namespace brooksound
