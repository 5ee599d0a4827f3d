#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "Support/AudioFixtures.hpp"
#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Platform/Audio/FourierTransform.hpp"

using brooksound::AudioMelSpectrogram;
using Mode = AudioMelSpectrogram::PaddingMode;
using Floor = AudioMelSpectrogram::LogFloorMode;

namespace {

constexpr float kFloor = 5.9604645e-8f;

AudioMelSpectrogram standard(int64_t nMels = 128, int64_t padTo = 1) {
    return AudioMelSpectrogram(16000, nMels, 512, 160, 400, padTo, Floor::additive, false, 0.97f, kFloor);
}

// Independent double-precision reference: Slaney filters from their textbook definition, a direct DFT.
struct Reference {
    int sr = 16000, nFFT = 512, hop = 160, win = 400, nMels = 128;
    double preemph = 0.97, floor = std::ldexp(1.0, -24);

    static double hzToMel(double f) {
        const double fsp = 200.0 / 3, minLogMel = 1000.0 / fsp, step = std::log(6.4) / 27;
        return f < 1000 ? f / fsp : minLogMel + std::log(f / 1000) / step;
    }
    static double melToHz(double m) {
        const double fsp = 200.0 / 3, minLogMel = 1000.0 / fsp, step = std::log(6.4) / 27;
        return m < minLogMel ? m * fsp : 1000 * std::exp(step * (m - minLogMel));
    }
    double weight(int m, int k) const {
        double top = hzToMel(sr / 2.0);
        double lo = melToHz(top * m / (nMels + 1)), c = melToHz(top * (m + 1) / (nMels + 1)),
               hi = melToHz(top * (m + 2) / (nMels + 1));
        double f = static_cast<double>(sr) * k / nFFT;
        double rise = (f - lo) / (c - lo), fall = (hi - f) / (hi - c);
        return std::max(0.0, std::min(rise, fall)) * 2 / (hi - lo);
    }
    // Log-mel of one frame of nFFT samples (already windowed and placed).
    std::vector<double> frameFeatures(const std::vector<double>& frame) const {
        std::vector<double> power(nFFT / 2 + 1);
        for (int k = 0; k <= nFFT / 2; ++k) {
            std::complex<double> acc;
            for (int j = 0; j < nFFT; ++j) acc += frame[j] * std::polar(1.0, -2 * std::numbers::pi * j * k / nFFT);
            power[k] = std::norm(acc);
        }
        std::vector<double> out(nMels);
        for (int m = 0; m < nMels; ++m) {
            double e = 0;
            for (int k = 0; k <= nFFT / 2; ++k) e += weight(m, k) * power[k];
            out[m] = std::log(e + floor);
        }
        return out;
    }
    double hann(int i) const { return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (win - 1)); }
    // Centred frames with pre-emphasis, frame-major.
    std::vector<std::vector<double>> centred(const std::vector<float>& x, double previous) const {
        int n = static_cast<int>(x.size()), pad = nFFT / 2;
        std::vector<double> s(n + 2 * pad, 0.0);
        for (int i = 0; i < n; ++i) s[pad + i] = x[i] - preemph * (i == 0 ? previous : x[i - 1]);
        int frames = (n + 2 * pad - win) / hop + 1, offset = (nFFT - win) / 2;
        std::vector<std::vector<double>> out;
        for (int u = 0; u < frames; ++u) {
            std::vector<double> frame(nFFT, 0.0);
            for (int j = 0; j < win && u * hop + offset + j < static_cast<int>(s.size()); ++j)
                frame[offset + j] = s[u * hop + offset + j] * hann(j);
            out.push_back(frameFeatures(frame));
        }
        return out;
    }
    // Window at the start of each frame, no padding or pre-emphasis.
    std::vector<std::vector<double>> plain(const std::vector<float>& x) const {
        int n = static_cast<int>(x.size()), frames = (n - win) / hop + 1;
        std::vector<std::vector<double>> out;
        for (int u = 0; u < frames; ++u) {
            std::vector<double> frame(nFFT, 0.0);
            for (int j = 0; j < win && u * hop + j < n; ++j) frame[j] = x[u * hop + j] * hann(j);
            out.push_back(frameFeatures(frame));
        }
        return out;
    }
};

