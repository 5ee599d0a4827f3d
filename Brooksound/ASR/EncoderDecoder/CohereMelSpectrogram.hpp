#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Platform/Audio/FourierTransform.hpp"

namespace brooksound {

// Log-mel features of the Cohere encoder: pre-emphasis, a Hann window centred in a power-of-two frame,
// Slaney-scale filterbank with area normalization, log with a floor, per-band normalization over the
// valid frames.
class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate = 16000;
        int winLength = 400;
        int hopLength = 160;
        int nMels = 128;
        float fMin = 0.0f;
        float fMax = 8000.0f;
        float preemph = 0.97f;
        float magPower = 2.0f;
        float logZeroGuard = 5.960464477539063e-08f; // 2^-24
        float cmvnEpsilon = 1e-5f;
    };

    struct Output {
        std::vector<std::vector<float>> mel; // nMels rows, one value per frame
        int64_t validFrames = 0;
    };

    // A configuration that cannot run (hop length below 1, window length below 1, no mel bands, an FFT
    // size the transform cannot do).
    class ConfigurationError : public std::invalid_argument {
    public:
        using std::invalid_argument::invalid_argument;
    };

    explicit CohereMelSpectrogram(Config config);

    const Config& config() const { return config_; }
    int nFFT() const { return nFFT_; }
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

    Output compute(const std::vector<float>& samples) const;
    int64_t frameCount(int64_t sampleCount) const;

    static std::vector<std::vector<float>> melFilterbank(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

private:
    Config config_;
    int nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    // One transform object serves one call at a time.
    mutable std::mutex fftMutex_;
    mutable std::unique_ptr<quill::audio::ForwardDFT> fft_;
};

} // namespace brooksound
