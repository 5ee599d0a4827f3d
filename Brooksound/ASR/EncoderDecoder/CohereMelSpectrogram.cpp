#include "Brooksound/ASR/EncoderDecoder/CohereMelSpectrogram.hpp"

#include <cmath>
#include <string>

namespace brooksound {

namespace {

constexpr float kMelLinearSlope = 66.666664f; // 200/3
constexpr float kMelLogStep = 0.06875177f;    // ln(6.4)/27

float hzToMel(float f) { return f < 1000.0f ? f / kMelLinearSlope : 15.0f + std::log(f / 1000.0f) / kMelLogStep; }
float melToHz(float m) { return m < 15.0f ? kMelLinearSlope * m : 1000.0f * std::exp((m - 15.0f) * kMelLogStep); }

} // namespace

std::vector<std::vector<float>> CohereMelSpectrogram::melFilterbank(int sampleRate, int nFFT, int nMels, float fMin,
                                                                   float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> freq(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k) freq[size_t(k)] = float(sampleRate) * float(k) / float(nFFT);
    const float melMin = hzToMel(fMin), melMax = hzToMel(fMax);
    std::vector<float> hz(static_cast<size_t>(nMels + 2));
    for (int j = 0; j < nMels + 2; ++j)
        hz[size_t(j)] = melToHz(melMin + float(j) * (melMax - melMin) / float(nMels + 1));
    std::vector<std::vector<float>> filter(size_t(nMels), std::vector<float>(size_t(bins), 0.0f));
    for (int j = 0; j < nMels; ++j) {
        const float left = hz[size_t(j)], centre = hz[size_t(j + 1)], right = hz[size_t(j + 2)];
        float rising = centre - left, falling = right - centre;
        if (rising <= 1e-10f) rising = 1e-10f;
        if (falling <= 1e-10f) falling = 1e-10f;
        const float area = right - left <= 1e-10f ? 2e10f : 2.0f / (right - left);
        for (int k = 0; k < bins; ++k) {
            const float f = freq[size_t(k)];
            if (f < left || f > right) continue;
            const float w = f <= centre ? (f - left) / rising : (right - f) / falling;
            filter[size_t(j)][size_t(k)] = w * area;
        }
    }
    return filter;
}

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    if (config_.hopLength < 1)
        throw ConfigurationError("Cohere mel front end: hop length must be at least 1, got " + std::to_string(config_.hopLength));
    if (config_.winLength < 1)
        throw ConfigurationError("Cohere mel front end: window length must be at least 1, got " + std::to_string(config_.winLength));
    if (config_.nMels < 1)
        throw ConfigurationError("Cohere mel front end: at least one mel band is needed, got " + std::to_string(config_.nMels));
    const int W = config_.winLength;
    // Frames of this size are no audio window; the power-of-two search would overflow before them.
    if (W > (1 << 24))
        throw ConfigurationError("Cohere mel front end: FFT setup failed for a window of " + std::to_string(W) + " samples");
    nFFT_ = 1;
    while (nFFT_ < W) nFFT_ *= 2;
    auto fft = quill::audio::ForwardDFT::make(size_t(nFFT_));
    if (!fft) throw ConfigurationError("Cohere mel front end: FFT setup failed for n=" + std::to_string(nFFT_));
    fft_ = std::make_unique<quill::audio::ForwardDFT>(std::move(*fft));