std::vector<float> speechLike(size_t n) {
    auto a = audiotest::makeSignal({220, 0.3, 0.05}, 16000, n, 3);
    auto b = audiotest::makeSignal({1870, 0.2}, 16000, n);
    auto c = audiotest::makeSignal({5100, 0.1}, 16000, n);
    for (size_t i = 0; i < n; ++i) a[i] += b[i] + c[i];
    return a;
}

} // namespace

TEST(ForwardDFTTest, MatchesADirectTransformForSupportedLengths) {
    for (size_t n : {1u, 2u, 12u, 60u, 400u, 512u}) {
        auto dft = quill::audio::ForwardDFT::make(n);
        ASSERT_TRUE(dft) << n;
        std::vector<float> re(n), im(n), outRe(n), outIm(n);
        for (size_t i = 0; i < n; ++i) {
            re[i] = static_cast<float>(std::sin(0.37 * i) + 0.1 * (i % 7));
            im[i] = static_cast<float>(std::cos(1.3 * i) * 0.5);
        }
        dft->execute(re.data(), im.data(), outRe.data(), outIm.data());
        for (size_t k = 0; k < n; ++k) {
            std::complex<double> acc;
            for (size_t j = 0; j < n; ++j) {
                acc += std::complex<double>(re[j], im[j]) * std::polar(1.0, -2 * std::numbers::pi * double(j * k % n) / n);
            }
            ASSERT_NEAR(outRe[k], acc.real(), 1e-3) << "n " << n << " k " << k;
            ASSERT_NEAR(outIm[k], acc.imag(), 1e-3) << "n " << n << " k " << k;
        }
    }
    for (size_t n : {0u, 7u, 14u, 1000003u}) EXPECT_FALSE(quill::audio::ForwardDFT::make(n)) << n;
}

TEST(AudioMelSpectrogramTest, StandardConfigurationMatchesTheReference) {
    auto audio = speechLike(4000);
    Reference ref;
    auto expected = ref.centred(audio, 0.25);
    auto mel = standard();
    auto flat = mel.computeFlat(audio, Mode::center, std::nullopt, 0.25f);
    auto major = mel.compute(audio, 0.25f);
    ASSERT_EQ(flat.frameCount, static_cast<int64_t>(expected.size()));
    ASSERT_EQ(flat.frameCount, (4000 + 512 - 400) / 160 + 1);
    ASSERT_EQ(major.frameCount, flat.frameCount);
    ASSERT_EQ(flat.paddedFrameCount, flat.frameCount);
    for (size_t u = 0; u < expected.size(); ++u) {
        for (int m = 0; m < 128; ++m) {
            ASSERT_NEAR(flat.features[u * 128 + m], expected[u][m], 2e-3) << "frame " << u << " band " << m;
            ASSERT_EQ(major.features[m * flat.paddedFrameCount + u], flat.features[u * 128 + m]);
        }
    }
    auto nested = mel.computeNested(audio);
    auto plain = ref.plain(audio);
    ASSERT_EQ(nested.frameCount, static_cast<int64_t>(plain.size()));
    ASSERT_EQ(nested.features.size(), 1u);
    ASSERT_EQ(nested.features[0].size(), 128u);
    for (size_t u = 0; u < plain.size(); ++u) {
        for (int m = 0; m < 128; ++m) ASSERT_NEAR(nested.features[0][m][u], plain[u][m], 2e-3) << u << " " << m;
    }
}

TEST(AudioMelSpectrogramTest, FrameCountsAndEmptyResults) {
    struct Case {
        size_t samples;
        Mode mode;
        std::optional<int64_t> given;
        int64_t frames;
        int64_t padded;
    };
    const Case cases[] = {
        {16000, Mode::center, std::nullopt, 101, 101},
        {400, Mode::prePadded, std::nullopt, 1, 1},
        {352, Mode::prePadded, std::nullopt, 0, 1},
        {0, Mode::center, std::nullopt, 0, 1},
        {1, Mode::center, std::nullopt, 1, 1},
        {800, Mode::prePadded, 7, 7, 7},
        {800, Mode::prePadded, 0, 0, 1},
    };
    auto mel = standard(80);
    for (const auto& c : cases) {
        std::vector<float> audio(c.samples, 0.1f);
        auto r = mel.computeFlat(audio, c.mode, c.given);
        EXPECT_EQ(r.frameCount, c.frames) << c.samples;
        EXPECT_EQ(r.paddedFrameCount, c.padded) << c.samples;
        EXPECT_EQ(r.features.size(), static_cast<size_t>(c.padded * 80)) << c.samples;
        if (c.frames == 0) {
            EXPECT_EQ(r.features, std::vector<float>(80, 0.0f));
        }
    }
    EXPECT_EQ(mel.compute(std::vector<float>{}).features, std::vector<float>(80, 0.0f));
    EXPECT_EQ(mel.computeNested(std::vector<float>(399, 0.1f)).frameCount, 1); // (399 - 400) / 160 truncates to 0
    EXPECT_EQ(mel.computeNested(std::vector<float>(200, 0.1f)).frameCount, 0);
    EXPECT_TRUE(mel.computeNested(std::vector<float>(200, 0.1f)).features.empty());
}

