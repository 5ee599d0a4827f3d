#include <cmath>
#include <mutex>

#include <gtest/gtest.h>

#include "../Kokoro/KokoroTestHome.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Tensors.hpp"
#include "Support/TempDir.hpp"
#include "TinyStyleTTS2Family.hpp"

namespace {

using brooksound::StyleTTS2Error;
using brooksound::StyleTTS2ModelStore;
using brooksound::StyleTTS2Synthesizer;
using kokorotest::blocking;
using Ids = std::vector<std::int32_t>;
namespace fs = std::filesystem;

// Each stage's inputs as float arrays, in call order.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::map<std::string, std::vector<float>>>> calls;
    std::vector<std::vector<int64_t>> bertShapes;

    StyleTTS2Synthesizer::StageObserver observer() {
        return [this](const std::string& stage, const quill::ml::MLFeatureProvider& inputs) {
            std::map<std::string, std::vector<float>> values;
            for (const auto& name : inputs.featureNames()) values[name] = inputs.multiArray(name)->toFloats();
            std::lock_guard lock(mutex);
            if (stage == "bert") bertShapes.push_back(inputs.multiArray("tokens")->shape());
            calls.emplace_back(stage, std::move(values));
        };
    }
    const std::map<std::string, std::vector<float>>& stage(const std::string& name) const {
        for (const auto& [stage, values] : calls) {
            if (stage == name) return values;
        }
        throw std::runtime_error("no call of " + name);
    }
};

class StyleTTS2Synth : public ::testing::Test {
protected:
    std::shared_ptr<StyleTTS2Synthesizer> make(const ttstest::TinyStyleTTS2Options& options = {}) {
        const fs::path repo = dir.path() / "styletts2";
        ttstest::writeTinyStyleTTS2Base(repo, options);
        for (int b : {64, 128, 256}) ttstest::writeTinyStyleTTS2Bucket(repo, b, options);
        auto store = std::make_shared<StyleTTS2ModelStore>(dir.path(), quill::ml::MLComputeUnits::cpuOnly);
        blocking([&] { return store->loadIfNeeded(); });
        auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
        synthesizer->setStageObserver(recorder.observer());
        return synthesizer;
    }
    std::vector<float> run(StyleTTS2Synthesizer& s, const Ids& ids, std::uint64_t seed = 0, float alpha = 0.3f,
                           float beta = 0.7f) {
        return blocking([&] { return s.synthesize(ids, mel, 3, seed, alpha, beta); });
    }
    static Ids ids(int count) {
        Ids out(static_cast<std::size_t>(count), 0);
        for (int i = 0; i < count; ++i) out[std::size_t(i)] = std::int32_t(1 + i % 150);
        return out;
    }

    quill::testing::TempDir dir{"/tmp/wt-tts-style-synth-"};
    Recorder recorder;
    std::vector<float> mel = std::vector<float>(80 * 3, -2.0f);  // mean -2
    quill::testing::LogCapture log;
};

TEST_F(StyleTTS2Synth, TokenCountsRunAtTheirBucket) {
    auto s = make();
    struct Case { int tokens; int64_t length; };
    for (const Case c : {Case{1, 57}, {57, 57}, {58, 64}, {64, 64}, {100, 128}, {256, 256}}) {
        recorder.bertShapes.clear();
        run(*s, ids(c.tokens));
        ASSERT_EQ(recorder.bertShapes.size(), 1u);
        EXPECT_EQ(recorder.bertShapes[0], (std::vector<int64_t>{1, c.length})) << c.tokens;
    }
    StyleTTS2Error::Kind kind{};
    try {
        run(*s, ids(257));
    } catch (const StyleTTS2Error& e) {
        kind = e.kind();
        EXPECT_EQ(e.errorDescription(), StyleTTS2Error::noBucketAvailable(257).errorDescription());
    }
    EXPECT_EQ(kind, StyleTTS2Error::Kind::noBucketAvailable);
}

