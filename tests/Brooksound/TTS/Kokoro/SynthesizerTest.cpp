#include <cmath>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "Brooksound/TTS/Kokoro/KokoroAneSynthesizer.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "KokoroTestHome.hpp"
#include "TinyKokoroFamily.hpp"

namespace {

using kokorotest::blocking;
using kokorotest::errorOf;

using brooksound::KokoroAneError;
using brooksound::KokoroAneStage;
using brooksound::KokoroAneStages;
using brooksound::KokoroAneSynthesisResult;
using brooksound::KokoroAneSynthesizer;
using quill::ml::MLModel;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// Stage models from a folder of bundles; a missing bundle fails as the store does. Notes each request.
struct FolderModels {
    fs::path folder;
    std::mutex mutex;
    std::vector<KokoroAneStage> requested;
    std::function<void(KokoroAneStage)> onRequest;

    KokoroAneSynthesizer::ModelSource source() {
        return [this](KokoroAneStage stage) -> asio::awaitable<quill::ml::MLModelPtr> {
            {
                std::lock_guard lock(mutex);
                requested.push_back(stage);
            }
            if (onRequest) onRequest(stage);
            const auto bundle = folder / KokoroAneStages::modelFileName(stage);
            if (!fs::exists(bundle)) throw KokoroAneError::modelNotLoaded(KokoroAneStages::modelFileName(stage));
            co_return MLModel::load(bundle);
        };
    }
};

std::vector<float> styleOf(size_t n, float base) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = base + float(i) / 256.0f;
    return v;
}

KokoroAneSynthesisResult run(FolderModels& models, std::vector<std::int32_t> ids, size_t sCount = 128,
                             size_t tCount = 128) {
    auto source = models.source();
    const auto styleS = styleOf(sCount, 0.1f);
    const auto styleTimbre = styleOf(tCount, 0.2f);
    return quill::runBlocking([&]() -> asio::awaitable<KokoroAneSynthesisResult> {
        co_return co_await KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1.0f, source);
    });
}


class KokoroSynthesizer : public ::testing::Test {
protected:
    void write(kokorotest::TinyFamilyOptions options) {
        models.folder = dir.path() / "family";
        kokorotest::writeTinyKokoroFamily(models.folder, options);
    }
    quill::testing::TempDir dir{"/tmp/wt-tts-synth-"};
    FolderModels models;
};

TEST_F(KokoroSynthesizer, StyleLengthsAreCheckedBeforeAnyModel) {
    write({});
    struct Case { size_t s, t; std::string error; };
    for (const Case& c : {Case{127, 128, "style_s must be length 128, got 127"},
                          Case{129, 128, "style_s must be length 128, got 129"},
                          Case{128, 127, "style_timbre must be length 128, got 127"},
                          Case{128, 129, "style_timbre must be length 128, got 129"},
                          Case{127, 129, "style_s must be length 128, got 127"}}) {
        EXPECT_EQ(errorOf([&] { run(models, {0, 1, 0}, c.s, c.t); }),
                  "KokoroAne voice pack is invalid: " + c.error);
    }
    EXPECT_TRUE(models.requested.empty());
}

TEST_F(KokoroSynthesizer, SevenStagesGiveTheRampOfTheSummedFrames) {
    write({{{5, 0.5f}, {6, 1.5f}, {7, -3.0f}, {8, 2.49f}}, 3});
    const std::vector<std::int32_t> ids{0, 5, 6, 7, 8, 0};
    const auto result = run(models, ids);
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{3, 1, 2, 1, 2, 3}));
    EXPECT_EQ(result.acousticFrames, 12);
    EXPECT_EQ(result.encoderTokens, 6);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.samples, kokorotest::tinyKokoroRamp(12));
    EXPECT_DOUBLE_EQ(result.duration(), 24.0 / 24000.0);
    EXPECT_FALSE(result.normalizedText.has_value());
    EXPECT_TRUE(result.phonemes.empty());
    std::vector<KokoroAneStage> order(KokoroAneStages::allCases().begin(), KokoroAneStages::allCases().end());
    EXPECT_EQ(models.requested, order);
    EXPECT_GT(result.timings.total(), 0.0);
    // Equal inputs, equal samples.
    EXPECT_EQ(run(models, ids).samples, result.samples);
}

TEST_F(KokoroSynthesizer, FrameCapAndNonFiniteDurations) {
    write({{{8, 2500.7f}, {9, 1999.0f}, {10, NAN}, {11, INFINITY}}, 0.4f});
    struct Case { std::vector<std::int32_t> ids; long long frames; std::string error; };
    const std::vector<Case> cases = {
        {{8}, 2000, ""},
        {{9, 0}, 2000, ""},
        {{0, 9, 0}, 0, "KokoroAne PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input."},
        {{0, 8, 0}, 0, "KokoroAne PostAlbert produced T_a=2002 frames > MAX_FRAMES=2000. Chunk the input."},
        {{1, 10, 2}, 0, "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'. The model runtime "
                        "mis-executed the model on this system."},
        {{11}, 0, "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'. The model runtime "
                  "mis-executed the model on this system."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.size());
        if (c.error.empty()) {
            const auto result = run(models, c.ids);
            EXPECT_EQ(result.acousticFrames, c.frames);
            EXPECT_EQ(result.samples.size(), size_t(2 * c.frames));
        } else {
            EXPECT_EQ(errorOf([&] { run(models, c.ids); }), c.error);
        }
    }
}

