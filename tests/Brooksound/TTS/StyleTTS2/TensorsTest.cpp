#include <cblas.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Tensors.hpp"

namespace {

using brooksound::StyleTTS2DiffusionSchedule;
using brooksound::StyleTTS2Error;
using brooksound::StyleTTS2GlueOps;
using brooksound::StyleTTS2MultiArray;
using brooksound::StyleTTS2NoiseSource;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

// Plain reference of the generator, written from its definition.
std::vector<float> referenceGaussians(std::uint64_t state, int count) {
    auto uniform = [&] {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        const double u = double(z >> 11) / 9007199254740992.0;
        return u == 0.0 ? 2.2250738585072014e-308 : u;
    };
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        const double u1 = uniform();
        const double u2 = uniform();
        out.push_back(float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2)));
    }
    return out;
}

TEST(StyleTTS2Noise, SeededSequences) {
    StyleTTS2NoiseSource zero(0);
    EXPECT_EQ(zero.state, 0xDEADBEEFCAFEBABEull);
    const auto first = zero.gaussians(3);
    EXPECT_NEAR(first[0], -0.53838283f, 1e-7);
    EXPECT_NEAR(first[1], 0.87157243f, 1e-7);
    EXPECT_NEAR(first[2], -0.17876050f, 1e-7);
    EXPECT_EQ(zero.state, 0xDEADBEEFCAFEBABEull + 6 * 0x9E3779B97F4A7C15ull);  // two draws per value

    StyleTTS2NoiseSource a(0), b(0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(a.gaussians(64), b.gaussians(64));

    for (std::uint64_t seed : {1ull, 42ull, 0xFFFFFFFFFFFFFFFFull}) {
        SCOPED_TRACE(seed);
        StyleTTS2NoiseSource split(seed), whole(seed);
        auto parts = split.gaussians(256);
        const auto more = split.gaussians(1024);
        parts.insert(parts.end(), more.begin(), more.end());
        const auto all = whole.gaussians(1280);
        EXPECT_EQ(parts, all);
        EXPECT_EQ(all, referenceGaussians(seed, 1280));
        StyleTTS2NoiseSource copy = whole;  // a copy carries the generator on
        EXPECT_EQ(copy.nextGaussian(), whole.nextGaussian());
    }
    EXPECT_NE(StyleTTS2NoiseSource(1).gaussians(8), StyleTTS2NoiseSource(2).gaussians(8));
    EXPECT_TRUE(StyleTTS2NoiseSource(5).gaussians(0).empty());
}

TEST(StyleTTS2Schedule, KarrasSigmas) {
    EXPECT_EQ(StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.0001, 3.0, 9.0).size(), 3u);
    const auto two = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.0001, 3.0, 9.0);
    EXPECT_NEAR(two[0], 3.0, 1e-12);
    EXPECT_NEAR(two[1], 0.0001, 1e-15);
    EXPECT_EQ(two[2], 0.0);
    const auto five = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
    ASSERT_EQ(five.size(), 6u);
    const double hi = std::pow(3.0, 1.0 / 9.0), lo = std::pow(0.0001, 1.0 / 9.0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(five[i], std::pow(hi + (i / 4.0) * (lo - hi), 9.0));
        if (i > 0) EXPECT_LT(five[i], five[i - 1]);
    }
    EXPECT_EQ(five[5], 0.0);
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.0001, 3.0, 9.0), std::invalid_argument);
}

// The logit whose sigmoid is the given value.
float logitFor(float sigmoid) { return -std::log(1.0f / sigmoid - 1.0f); }

TEST(StyleTTS2Glue, DurationsRoundSigmoidSums) {
    // Rows of five logits: sigmoid(0) = 0.5 exactly, sigmoid(20) rounds to 1, sigmoid(-100) to 0.
    const float off = -100.0f;
    const std::vector<float> logits{
        logitFor(0.4f), off, off, off, off,    // 0.4  -> rounds to 0, kept at 1
        0, 0, 0, 0, 0,                         // 2.5  -> 3 (half away from zero)
        20, 20, 20, logitFor(0.49f), off,      // 3.49 -> 3
        0, 0, 0, off, off,                     // 1.5  -> 2
        off, off, off, off, off,               // 0    -> 1
    };
    auto array = StyleTTS2MultiArray::makeFloat32(logits, {1, 5, 5});
    EXPECT_EQ(StyleTTS2GlueOps::durations(*array), (std::vector<int>{1, 3, 3, 2, 1}));
    EXPECT_TRUE(StyleTTS2GlueOps::durations(*StyleTTS2MultiArray::makeFloat32({}, {1, 0, 4})).empty());

    // Read through the strides: a padded [1, 2, 2] array whose padding holds large values.
    MLMultiArray padded({1, 2, 2}, MLMultiArrayDataType::float32, {8, 4, 1});
    for (int64_t i : {0, 1, 4, 5}) padded.data<float>()[i] = 20.0f;
    for (int64_t i : {2, 3, 6, 7}) padded.data<float>()[i] = 1000.0f;
    padded.data<float>()[4] = -20.0f;
    EXPECT_EQ(StyleTTS2GlueOps::durations(padded), (std::vector<int>{2, 1}));

    try {
        StyleTTS2GlueOps::durations(*StyleTTS2MultiArray::makeFloat32({1, 2}, {1, 2}));
        FAIL();
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.errorDescription(),
                  "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 2]");
    }
    auto nan = StyleTTS2MultiArray::makeFloat32({0.0f, std::nanf("")}, {1, 1, 2});
    try {
        StyleTTS2GlueOps::durations(*nan);
        FAIL();
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.kind(), StyleTTS2Error::Kind::invalidTensorShape);
    }
}

