#include "Brooksound/Audio/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>

namespace brooksound {
namespace {

// Slaney mel scale, with the constants exactly as 32-bit floats.
constexpr float kFSp = 66.666664f;
constexpr float kMinLogHz = 1000.0f;
constexpr float kMinLogMel = 15.000001f;
constexpr float kLogStep = 0.068751775f;
constexpr float kTwoPi = 6.283185f;

float hzToMel(float hz) {
    if (hz < kMinLogHz) return hz / kFSp;
    return std::log(hz / kMinLogHz) / kLogStep + kMinLogMel;
}

float melToHz(float mel) {
    if (mel < kMinLogMel) return mel * kFSp;
    return kMinLogHz * std::exp((mel - kMinLogMel) * kLogStep);
}

} // namespace

AudioMelSpectrogram::AudioMelSpectrogram(int64_t sampleRate, int64_t nMels, int64_t nFFT, int64_t hopLength,
                                         int64_t winLength, int64_t padTo, LogFloorMode logFloorMode, bool windowPeriodic,
                                         float preemph, float logFloor)
    : sampleRate_(sampleRate), nFFT_(nFFT), hopLength_(hopLength), winLength_(winLength), fMin_(0),
      fMax_(static_cast<float>(sampleRate) * 0.5f), preemph_(preemph), logFloor_(logFloor), logFloorMode_(logFloorMode),
      padValue_(0), nMels_(nMels), padTo_(padTo < 2 ? 1 : padTo), windowPeriodic_(windowPeriodic) {
    hannWindow_ = makeHannWindow(winLength_, windowPeriodic_);
    melFilterbank_ = makeMelFilterbank(nFFT_, nMels_, sampleRate_, 0, fMax_);
    const int64_t bins = nFFT_ / 2 + 1;
    melFilterbankFlat_.assign(static_cast<size_t>(nMels_ * bins), 0.0f);
    filterSpans_.assign(static_cast<size_t>(nMels_), {0, 0});
    for (int64_t m = 0; m < nMels_; ++m) {
        const auto& row = melFilterbank_[static_cast<size_t>(m)];
        int64_t first = bins, last = 0;
        for (int64_t k = 0; k < bins; ++k) {
            float w = row[static_cast<size_t>(k)];
            melFilterbankFlat_[static_cast<size_t>(m * bins + k)] = w;
            if (w != 0.0f) {
                first = std::min(first, k);
                last = k + 1;
            }
        }
        filterSpans_[static_cast<size_t>(m)] = first < last ? std::pair{first, last} : std::pair<int64_t, int64_t>{0, 0};
    }
    fftSetup_ = quill::audio::ForwardDFT::make(static_cast<size_t>(nFFT_));
    for (auto* v : {&realIn_, &imagIn_, &realOut_, &imagOut_, &frame_}) v->assign(static_cast<size_t>(nFFT_), 0.0f);
    powerSpec_.assign(static_cast<size_t>(bins), 0.0f);
    imagSq_.assign(static_cast<size_t>(bins), 0.0f);
    energies_.assign(static_cast<size_t>(nMels_), 0.0f);
}

std::vector<float> AudioMelSpectrogram::makeHannWindow(int64_t length, bool periodic) {
    std::vector<float> window(static_cast<size_t>(std::max<int64_t>(length, 0)));
    float denominator = static_cast<float>(periodic ? length : length - 1);
    for (int64_t i = 0; i < length; ++i) {
        window[static_cast<size_t>(i)] = 0.5f * (1.0f - std::cos(static_cast<float>(i) * kTwoPi / denominator));
    }
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::makeMelFilterbank(int64_t nFFT, int64_t nMels, int64_t sampleRate,
                                                                       float fMin, float fMax) {
    const int64_t bins = nFFT / 2 + 1;
    float melMin = hzToMel(fMin);
    float melMax = hzToMel(fMax);
    std::vector<float> points(static_cast<size_t>(nMels + 2));
    for (int64_t i = 0; i < nMels + 2; ++i) {
        points[static_cast<size_t>(i)] =
            melToHz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
    }
    std::vector<float> binHz(static_cast<size_t>(bins));
    for (int64_t k = 0; k < bins; ++k) {
        binHz[static_cast<size_t>(k)] = (static_cast<float>(sampleRate) * static_cast<float>(k)) / static_cast<float>(nFFT);
    }
    std::vector<std::vector<float>> filters(static_cast<size_t>(nMels), std::vector<float>(static_cast<size_t>(bins), 0.0f));
    for (int64_t m = 0; m < nMels; ++m) {
        float lower = points[static_cast<size_t>(m)];
        float centre = points[static_cast<size_t>(m + 1)];
        float upper = points[static_cast<size_t>(m + 2)];
        float scale = 2.0f / (upper - lower);
        auto& row = filters[static_cast<size_t>(m)];
        for (int64_t k = 0; k < bins; ++k) {
            float f = binHz[static_cast<size_t>(k)];
            if (lower <= f && f < centre) row[static_cast<size_t>(k)] = (scale * (f - lower)) / (centre - lower);
            else if (centre <= f && f <= upper) row[static_cast<size_t>(k)] = (scale * (upper - f)) / (upper - centre);
        }
    }
    return filters;
}

void AudioMelSpectrogram::computePowerSpectrum() {
    if (!fftSetup_) return;
    std::copy(frame_.begin(), frame_.end(), realIn_.begin());
    std::fill(imagIn_.begin(), imagIn_.end(), 0.0f);
    fftSetup_->execute(realIn_.data(), imagIn_.data(), realOut_.data(), imagOut_.data());
    const size_t bins = powerSpec_.size();
    for (size_t k = 0; k < bins; ++k) {
        powerSpec_[k] = realOut_[k] * realOut_[k];
        imagSq_[k] = imagOut_[k] * imagOut_[k];
    }
    for (size_t k = 0; k < bins; ++k) powerSpec_[k] += imagSq_[k];
}

void AudioMelSpectrogram::melEnergies(const float* power, float* energies) const {
    for (int64_t m = 0; m < nMels_; ++m) {
        auto [first, last] = filterSpans_[static_cast<size_t>(m)];
        const float* row = melFilterbankFlat_.data() + m * (nFFT_ / 2 + 1);
        float sum = 0.0f;
        for (int64_t k = first; k < last; ++k) sum += row[k] * power[k];
        energies[m] = sum;
    }
}

float AudioMelSpectrogram::logFeature(float energy) const {
    return logFloorMode_ == LogFloorMode::additive ? std::log(energy + logFloor_) : std::log(std::max(energy, logFloor_));
}

template <typename Store>
AudioMelSpectrogram::Result AudioMelSpectrogram::run(std::span<const float> x, PaddingMode mode,
                                                     std::optional<int64_t> frameCount, float previousSample,
                                                     bool alwaysPreemphasize, Store store) {
    const auto n = static_cast<int64_t>(x.size());
    int64_t frames = mode == PaddingMode::prePadded ? std::max<int64_t>(0, (n - nFFT_) / hopLength_ + 1)
                                                    : (n + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
    if (frameCount) frames = *frameCount;
    if (n == 0 || frames < 1) return {std::vector<float>(static_cast<size_t>(nMels_), 0.0f), 0, 1};
    const int64_t padded = ((frames + padTo_ - 1) / padTo_) * padTo_;

    const int64_t pad = mode == PaddingMode::prePadded ? 0 : nFFT_ / 2;
    signal_.assign(static_cast<size_t>(n + 2 * pad), 0.0f);
    float* s = signal_.data() + pad;
    if (preemph_ == 0.0f && !alwaysPreemphasize) {
        std::copy(x.begin(), x.end(), s);
    } else {
        s[0] = x[0] - preemph_ * previousSample;
        for (int64_t i = 1; i < n; ++i) s[i] = x[static_cast<size_t>(i)] - preemph_ * x[static_cast<size_t>(i - 1)];
    }

    Result result{std::vector<float>(static_cast<size_t>(padded * nMels_), 0.0f), frames, padded};
    const auto signalLength = static_cast<int64_t>(signal_.size());
    const int64_t offset = (nFFT_ - winLength_) / 2;
    for (int64_t u = 0; u < frames; ++u) {
        std::fill(frame_.begin(), frame_.end(), 0.0f);
        int64_t start = u * hopLength_ + offset;
        int64_t count = std::min(signalLength - start, winLength_);
        for (int64_t j = 0; j < count; ++j) {
            frame_[static_cast<size_t>(offset + j)] = signal_[static_cast<size_t>(start + j)] * hannWindow_[static_cast<size_t>(j)];
        }
        computePowerSpectrum();
        melEnergies(powerSpec_.data(), energies_.data());
        for (int64_t m = 0; m < nMels_; ++m) store(result.features, u, m, padded, logFeature(energies_[static_cast<size_t>(m)]));
    }
    return result;
}

AudioMelSpectrogram::Result AudioMelSpectrogram::computeFlat(std::span<const float> audio, PaddingMode mode,
                                                             std::optional<int64_t> frameCount, float previousSample) {
    const int64_t mels = nMels_;
    return run(audio, mode, frameCount, previousSample, false,
               [mels](std::vector<float>& out, int64_t u, int64_t m, int64_t, float v) {
                   out[static_cast<size_t>(u * mels + m)] = v;
               });
}

AudioMelSpectrogram::Result AudioMelSpectrogram::compute(std::span<const float> audio, float previousSample) {
    return run(audio, PaddingMode::center, std::nullopt, previousSample, true,
               [](std::vector<float>& out, int64_t u, int64_t m, int64_t padded, float v) {
                   out[static_cast<size_t>(m * padded + u)] = v;
               });
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::computeNested(const std::vector<float>& audio) const {
    const auto n = static_cast<int64_t>(audio.size());
    const int64_t frames = (n - winLength_) / hopLength_ + 1;
    if (frames <= 0) return {{}, 0};
    const int64_t bins = nFFT_ / 2 + 1;
    std::optional<quill::audio::ForwardDFT> dft = quill::audio::ForwardDFT::make(static_cast<size_t>(nFFT_));
    std::vector<std::vector<float>> bands(static_cast<size_t>(nMels_), std::vector<float>(static_cast<size_t>(frames)));
    for (int64_t i = 0; i < frames; ++i) {
        std::vector<float> frame(static_cast<size_t>(nFFT_), 0.0f);
        for (int64_t j = 0; j < winLength_; ++j) {
            int64_t at = i * hopLength_ + j;
            if (at < n) frame[static_cast<size_t>(j)] = audio[static_cast<size_t>(at)] * hannWindow_[static_cast<size_t>(j)];
        }
        std::vector<float> power(static_cast<size_t>(bins), 0.0f);
        if (dft) {
            std::vector<float> zeros(static_cast<size_t>(nFFT_), 0.0f), re(zeros), im(zeros);
            dft->execute(frame.data(), zeros.data(), re.data(), im.data());
            for (int64_t k = 0; k < bins; ++k) {
                power[static_cast<size_t>(k)] = re[static_cast<size_t>(k)] * re[static_cast<size_t>(k)] +
                                                im[static_cast<size_t>(k)] * im[static_cast<size_t>(k)];
            }
        }
        for (int64_t m = 0; m < nMels_; ++m) {
            const auto& row = melFilterbank_[static_cast<size_t>(m)];
            int64_t limit = std::min<int64_t>(static_cast<int64_t>(row.size()), bins);
            float energy = 0.0f;
            for (int64_t k = 0; k < limit; ++k) energy += row[static_cast<size_t>(k)] * power[static_cast<size_t>(k)];
            bands[static_cast<size_t>(m)][static_cast<size_t>(i)] = logFeature(energy);
        }
    }
    return {{std::move(bands)}, frames};
}

} // namespace brooksound