TEST(KokoroDurations, RoundingAndClamping) {
    struct Case { float value; std::int32_t frames; };
    for (const Case& c : {Case{0.5f, 1}, Case{1.5f, 2}, Case{2.5f, 3}, Case{-3.0f, 1}, Case{0.0f, 1},
                          Case{2500.7f, 2000}, Case{7.49f, 7}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(brooksound::kokoroDurationsFromModelOutput({c.value}), std::vector<std::int32_t>{c.frames});
    }
    EXPECT_THROW(brooksound::kokoroDurationsFromModelOutput({1.0f, NAN, 2.0f}), KokoroAneError);
    EXPECT_THROW(brooksound::kokoroDurationsFromModelOutput({-INFINITY}), KokoroAneError);
}

TEST_F(KokoroSynthesizer, MissingTailFailsAfterSixStages) {
    write({});
    fs::remove_all(models.folder / "KokoroTail_v2.mlmodelc");
    EXPECT_EQ(errorOf([&] { run(models, {0, 1, 0}); }),
              "KokoroAne model 'KokoroTail_v2.mlmodelc' not loaded. Call initialize() first.");
    ASSERT_EQ(models.requested.size(), 7u);
    EXPECT_EQ(models.requested.back(), KokoroAneStage::tail);
}

TEST_F(KokoroSynthesizer, PredictionFailureNamesTheStage) {
    write({});
    // A vocoder whose output is named wrongly: the model runs, the synthesizer finds no "x_pre".
    fs::remove_all(models.folder / "KokoroTail_v2.mlmodelc");
    kokorotest::writeTinyKokoroStage(models.folder / "KokoroTail_v2.mlmodelc", "KokoroVocoder.mlmodelc");
    const std::string error = errorOf([&] { run(models, {0, 1, 0}); });
    EXPECT_EQ(error.rfind("KokoroAne stage 'tail' failed: ", 0), 0u) << error;
    fs::remove_all(models.folder / "KokoroTail_v2.mlmodelc");
    kokorotest::writeTinyKokoroStage(models.folder / "KokoroTail_v2.mlmodelc", "KokoroNoise_v2.mlmodelc");
    // The noise stage's program takes "F0_curve": the tail's call lacks it.
    EXPECT_EQ(errorOf([&] { run(models, {0, 1, 0}); }).rfind("KokoroAne stage 'tail' failed: ", 0), 0u);
}

TEST_F(KokoroSynthesizer, CancellationDuringAPredictionIsACancellation) {
    write({});
    std::promise<quill::Task<KokoroAneSynthesisResult>> started;
    std::shared_future<quill::Task<KokoroAneSynthesisResult>> task = started.get_future().share();
    // The cancellation arrives once the tail model is handed out, so only the prediction can see it: the
    // synthesizer has no check of its own after the tail.
    models.onRequest = [task](KokoroAneStage stage) {
        if (stage == KokoroAneStage::tail) task.get().cancel();
    };
    auto source = models.source();
    started.set_value(quill::spawn([source]() -> asio::awaitable<KokoroAneSynthesisResult> {
        const std::vector<std::int32_t> ids{0, 1, 2, 0};
        const auto style = styleOf(128, 0);
        co_return co_await KokoroAneSynthesizer::synthesize(ids, style, style, 1.0f, source);
    }));
    EXPECT_THROW(task.get().get(), quill::CancellationError);
    EXPECT_EQ(models.requested.size(), 7u);
}

TEST(KokoroTensors, AlignedArraysAreZeroedContiguousAndOverAllocated) {
    for (auto type : {MLMultiArrayDataType::int32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float32}) {
        auto array = brooksound::makeAlignedMultiArray({1, 3, 5}, type);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{15, 5, 1}));
        EXPECT_EQ(array->dataType(), type);
        const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
        // The whole buffer, the 16384 extra bytes included, is readable and zero.
        const size_t total = 15 * quill::ml::elementSize(type) + 16384;
        EXPECT_EQ(std::count(bytes, bytes + total, 0), std::ptrdiff_t(total));
    }
}