TEST(StyleTTS2Glue, AlignmentShiftTransposeProductAndMix) {
    const auto [matrix, frames] = StyleTTS2GlueOps::alignmentMatrix({1, 2});
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(matrix, (std::vector<float>{1, 0, 0, 0, 1, 1}));
    const auto [wide, wideFrames] = StyleTTS2GlueOps::alignmentMatrix({2, 1, 3});
    EXPECT_EQ(wideFrames, 6);
    EXPECT_EQ(wide, (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));

    EXPECT_EQ(StyleTTS2GlueOps::shiftFramesRight({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
    EXPECT_EQ(StyleTTS2GlueOps::shiftFramesRight({7}, 1, 1), (std::vector<float>{7}));
    EXPECT_EQ(StyleTTS2GlueOps::transpose({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_THROW(StyleTTS2GlueOps::transpose({1, 2, 3}, 2, 2), std::invalid_argument);

    // Product against a plain triple loop; frames expansion of [1, 2] copies token columns.
    const std::vector<float> a{1, 2, 3, 4, 5, 6};  // 3 x 2
    const std::vector<float> b{1, -1, 0.5f, 2, 0, 1};  // 2 x 3
    std::vector<float> expected(9, 0.0f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 2; ++k) expected[r * 3 + c] += a[r * 2 + k] * b[k * 3 + c];
    EXPECT_EQ(StyleTTS2GlueOps::matmul(a, 3, 2, b, 3), expected);
    EXPECT_EQ(StyleTTS2GlueOps::matmul({10, 20, 30, 40}, 2, 2, matrix, 3), (std::vector<float>{10, 20, 20, 30, 40, 40}));
    EXPECT_THROW(StyleTTS2GlueOps::matmul(a, 2, 2, b, 3), std::invalid_argument);

    std::vector<float> predicted(256), reference(256);
    for (int i = 0; i < 256; ++i) {
        predicted[i] = float(i);
        reference[i] = float(-i);
    }
    struct Case { float alpha, beta; };
    for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{0.3f, 0.7f}}) {
        const auto [acoustic, prosodic] = StyleTTS2GlueOps::mixStyles(predicted, reference, c.alpha, c.beta);
        ASSERT_EQ(acoustic.size(), 128u);
        ASSERT_EQ(prosodic.size(), 128u);
        for (int i = 0; i < 128; ++i) {
            EXPECT_EQ(acoustic[i], predicted[i] * c.alpha + (1 - c.alpha) * reference[i]);
            EXPECT_EQ(prosodic[i], predicted[128 + i] * c.beta + (1 - c.beta) * reference[128 + i]);
        }
        if (c.alpha == 1) EXPECT_EQ(acoustic[5], 5.0f);
        if (c.alpha == 0) EXPECT_EQ(prosodic[5], -133.0f);
    }
    EXPECT_THROW(StyleTTS2GlueOps::mixStyles(std::vector<float>(255), reference, 1, 1), std::invalid_argument);
}

TEST(StyleTTS2MultiArrays, MakeAndRead) {
    auto f = StyleTTS2MultiArray::makeFloat32({1.5f, -2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(f->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(*f), (std::vector<int>{2, 3}));
    EXPECT_EQ(f->value(std::vector<int64_t>{1, 0}), 4.0);
    auto i = StyleTTS2MultiArray::makeInt32({3, -4}, {2});
    EXPECT_EQ(i->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(StyleTTS2MultiArray::multiArrayToFloatArray(*i), (std::vector<float>{3.0f, -4.0f}));
    EXPECT_EQ(StyleTTS2MultiArray::makeFloat32({9}, {})->count(), 1);
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32({1, 2}, {}), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MultiArray::makeInt32({1, 2, 3}, {2, 2}), std::invalid_argument);

    MLMultiArray doubles({2}, MLMultiArrayDataType::float64);
    doubles.data<double>()[0] = 1.5;
    doubles.data<double>()[1] = -2.25;
    EXPECT_EQ(StyleTTS2MultiArray::multiArrayToFloatArray(doubles), (std::vector<float>{1.5f, -2.25f}));

    // Rows padded to four elements: the padding never reaches the result.
    MLMultiArray strided({2, 3}, MLMultiArrayDataType::float32, {4, 1});
    const float raw[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    std::memcpy(strided.dataPointer(), raw, sizeof raw);
    EXPECT_EQ(StyleTTS2MultiArray::multiArrayToFloatArray(strided), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

} // namespace
