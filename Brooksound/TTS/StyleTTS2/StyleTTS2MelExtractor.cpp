#include "Brooksound/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace brooksound {

namespace {

// In double, rounded once to float: the band edges land on the exact bin frequencies (8000 Hz is the last bin).
double hzToMel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double melToHz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

} // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT_, int winLength_, int hopLength_, int nMels_, int sampleRate,
                                             float mean_, float std_, float logEps_)
    : nFFT(nFFT_), winLength(winLength_), hopLength(hopLength_), nMels(nMels_), mean(mean_), std(std_),
      logEps(logEps_), nFreqBins(nFFT_ / 2 + 1) {
    if (nFFT <= 0 || winLength > nFFT || winLength < 0 || hopLength <= 0 || nMels <= 0) {
        throw std::invalid_argument("invalid mel extractor settings");
    }
    window.assign(std::size_t(nFFT), 0.0f);
    const int offset = (nFFT - winLength) / 2;
    for (int i = 0; i < winLength; ++i) {
        window[std::size_t(offset + i)] =
            0.5f * (1.0f - std::cos(6.2831855f * float(i) / float(winLength)));
    }

    const float binHz = float(sampleRate) / float(nFFT);
    const double melLo = hzToMel(0.0);
    const double melHi = hzToMel(double(sampleRate) / 2.0);
    std::vector<float> points(std::size_t(nMels) + 2);
    for (int i = 0; i < nMels + 2; ++i) {
        points[std::size_t(i)] = float(melToHz(melLo + (melHi - melLo) * double(i) / double(nMels + 1)));
    }
    melFilterbankFlat.assign(std::size_t(nMels) * std::size_t(nFreqBins), 0.0f);
    for (int m = 0; m < nMels; ++m) {
        const float left = points[std::size_t(m)], centre = points[std::size_t(m) + 1],
                    right = points[std::size_t(m) + 2];
        for (int j = 0; j < nFreqBins; ++j) {
            const float f = float(j) * binHz;
            if (f < left || f > right) continue;
            float w = 0.0f;
            if (f <= centre) {
                if (centre - left > 0.0f) w = (f - left) / (centre - left);
            } else if (right - centre > 0.0f) {
                w = (right - f) / (right - centre);
            }
            if (w > 0.0f) melFilterbankFlat[std::size_t(m) * std::size_t(nFreqBins) + std::size_t(j)] = w;
        }
    }
    dft_ = quill::audio::ForwardDFT::make(std::size_t(nFFT));
    for (int m = 0; m < nMels; ++m) {
        const float* row = melFilterbankFlat.data() + std::size_t(m) * std::size_t(nFreqBins);
        int first = 0, last = 0;
        for (int k = 0; k < nFreqBins; ++k) {
            if (row[k] == 0.0f) continue;
            if (last == 0) first = k;
            last = k + 1;
        }
        bandBins_.emplace_back(first, last);
    }
}

StyleTTS2MelExtractor::StyleTTS2MelExtractor()
    : StyleTTS2MelExtractor(StyleTTS2Constants::nFFT, StyleTTS2Constants::winLength, StyleTTS2Constants::hopLength,
                            StyleTTS2Constants::nMels, StyleTTS2Constants::melFilterbankSampleRate,
                            StyleTTS2Constants::melMean, StyleTTS2Constants::melStd, StyleTTS2Constants::logEps) {}

std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& x, int pad) {
    if (pad <= 0) return x;
    const long n = long(x.size());
    if (n == 0) return std::vector<float>(std::size_t(pad) * 2, 0.0f);
    std::vector<float> out;
    out.reserve(x.size() + std::size_t(pad) * 2);
    for (long k = 0; k < pad; ++k) out.push_back(x[std::size_t(std::min(n - 1, long(pad) - k))]);
    out.insert(out.end(), x.begin(), x.end());
    for (long t = 0; t < pad; ++t) out.push_back(x[std::size_t(std::max(n - 2 - t, 0L))]);
    return out;
}

std::pair<std::vector<float>, int> StyleTTS2MelExtractor::extract(const std::vector<float>& samples) const {
    const std::vector<float> padded = reflectPad(samples, nFFT / 2);
    const long length = long(padded.size());
    const int frames = length >= nFFT ? int((length - nFFT) / hopLength + 1) : 0;
    if (frames == 0) return {{}, 0};

    std::vector<float> out(std::size_t(frames) * std::size_t(nMels), 0.0f);
    const std::size_t n = std::size_t(nFFT);
    std::vector<float> frame(n, 0.0f), zeros(n, 0.0f), re(n, 0.0f), im(n, 0.0f);
    std::vector<float> power(std::size_t(nFreqBins), 0.0f);
    // The transform keeps scratch buffers: each call works on its own copy, so calls may run side by side.
    std::optional<quill::audio::ForwardDFT> dft = dft_;
    for (int t = 0; t < frames; ++t) {
        const float* src = padded.data() + std::size_t(t) * std::size_t(hopLength);
        for (int i = 0; i < nFFT; ++i) frame[std::size_t(i)] = src[i] * window[std::size_t(i)];
        if (dft) dft->execute(frame.data(), zeros.data(), re.data(), im.data());
        for (int k = 0; k < nFreqBins; ++k) power[std::size_t(k)] = re[std::size_t(k)] * re[std::size_t(k)] +
                                                                    im[std::size_t(k)] * im[std::size_t(k)];
        for (int m = 0; m < nMels; ++m) {
            const float* row = melFilterbankFlat.data() + std::size_t(m) * std::size_t(nFreqBins);
            float e = 0.0f;
            const auto [first, last] = bandBins_[std::size_t(m)];
            for (int k = first; k < last; ++k) e += row[k] * power[std::size_t(k)];
            out[std::size_t(m) * std::size_t(frames) + std::size_t(t)] = (std::log(logEps + e) - mean) / std;
        }
    }
    return {std::move(out), frames};
}

} // namespace brooksound