TEST(AudioMelSpectrogramTest, PaddedRowsAreZeroAndFramesPastTheSignalAreTheFloor) {
    auto audio = speechLike(16000);
    auto mel = standard(128, 16);
    auto r = mel.computeFlat(audio);
    ASSERT_EQ(r.frameCount, 101);
    ASSERT_EQ(r.paddedFrameCount, 112);
    for (size_t i = 101 * 128; i < 112 * 128; ++i) ASSERT_EQ(r.features[i], 0.0f);
    auto major = mel.compute(audio);
    for (int m = 0; m < 128; ++m) {
        for (int u = 101; u < 112; ++u) ASSERT_EQ(major.features[m * 112 + u], 0.0f);
    }

    auto plain = standard();
    auto longer = plain.computeFlat(std::vector<float>(1000, 0.2f), Mode::prePadded, 10);
    ASSERT_EQ(longer.frameCount, 10);
    EXPECT_GT(longer.features[5 * 128 + 10], std::log(kFloor) + 1); // window starts at 856, still inside
    for (int u = 6; u < 10; ++u) { // windows start at 1016 and later
        for (int m = 0; m < 128; ++m) ASSERT_FLOAT_EQ(longer.features[u * 128 + m], std::log(kFloor)) << u;
    }
}

TEST(AudioMelSpectrogramTest, PreEmphasisContinuityAndItsAbsence) {
    auto audio = speechLike(3200);
    auto mel = standard();
    // The previous sample reaches the first sample through pre-emphasis (the reference covers the value).
    std::vector<float> second(audio.begin() + 1600, audio.end());
    auto withPrevious = mel.computeFlat(second, Mode::center, std::nullopt, audio[1599]);
    auto withoutPrevious = mel.computeFlat(second, Mode::center, std::nullopt, 0);
    EXPECT_NE(withPrevious.features, withoutPrevious.features);

    AudioMelSpectrogram noEmphasis(16000, 64, 512, 160, 400, 1, Floor::clamped, true, 0.0f, 1e-10f);
    auto a = noEmphasis.computeFlat(audio, Mode::prePadded, std::nullopt, 0.0f);
    auto b = noEmphasis.computeFlat(audio, Mode::prePadded, std::nullopt, 0.9f);
    EXPECT_EQ(a.features, b.features);
    // compute always applies it; with a coefficient of 0 that is a plain copy.
    auto c = noEmphasis.compute(audio, 0.9f);
    auto d = noEmphasis.computeFlat(audio, Mode::center, std::nullopt, 0.9f);
    for (int64_t u = 0; u < d.frameCount; ++u) {
        for (int m = 0; m < 64; ++m) ASSERT_EQ(c.features[m * c.paddedFrameCount + u], d.features[u * 64 + m]);
    }
}

TEST(AudioMelSpectrogramTest, LogFloorModes) {
    std::vector<float> silence(2000, 0.0f);
    AudioMelSpectrogram additive(16000, 8, 512, 160, 400, 1, Floor::additive, false, 0.0f, 0.5f);
    AudioMelSpectrogram clamped(16000, 8, 512, 160, 400, 1, Floor::clamped, false, 0.0f, 0.5f);
    for (float v : additive.computeFlat(silence).features) ASSERT_FLOAT_EQ(v, std::log(0.5f));
    for (float v : clamped.computeFlat(silence).features) ASSERT_FLOAT_EQ(v, std::log(0.5f));
    auto loud = speechLike(2000);
    auto a = additive.computeFlat(loud).features;
    auto c = clamped.computeFlat(loud).features;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_GE(c[i], std::log(0.5f));
        ASSERT_GE(a[i], c[i] - 1e-6f); // ln(e + f) >= ln(max(e, f))
    }
}

