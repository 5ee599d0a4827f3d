#pragma once
#include <array>
#include <exception>
#include <string>

// Fixed numbers of the StyleTTS2 engine and its one error type.
namespace brooksound {

struct StyleTTS2Constants {
    static constexpr int sampleRate = 24000;
    static constexpr int hopSize = 300;  // output samples per acoustic frame
    static constexpr int tailTrimSamples = 50;
    static constexpr int baseTokenLength = 57;
    static constexpr std::array<int, 3> tokenBuckets{64, 128, 256};
    static constexpr int maxTokensPerChunk = tokenBuckets.back() - 1;

    static constexpr int melFilterbankSampleRate = 16000;
    static constexpr int nFFT = 2048;
    static constexpr int winLength = 1200;
    static constexpr int hopLength = 300;
    static constexpr int nMels = 80;
    static constexpr float logEps = 1e-5f;
    static constexpr float melMean = -4.0f;
    static constexpr float melStd = 4.0f;

    static constexpr int diffusionSteps = 5;
    static constexpr double sigmaMin = 0.0001;
    static constexpr double sigmaMax = 3.0;
    static constexpr double rho = 9.0;
    static constexpr float defaultAlpha = 0.3f;
    static constexpr float defaultBeta = 0.7f;
    static constexpr int styleDim = 256;
    static constexpr int styleHalfDim = 128;
};

class StyleTTS2Error : public std::exception {
public:
    enum class Kind {
        modelFileNotFound, corruptedModel, downloadFailed, unsupportedReferenceAudio, textTooLong,
        noBucketAvailable, phonemizationFailed, inferenceFailed, invalidTensorShape, notInitialized,
    };

    static StyleTTS2Error modelFileNotFound(const std::string& fileName);
    static StyleTTS2Error corruptedModel(const std::string& fileName, const std::string& underlying);
    static StyleTTS2Error downloadFailed(const std::string& detail);
    static StyleTTS2Error unsupportedReferenceAudio(const std::string& detail);
    static StyleTTS2Error textTooLong(int tokenCount, int maxLength);
    static StyleTTS2Error noBucketAvailable(int tokenCount);
    static StyleTTS2Error phonemizationFailed(const std::string& detail);
    static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& underlying);
    static StyleTTS2Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                             const std::string& got);
    static StyleTTS2Error notInitialized();

    Kind kind() const { return kind_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    StyleTTS2Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

} // namespace brooksound