    std::vector<float> window(static_cast<size_t>(W), 0.0f);
    if (W > 1) {
        const float twoPi = 6.283185f;
        for (int n = 0; n < W; ++n)
            window[size_t(n)] = 0.5f * (1.0f - std::cos(twoPi * float(n) / float(W - 1)));
    }
    paddedWindow_.assign(size_t(nFFT_), 0.0f);
    const int offset = (nFFT_ - W) / 2;
    for (int n = 0; n < W; ++n) paddedWindow_[size_t(offset + n)] = window[size_t(n)];
    melFilter_ = melFilterbank(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
}

int64_t CohereMelSpectrogram::frameCount(int64_t sampleCount) const {
    return std::max<int64_t>(sampleCount, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(const std::vector<float>& x) const {
    const int64_t n = int64_t(x.size());
    const int64_t hop = config_.hopLength;
    const int N = nFFT_;
    const int bins = N / 2 + 1;
    const float q = config_.magPower;

    // Pre-emphasis and centre padding.
    const int64_t p = N / 2;
    std::vector<float> z(size_t(n + 2 * p), 0.0f);
    for (int64_t i = 0; i < n; ++i) {
        float y = x[size_t(i)];
        if (config_.preemph != 0.0f && n >= 2 && i > 0) y = x[size_t(i)] - config_.preemph * x[size_t(i - 1)];
        z[size_t(p + i)] = y;
    }
    const int64_t F = (int64_t(z.size()) - N) / hop + 1;
    Output out;
    out.mel.assign(size_t(config_.nMels), std::vector<float>(size_t(std::max<int64_t>(F, 0)), 0.0f));
    out.validFrames = frameCount(n);

    const auto frameSize = static_cast<size_t>(N);
    std::vector<float> frame(frameSize), zeros(frameSize, 0.0f), re(frameSize), im(frameSize);
    std::vector<float> power(static_cast<size_t>(bins));
    std::lock_guard lock(fftMutex_);
    for (int64_t f = 0; f < F; ++f) {
        const float* s = z.data() + f * hop;
        for (int i = 0; i < N; ++i) frame[size_t(i)] = s[i] * paddedWindow_[size_t(i)];
        if (N == 1) {
            power[0] = std::pow(std::fabs(frame[0]), q);
        } else {
            fft_->execute(frame.data(), zeros.data(), re.data(), im.data());
            // The packed real-transform layout (twice the DFT; bin 0 and the Nyquist bin share element 0),
            // then its 0.5 scaling, so the powers equal those of the exact DFT.
            const float packedRe0 = 2.0f * re[0];
            const float packedIm0 = 2.0f * re[size_t(N / 2)];
            power[0] = std::pow(std::fabs(packedRe0 * 0.5f), q);
            power[size_t(N / 2)] = std::pow(std::fabs(packedIm0 * 0.5f), q);
            for (int k = 1; k < N / 2; ++k) {
                const float a = 2.0f * re[size_t(k)] * 0.5f, b = 2.0f * im[size_t(k)] * 0.5f;
                power[size_t(k)] = std::pow(std::sqrt(a * a + b * b), q);
            }
        }
        for (int m = 0; m < config_.nMels; ++m) {
            const float* w = melFilter_[size_t(m)].data();
            float sum = 0.0f;
            for (int k = 0; k < bins; ++k) sum += w[k] * power[size_t(k)];
            out.mel[size_t(m)][size_t(f)] = std::log(config_.logZeroGuard + sum);
        }
    }

    const int64_t valid = std::min(out.validFrames, F);
    if (valid > 1) {
        for (auto& band : out.mel) {
            // Mean and spread in double: a band of equal values must come out exactly 0, and float
            // rounding of its mean divided by the small epsilon would not.
            double sum = 0;
            for (int64_t f = 0; f < valid; ++f) sum += band[size_t(f)];
            const auto mean = float(sum / double(valid));
            double squares = 0;
            for (int64_t f = 0; f < valid; ++f) {
                const double d = double(band[size_t(f)]) - double(mean);
                squares += d * d;
            }
            auto stddev = float(std::sqrt(squares / double(valid - 1)));
            if (!std::isfinite(stddev)) stddev = 0.0f;
            const float divisor = config_.cmvnEpsilon + stddev;
            for (int64_t f = 0; f < valid; ++f) band[size_t(f)] = (band[size_t(f)] - mean) / divisor;
        }
    }
    for (auto& band : out.mel)
        for (int64_t f = std::max<int64_t>(valid, 0); f < F; ++f) band[size_t(f)] = 0.0f;
    return out;
}

} // namespace brooksound
