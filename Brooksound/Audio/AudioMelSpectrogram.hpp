#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Audio/FourierTransform.hpp"

namespace brooksound {

// Log-mel features of mono float audio: optional pre-emphasis, padding, Hann-windowed frames, power
// spectrum, Slaney-scale triangular filters and a floored natural log. One instance per model; not
// safe for concurrent calls (the per-frame scratch is shared).
class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    struct Result {
        std::vector<float> features;
        int64_t frameCount = 0;
        int64_t paddedFrameCount = 0;
    };
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> features; // [1][nMels][frameCount]
        int64_t frameCount = 0;
    };

    AudioMelSpectrogram(int64_t sampleRate, int64_t nMels, int64_t nFFT, int64_t hopLength, int64_t winLength,
                        int64_t padTo, LogFloorMode logFloorMode, bool windowPeriodic, float preemph, float logFloor);

    // Mel-major: nMels rows of paddedFrameCount values.
    Result compute(std::span<const float> audio, float previousSample = 0);
    // Frame-major: paddedFrameCount rows of nMels values.
    Result computeFlat(std::span<const float> audio, PaddingMode mode = PaddingMode::center,
                       std::optional<int64_t> frameCount = std::nullopt, float previousSample = 0);
    NestedResult computeNested(const std::vector<float>& audio) const;

    // Turns `frame` into `powerSpec`.
    void computePowerSpectrum();

    static std::vector<float> makeHannWindow(int64_t length, bool periodic);
    static std::vector<std::vector<float>> makeMelFilterbank(int64_t nFFT, int64_t nMels, int64_t sampleRate, float fMin,
                                                             float fMax);

    int64_t sampleRate() const { return sampleRate_; }
    int64_t nFFT() const { return nFFT_; }
    int64_t hopLength() const { return hopLength_; }
    int64_t winLength() const { return winLength_; }
    int64_t nMels() const { return nMels_; }
    int64_t padTo() const { return padTo_; }
    float fMin() const { return fMin_; }
    float fMax() const { return fMax_; }
    const std::vector<float>& hannWindow() const { return hannWindow_; }
    const std::vector<std::vector<float>>& melFilterbank() const { return melFilterbank_; }
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }
    bool hasTransform() const { return fftSetup_.has_value(); }

private:
    // Frame count, working signal and log energies shared by compute and computeFlat.
    template <typename Store>
    Result run(std::span<const float> audio, PaddingMode mode, std::optional<int64_t> frameCount, float previousSample,
               bool alwaysPreemphasize, Store store);
    void melEnergies(const float* power, float* energies) const;
    float logFeature(float energy) const;

    int64_t sampleRate_;
    int64_t nFFT_;
    int64_t hopLength_;
    int64_t winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_;
    int64_t nMels_;
    int64_t padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    std::optional<quill::audio::ForwardDFT> fftSetup_;
    std::vector<float> realIn_, imagIn_, realOut_, imagOut_;
    std::vector<float> powerSpec_;
    std::vector<float> imagSq_;
    std::vector<float> frame_;
    // Non-zero span [first, last) of each filter row, so the product skips the zeros.
    std::vector<std::pair<int64_t, int64_t>> filterSpans_;
    std::vector<float> energies_;
    std::vector<float> signal_;
};

} // namespace brooksound