TEST(KokoroTensors, CopiesKeepValuesWhateverTheLayout) {
    // A [2, 3] view with padded rows (stride 4) over a float32 buffer: only the element path reads it right.
    auto padded = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 3}, MLMultiArrayDataType::float32,
                                                 std::vector<std::int64_t>{4, 1});
    const std::vector<float> values{1.5f, -2.0f, 3.25f, 4.0f, 0.5f, -6.0f};
    for (int i = 0; i < 6; ++i) padded->setValue(i, values[size_t(i)]);
    EXPECT_FALSE(brooksound::isCContiguous(*padded));
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32}) {
        auto copy = brooksound::copyToType(*padded, type);
        EXPECT_EQ(copy->shape(), padded->shape());
        EXPECT_EQ(copy->dataType(), type);
        EXPECT_EQ(copy->toFloats(), values);
    }
    EXPECT_EQ(brooksound::floatArray(*padded), values);
    // Transposed strides of a [3, 2] view.
    auto transposed = padded->view(0, {3, 2}, {1, 4});
    EXPECT_EQ(brooksound::floatArray(*transposed), (std::vector<float>{1.5f, 4.0f, -2.0f, 0.5f, 3.25f, -6.0f}));
    // Contiguous half to single and back, and an integer source.
    auto half = MLMultiArray::fromFloats(values, {6}, MLMultiArrayDataType::float16);
    EXPECT_EQ(brooksound::copyToType(*half, MLMultiArrayDataType::float32)->toFloats(), values);
    EXPECT_EQ(brooksound::floatArray(*half), values);
    auto ints = MLMultiArray::make({3}, MLMultiArrayDataType::int32);
    for (int i = 0; i < 3; ++i) ints->setValue(i, i * 7 - 3);
    EXPECT_EQ(brooksound::floatArray(*ints), (std::vector<float>{-3, 4, 11}));
    // Size-1 dimensions with any stride still count as contiguous.
    auto ones = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 4, 1}, MLMultiArrayDataType::float32,
                                               std::vector<std::int64_t>{99, 1, 7});
    EXPECT_TRUE(brooksound::isCContiguous(*ones));
}

TEST(KokoroTensors, WholeArrayConversionsMatchTheScalarOnes) {
    // Every half-precision pattern to single and back through the contiguous paths.
    auto halves = MLMultiArray::make({1, 65536}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 65536; ++i) halves->data<std::uint16_t>()[i] = std::uint16_t(i);
    auto singles = brooksound::copyToType(*halves, MLMultiArrayDataType::float32);
    for (int i = 0; i < 65536; ++i) {
        const float expected = quill::ml::halfToFloat(std::uint16_t(i));
        const float got = singles->data<float>()[i];
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(got)) << i;
        } else {
            ASSERT_EQ(got, expected) << i;
        }
    }
    // Singles between representable halves (ties included) round as the scalar conversion does.
    std::vector<float> values;
    for (int i = 0; i < 20000; ++i) values.push_back((float(i) - 10000.0f) * 0.0001220703125f * 1.5f);
    for (float v : {65504.0f, 65520.0f, 1e-8f, -0.0f, 3.0e-5f}) values.push_back(v);
    auto source = MLMultiArray::fromFloats(values, {std::int64_t(values.size())});
    auto converted = brooksound::copyToType(*source, MLMultiArrayDataType::float16);
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(converted->data<std::uint16_t>()[i], quill::ml::floatToHalf(values[i])) << values[i];
    }
}

TEST(KokoroResults, MergingNoneAndTwo) {
    const auto none = KokoroAneSynthesisResult::merged({});
    EXPECT_TRUE(none.samples.empty());
    EXPECT_EQ(none.sampleRate, 24000);
    EXPECT_EQ(none.encoderTokens, 0);
    EXPECT_EQ(none.acousticFrames, 0);
    EXPECT_EQ(none.timings, brooksound::KokoroAneStageTimings{});

    KokoroAneSynthesisResult a, b;
    a.samples = {1, 2};
    a.inputIds = {0, 4, 0};
    a.predictedDurations = {1, 1, 1};
    a.encoderTokens = 3;
    a.acousticFrames = 3;
    a.timings.albert = 1.5;
    a.timings.tail = 2;
    a.normalizedText = "x";
    a.phonemes = "y";
    b.samples = {3};
    b.inputIds = {0, 0};
    b.predictedDurations = {2, 2};
    b.encoderTokens = 2;
    b.acousticFrames = 4;
    b.timings.albert = 0.5;
    b.timings.vocoder = 4;
    const auto both = KokoroAneSynthesisResult::merged({a, b});
    EXPECT_EQ(both.samples, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(both.inputIds, (std::vector<std::int32_t>{0, 4, 0, 0, 0}));
    EXPECT_EQ(both.predictedDurations, (std::vector<std::int32_t>{1, 1, 1, 2, 2}));
    EXPECT_EQ(both.encoderTokens, 5);
    EXPECT_EQ(both.acousticFrames, 7);
    EXPECT_DOUBLE_EQ(both.timings.albert, 2.0);
    EXPECT_DOUBLE_EQ(both.timings.tail, 2.0);
    EXPECT_DOUBLE_EQ(both.timings.vocoder, 4.0);
    EXPECT_FALSE(both.normalizedText.has_value());
    EXPECT_TRUE(both.phonemes.empty());
}

} // namespace
