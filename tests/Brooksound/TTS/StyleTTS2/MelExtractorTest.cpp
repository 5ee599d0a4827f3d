#include <cmath>

#include <gtest/gtest.h>

#include "Brooksound/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"

namespace {

using brooksound::StyleTTS2MelExtractor;

TEST(StyleTTS2Mel, FrameCounts) {
    const StyleTTS2MelExtractor mel;
    struct Case { std::size_t samples; int frames; };
    for (const Case& c : {Case{24000, 81}, Case{299, 1}, Case{300, 2}, Case{1, 1}, Case{2048, 7}}) {
        SCOPED_TRACE(c.samples);
        const auto [values, frames] = mel.extract(std::vector<float>(c.samples, 0.25f));
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(values.size(), std::size_t(c.frames) * 80);
    }
    const auto [empty, frames] = mel.extract({});
    ASSERT_EQ(frames, 1);
    ASSERT_EQ(empty.size(), 80u);
    for (float v : empty) EXPECT_NEAR(v, (std::log(1e-5f) + 4.0f) / 4.0f, 1e-6);
    EXPECT_NEAR(empty[0], -1.8782f, 1e-4);
}

TEST(StyleTTS2Mel, ReflectionPadding) {
    using V = std::vector<float>;
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2, 3, 4, 5}, 2), (V{3, 2, 1, 2, 3, 4, 5, 4, 3}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({7}, 3), (V{7, 7, 7, 7, 7, 7, 7}));  // one sample everywhere
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2}, 3), (V{2, 2, 2, 1, 2, 1, 1, 1}));  // clamped, never out of range
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({}, 2), (V{0, 0, 0, 0}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2}, 0), (V{1, 2}));
}

TEST(StyleTTS2Mel, WindowAndFilterbank) {
    const StyleTTS2MelExtractor mel;
    ASSERT_EQ(mel.window.size(), 2048u);
    for (int i = 0; i < 2048; ++i) {
        if (i <= 424 || i >= 1624) EXPECT_EQ(mel.window[i], 0.0f) << i;
        else EXPECT_GT(mel.window[i], 0.0f) << i;
    }
    EXPECT_EQ(std::max_element(mel.window.begin(), mel.window.end()) - mel.window.begin(), 1024);
    EXPECT_EQ(mel.window[1024], 1.0f);
    EXPECT_NEAR(mel.window[424 + 300], 0.5f, 1e-6);

    ASSERT_EQ(mel.melFilterbankFlat.size(), 80u * 1025u);
    auto weight = [&](int m, int j) { return mel.melFilterbankFlat[std::size_t(m) * 1025 + j]; };
    EXPECT_EQ(weight(0, 0), 0.0f);  // on the left edge
    for (int j = 1; j <= 5; ++j) EXPECT_GT(weight(0, j), 0.0f) << j;
    for (int j = 6; j < 1025; ++j) ASSERT_EQ(weight(0, j), 0.0f) << j;
    // Band 0 peaks near 22.12 Hz: bin 3 (23.4 Hz) is the largest, its weight below 1.
    EXPECT_EQ(std::max_element(&mel.melFilterbankFlat[0], &mel.melFilterbankFlat[1025]) - &mel.melFilterbankFlat[0], 3);
    EXPECT_NEAR(weight(0, 2), 15.625 / 22.12, 0.01);
    for (int j = 0; j < 957; ++j) ASSERT_EQ(weight(79, j), 0.0f) << j;
    for (int j = 957; j < 1024; ++j) EXPECT_GT(weight(79, j), 0.0f) << j;
    EXPECT_EQ(weight(79, 1024), 0.0f);  // on the right edge
}

// Plain double-precision STFT and mel, written from the definition, for a short tone with silence.
TEST(StyleTTS2Mel, MatchesNaiveTransform) {
    const StyleTTS2MelExtractor mel;
    std::vector<float> x(700);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = i < 500 ? 0.6f * float(std::sin(2 * M_PI * 440.0 * i / 24000.0)) : 0.0f;
    const auto [values, frames] = mel.extract(x);
    ASSERT_EQ(frames, 3);

    const int n = int(x.size()), pad = 1024;
    std::vector<double> padded;
    for (int k = 0; k < pad; ++k) padded.push_back(x[pad - k < n ? pad - k : n - 1]);
    for (float v : x) padded.push_back(v);
    for (int t = 0; t < pad; ++t) padded.push_back(x[std::max(n - 2 - t, 0)]);

    for (int t = 0; t < frames; ++t) {
        std::vector<double> frame(2048, 0.0);
        for (int i = 0; i < 1200; ++i)
            frame[424 + i] = padded[t * 300 + 424 + i] * 0.5 * (1 - std::cos(2 * M_PI * i / 1200.0));
        std::vector<double> power(1025);
        for (int k = 0; k < 1025; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < 2048; ++i) {
                re += frame[i] * std::cos(2 * M_PI * k * i / 2048.0);
                im -= frame[i] * std::sin(2 * M_PI * k * i / 2048.0);
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < 80; ++m) {
            double e = 0;
            for (int k = 0; k < 1025; ++k) e += double(mel.melFilterbankFlat[std::size_t(m) * 1025 + k]) * power[k];
            const double expected = (std::log(1e-5 + e) + 4.0) / 4.0;
            ASSERT_NEAR(values[std::size_t(m) * frames + t], expected, 2e-3) << "band " << m << " frame " << t;
        }
    }
    // A 440 Hz tone filterbanked at 16 kHz lands around 293 Hz: the loud bands are in the lower third.
    const auto loudest = std::max_element(values.begin(), values.end()) - values.begin();
    EXPECT_LT(loudest / frames, 27);
}

} // namespace