TEST_F(StyleTTS2Synth, PadsMasksCropsAndSeedsTheStages) {
    auto s = make();
    const Ids tokens{0, 5, 7};
    const auto samples = run(*s, tokens, 42, 0.3f, 0.7f);
    const auto& bert = recorder.stage("bert");
    std::vector<float> mask(57, 0.0f), padded(57, 0.0f);
    std::fill_n(mask.begin(), 3, 1.0f);
    padded[1] = 5;
    padded[2] = 7;
    EXPECT_EQ(bert.at("attention_mask"), mask);
    EXPECT_EQ(bert.at("tokens"), padded);

    // The sampler gets every row of bert_dur (padding included); the duration predictor the first T columns.
    const auto& sampler = recorder.stage("fused_diffusion_sampler");
    EXPECT_EQ(sampler.at("embedding").size(), 57u * 3u);
    EXPECT_EQ(sampler.at("embedding")[2 * 3 + 1], 7.0f);
    EXPECT_EQ(recorder.stage("duration_predictor").at("d_en"), (std::vector<float>{0, 5, 7, 1, 1, 1}));
    EXPECT_EQ(recorder.stage("text_encoder").at("tokens"), (std::vector<float>{0, 5, 7}));
    EXPECT_EQ(recorder.stage("text_encoder").at("input_lengths"), (std::vector<float>{3}));

    // The noise: 256 values, then four blocks of 256, from one source.
    brooksound::StyleTTS2NoiseSource noise(42);
    const auto expectedInit = noise.gaussians(256);
    const auto expectedAux = noise.gaussians(1024);
    EXPECT_EQ(sampler.at("noise_init"), expectedInit);
    EXPECT_EQ(sampler.at("noises_aux"), expectedAux);

    // Seed 0 is the fixed default seed; the same seed gives the same samples, another seed other noise.
    recorder.calls.clear();
    run(*s, tokens, 0);
    const auto zeroNoise = recorder.stage("fused_diffusion_sampler").at("noise_init");
    recorder.calls.clear();
    run(*s, tokens, 0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(recorder.stage("fused_diffusion_sampler").at("noise_init"), zeroNoise);
    EXPECT_EQ(run(*s, tokens, 42, 0.3f, 0.7f), samples);
    EXPECT_NE(zeroNoise, expectedInit);
}

TEST_F(StyleTTS2Synth, AlphaAndBetaWeighThePredictedAgainstTheReferenceStyle) {
    auto s = make();
    brooksound::StyleTTS2NoiseSource noise(9);
    const auto predicted = noise.gaussians(256);
    std::vector<float> reference(256);
    for (int i = 0; i < 256; ++i) reference[std::size_t(i)] = -2.0f + float(i) / 256.0f;
    struct Case { float alpha, beta; };
    for (const Case c : {Case{1, 1}, {0, 0}, {0.25f, 0.5f}}) {
        recorder.calls.clear();
        run(*s, {0, 5, 7}, 9, c.alpha, c.beta);
        const auto& acoustic = recorder.stage("decoder_pre").at("ref");
        const auto& prosodic = recorder.stage("duration_predictor").at("s");
        ASSERT_EQ(acoustic.size(), 128u);
        ASSERT_EQ(prosodic.size(), 128u);
        EXPECT_EQ(recorder.stage("decoder_upsample").at("ref"), acoustic);
        EXPECT_EQ(recorder.stage("fused_f0n_har_source").at("s"), prosodic);
        for (int i = 0; i < 128; ++i) {
            EXPECT_NEAR(acoustic[std::size_t(i)], c.alpha * predicted[std::size_t(i)] + (1 - c.alpha) * reference[std::size_t(i)], 1e-5f);
            EXPECT_NEAR(prosodic[std::size_t(i)],
                        c.beta * predicted[std::size_t(128 + i)] + (1 - c.beta) * reference[std::size_t(128 + i)], 1e-5f);
        }
        if (c.alpha == 1) {
            EXPECT_EQ(std::vector<float>(predicted.begin(), predicted.begin() + 128), acoustic);
        }
        if (c.alpha == 0) {
            EXPECT_EQ(std::vector<float>(reference.begin(), reference.begin() + 128), acoustic);
        }
    }
}

TEST_F(StyleTTS2Synth, DurationsExpandAndShiftTheFrames) {
    ttstest::TinyStyleTTS2Options options;
    options.framesById = {{5, 2}, {7, 3}, {9, 0}};
    auto s = make(options);
    // Ids 0 (1 frame), 5 (2), 9 (summed sigmoids round to 0: still 1), 7 (3): F = 7.
    const auto samples = run(*s, {0, 5, 9, 7});
    EXPECT_TRUE(log.contains("StyleTTS2 alignment: 4 tokens \u2192 7 frames"));
    // asr row 0 expanded [0, 5, 5, 9, 7, 7, 7], shifted right [0, 0, 5, 5, 9, 7, 7], each frame doubled.
    const std::vector<float> row{0, 0, 0, 0, 5, 5, 5, 5, 9, 9, 7, 7, 7, 7};
    ASSERT_EQ(samples.size(), 512u * 14u - 50u);
    EXPECT_EQ(std::vector<float>(samples.begin(), samples.begin() + 14), row);
    // en is d (= d_en transposed) transposed back and expanded: row 1 is the mask, all ones.
    const auto& en = recorder.stage("fused_f0n_har_source").at("en");
    EXPECT_EQ(std::vector<float>(en.begin(), en.begin() + 7), (std::vector<float>{0, 0, 5, 5, 9, 7, 7}));
    EXPECT_EQ(std::vector<float>(en.begin() + 7, en.end()), std::vector<float>(7, 1.0f));
    EXPECT_EQ(recorder.stage("decoder_pre").at("f0_pred").size(), 7u);
}

TEST_F(StyleTTS2Synth, TrimsTheLastFiftySamples) {
    for (const int length : {49, 50, 1000}) {
        ttstest::TinyStyleTTS2Options options;
        options.waveformSamples = length;
        auto s = make(options);
        EXPECT_EQ(run(*s, {0, 5}).size(), std::size_t(std::max(0, length - 50))) << length;
    }
}

TEST_F(StyleTTS2Synth, RefusesStagesOfTheWrongShape) {
    ttstest::TinyStyleTTS2Options options;
    options.bertWithThreeOutputs = true;
    auto s = make(options);
    StyleTTS2Error::Kind kind{};
    std::string error;
    try {
        run(*s, {0, 5});
    } catch (const StyleTTS2Error& e) {
        kind = e.kind();
        error = e.errorDescription();
    }
    EXPECT_EQ(kind, StyleTTS2Error::Kind::inferenceFailed);
    EXPECT_EQ(error, StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 3").errorDescription());

    // A reference mel that does not hold 80 x frames values never reaches the model.
    auto good = make();
    try {
        blocking([&] { return good->synthesize({0, 5}, std::vector<float>(100, 0.0f), 3, 0, 1, 1); });
    } catch (const StyleTTS2Error& e) {
        kind = e.kind();
    }
    EXPECT_EQ(kind, StyleTTS2Error::Kind::invalidTensorShape);
}

} // namespace
