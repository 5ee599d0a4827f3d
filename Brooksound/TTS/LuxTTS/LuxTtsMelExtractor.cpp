#include "Brooksound/TTS/LuxTTS/LuxTtsMelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace brooksound {

namespace {

constexpr int kBins = 513;

struct SharedTables {
    std::vector<float> window;
    std::vector<float> filterbank;
    // Non-zero bin range of each filter, so the product skips the zeros.
    std::vector<std::pair<int, int>> ranges;
};

const SharedTables& sharedTables() {
    static const SharedTables tables = [] {
        SharedTables t;
        t.window = LuxTtsMelExtractor::hannWindow(1024);
        t.filterbank = LuxTtsMelExtractor::melFilterbank(1024, 100, 24000);
        for (int m = 0; m < 100; ++m) {
            int lo = kBins, hi = 0;
            for (int k = 0; k < kBins; ++k) {
                if (t.filterbank[std::size_t(m * kBins + k)] != 0.0f) {
                    lo = std::min(lo, k);
                    hi = k + 1;
                }
            }
            t.ranges.emplace_back(lo, std::max(lo, hi));
        }
        return t;
    }();
    return tables;
}

// sqrt(re² + im²) for the 513 bins, four at a time where the processor has SSE (the scalar square root
// keeps its error handling and does not vectorize).
void magnitudes(const float* re, const float* im, float* out) {
    int k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= kBins; k += 4) {
        const __m128 r = _mm_loadu_ps(re + k), i = _mm_loadu_ps(im + k);
        _mm_storeu_ps(out + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(i, i))));
    }
#endif
    for (; k < kBins; ++k) out[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

} // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : hannWindowValues(sharedTables().window), melFilterbankFlat(sharedTables().filterbank),
      dft_(quill::audio::ForwardDFT::make(1024)) {}

std::vector<float> LuxTtsMelExtractor::hannWindow(int length) {
    std::vector<float> w(std::size_t(std::max(length, 0)));
    for (int i = 0; i < length; ++i) {
        w[std::size_t(i)] = 0.5f * (1.0f - std::cos(float(i) * 6.283185f / float(length)));
    }
    return w;
}

std::vector<float> LuxTtsMelExtractor::melFilterbank(int nFFT, int nMels, int sampleRate) {
    const int bins = nFFT / 2 + 1;
    const double nyquist = double(sampleRate) / 2.0;
    const double melMax = 2595.0 * std::log10(1.0 + nyquist / 700.0);
    std::vector<double> hz(std::size_t(nMels) + 2);
    for (int i = 0; i < nMels + 2; ++i) {
        const double mel = melMax * double(i) / double(nMels + 1);
        hz[std::size_t(i)] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
    }
    std::vector<float> weights(std::size_t(nMels) * std::size_t(bins), 0.0f);
    for (int m = 0; m < nMels; ++m) {
        const double h0 = hz[std::size_t(m)], h1 = hz[std::size_t(m) + 1], h2 = hz[std::size_t(m) + 2];
        for (int k = 0; k < bins; ++k) {
            const double f = nyquist * double(k) / double(nFFT / 2);
            const double lower = (f - h0) / (h1 - h0);
            const double upper = (h2 - f) / (h2 - h1);
            const double w = std::min(lower, upper);
            weights[std::size_t(m) * std::size_t(bins) + std::size_t(k)] = (w >= 0.0) ? float(w) : 0.0f;
        }
    }
    return weights;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(const std::vector<float>& samples) const {
    const long n = long(samples.size());
    if (n < 128 || !dft_) return {};
    std::vector<float> padded(std::size_t(n) + 1024);
    for (long i = 0; i < 512; ++i) padded[std::size_t(i)] = samples[std::size_t(std::min(n - 1, 512 - i))];
    std::copy(samples.begin(), samples.end(), padded.begin() + 512);
    for (long i = 0; i < 512; ++i) padded[std::size_t(n + 512 + i)] = samples[std::size_t(std::max(n - 2 - i, 0L))];

    const SharedTables& tables = sharedTables();
    const long frames = (n + 128) / 256;
    std::vector<std::vector<float>> out;
    out.reserve(std::size_t(frames));
    std::vector<float> re(1024), zeros(1024, 0.0f), outRe(1024), outIm(1024), magnitude(kBins);
    // The transform keeps scratch buffers: each call works on its own copy.
    quill::audio::ForwardDFT dft = *dft_;
    for (long j = 0; j < frames; ++j) {
        const float* src = padded.data() + j * 256;
        for (int i = 0; i < 1024; ++i) re[std::size_t(i)] = src[i] * tables.window[std::size_t(i)];
        dft.execute(re.data(), zeros.data(), outRe.data(), outIm.data());
        magnitudes(outRe.data(), outIm.data(), magnitude.data());
        std::vector<float> mel(100);
        for (int m = 0; m < 100; ++m) {
            const float* row = tables.filterbank.data() + std::size_t(m) * kBins;
            float e = 0.0f;
            for (int k = tables.ranges[std::size_t(m)].first; k < tables.ranges[std::size_t(m)].second; ++k) {
                e += row[k] * magnitude[std::size_t(k)];
            }
            mel[std::size_t(m)] = std::log(std::max(e, 1e-7f));
        }
        out.push_back(std::move(mel));
    }
    return out;
}

} // namespace brooksound