TEST(AudioMelSpectrogramTest, LengthWithoutATransformGivesTheFloor) {
    AudioMelSpectrogram odd(16000, 10, 511, 160, 400, 1, Floor::additive, false, 0.97f, 0.01f);
    EXPECT_FALSE(odd.hasTransform());
    for (float v : odd.computeFlat(speechLike(3000)).features) ASSERT_FLOAT_EQ(v, std::log(0.01f));
    auto nested = odd.computeNested(speechLike(3000));
    for (const auto& band : nested.features[0]) {
        for (float v : band) ASSERT_FLOAT_EQ(v, std::log(0.01f));
    }
}

TEST(AudioMelSpectrogramTest, HannWindows) {
    auto symmetric = AudioMelSpectrogram::makeHannWindow(400, false);
    ASSERT_EQ(symmetric.size(), 400u);
    EXPECT_NEAR(symmetric.front(), 0.0f, 1e-6);
    EXPECT_NEAR(symmetric.back(), 0.0f, 1e-6);
    auto periodic = AudioMelSpectrogram::makeHannWindow(400, true);
    EXPECT_EQ(periodic[0], 0.0f);
    EXPECT_NEAR(periodic[200], 1.0f, 1e-6);
    EXPECT_NEAR(periodic[100], 0.5f, 1e-6);
    EXPECT_TRUE(AudioMelSpectrogram::makeHannWindow(0, true).empty());
}

TEST(AudioMelSpectrogramTest, FilterbankMatchesTheSlaneyDefinition) {
    Reference ref;
    ref.nMels = 40;
    auto filters = AudioMelSpectrogram::makeMelFilterbank(512, 40, 16000, 0, 8000);
    ASSERT_EQ(filters.size(), 40u);
    for (int m = 0; m < 40; ++m) {
        ASSERT_EQ(filters[m].size(), 257u);
        for (int k = 0; k < 257; ++k) ASSERT_NEAR(filters[m][k], ref.weight(m, k), 2e-6) << m << " " << k;
    }
    auto mel = standard(40);
    const auto& flat = mel.melFilterbankFlat();
    ASSERT_EQ(flat.size(), 40u * 257u);
    EXPECT_EQ(flat[3 * 257 + 10], mel.melFilterbank()[3][10]);
    EXPECT_EQ(mel.fMax(), 8000.0f);
}

TEST(AudioMelSpectrogramTest, PrePaddedPieceOfExactlyKFramesEndsAtItsLastSample) {
    auto mel = standard();
    for (int64_t k : {1, 2, 7}) {
        const auto audio = speechLike(size_t(160 * (k - 1) + 512));
        auto derived = mel.computeFlat(audio, Mode::prePadded);
        auto given = mel.computeFlat(audio, Mode::prePadded, k);
        EXPECT_EQ(derived.frameCount, k);
        EXPECT_EQ(given.features, derived.features);
        // The last frame's window ends 56 samples before the last sample; a sample near its end belongs to that
        // frame only.
        auto changed = audio;
        changed[size_t(160 * (k - 1) + 454)] += 0.5f; // the symmetric window is 0 at its last sample
        auto other = mel.computeFlat(changed, Mode::prePadded, k);
        EXPECT_NE(std::vector<float>(other.features.end() - 128, other.features.end()),
                  std::vector<float>(given.features.end() - 128, given.features.end()));
        EXPECT_EQ(std::vector<float>(other.features.begin(), other.features.end() - 128),
                  std::vector<float>(given.features.begin(), given.features.end() - 128));
    }
}

TEST(AudioMelSpectrogramTest, TwoToTheMinus24FloorsGiveTheSameSilenceInBothModes) {
    const float floor = std::ldexp(1.0f, -24);
    AudioMelSpectrogram additive(16000, 128, 512, 160, 400, 1, Floor::additive, false, 0.97f, floor);
    AudioMelSpectrogram clamped(16000, 128, 512, 160, 400, 1, Floor::clamped, false, 0.97f, floor);
    const std::vector<float> silence(4000, 0.0f);
    for (auto* mel : {&additive, &clamped})
        for (float v : mel->computeFlat(silence).features) ASSERT_NEAR(v, -16.6355f, 1e-4);
}
