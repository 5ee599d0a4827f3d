#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsSynthesizer.hpp"
#include "LuxTestSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyLuxFamily.hpp"

using namespace brooksound;
using luxtest::blocking;
using luxtest::errorOf;
using quill::ml::MLComputeUnits;
namespace fs = std::filesystem;

namespace {

const char* kRepo = "Brookworks/luxtts-coreml";

class LuxTtsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        luxtest::writeRepository(source / "repo");
        hub.addFolder(kRepo, "main", source / "repo");
    }
    quill::testing::TempDir source{"/tmp/wt-lux-src-"};
    quill::testing::TempDir cache{"/tmp/wt-lux-cache-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::LogCapture log;
};

TEST_F(LuxTtsStoreTest, DownloadsOnceThenLoadsFromTheCache) {
    auto store = std::make_shared<LuxTtsModelStore>(cache.path(), "ane");
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->textEncoder(); }); }), LuxTtsError::notInitialized().what());
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->vocoder(282); }); }), LuxTtsError::notInitialized().what());
    blocking([&] { return store->loadIfNeeded(); });
    EXPECT_TRUE(fs::exists(cache / "luxtts/ane/FmDecoder.mlmodelc/model.mil"));
    EXPECT_TRUE(log.contains("Downloading LuxTTS model assets (ane/) from the model hub\u2026"));
    const auto encoder = blocking([&] { return store->textEncoder(); });
    EXPECT_EQ(encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(blocking([&] { return store->fmDecoder(); })->configuration().computeUnits,
              MLComputeUnits::cpuAndNeuralEngine);
    const auto v282 = blocking([&] { return store->vocoder(282); });
    EXPECT_EQ(v282->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(blocking([&] { return store->vocoder(282); }), v282);
    EXPECT_EQ(log.count("Loaded vocoder/Vocoder282.mlmodelc"), 1u);
    EXPECT_NE(blocking([&] { return store->vocoder(555); }), v282);
    EXPECT_EQ(blocking([&] { return store->tokenizer(); })->padId, 0);

    blocking([&] { return store->unload(); });
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->textEncoder(); }); }), LuxTtsError::notInitialized().what());
    const auto listings = hub.requestsFor("/api/models/").size();
    blocking([&] { return store->loadIfNeeded(); });
    EXPECT_EQ(hub.requestsFor("/api/models/").size(), listings);
    EXPECT_TRUE(log.contains("LuxTTS assets found in cache at " + (cache / "luxtts").string()));

    // A cache missing only config.json downloads again.
    fs::remove(cache / "luxtts/config.json");
    auto again = std::make_shared<LuxTtsModelStore>(cache.path(), "gpu", MLComputeUnits::cpuOnly);
    blocking([&] { return again->loadIfNeeded(); });
    EXPECT_TRUE(fs::exists(cache / "luxtts/config.json"));
    EXPECT_EQ(blocking([&] { return again->textEncoder(); })->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(blocking([&] { return again->vocoder(555); })->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST_F(LuxTtsStoreTest, MissingDamagedAndUndownloadableModelsFail) {
    luxtest::writeRepository(cache / "luxtts");
    fs::remove_all(cache / "luxtts/gpu/FmDecoder.mlmodelc/");
    fs::create_directories(cache / "luxtts/gpu/FmDecoder.mlmodelc");
    auto store = std::make_shared<LuxTtsModelStore>(cache.path(), "gpu");
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->loadIfNeeded(); }); }).rfind(
                  "LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ", 0),
              0u);
    EXPECT_EQ(errorOf([&] { LuxTtsModelStore::loadModel(cache / "luxtts", "gpu/Absent.mlmodelc", {}); }),
              "LuxTTS model file not found: gpu/Absent.mlmodelc");

    hub.removeFile(kRepo, "main", "tokens.txt");
    quill::testing::TempDir empty{"/tmp/wt-lux-empty-"};
    auto fresh = std::make_shared<LuxTtsModelStore>(empty.path(), "gpu");
    EXPECT_EQ(errorOf([&] { blocking([&] { return fresh->loadIfNeeded(); }); }).rfind("LuxTTS model download failed: ", 0),
              0u);
}

class LuxTtsSynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override { luxtest::writeRepository(cache / "luxtts", options()); }
    virtual luxtest::FamilyOptions options() const { return {}; }

    LuxTtsSynthesisResult run(std::int64_t promptTokens, std::int64_t textTokens, const std::vector<float>& prompt,
                              std::uint64_t seed = 7, float speed = 1.0f) {
        return blocking([&] {
            return synthesizer().synthesize(std::vector<std::int64_t>(std::size_t(promptTokens), 11),
                                            std::vector<std::int64_t>(std::size_t(textTokens), 12), prompt, seed, speed);
        });
    }
    std::string failure(std::int64_t promptTokens, std::int64_t textTokens, const std::vector<float>& prompt,
                        float speed = 1.0f) {
        return errorOf([&] { run(promptTokens, textTokens, prompt, 7, speed); });
    }
    LuxTtsSynthesizer& synthesizer() {
        if (!synthesizer_) {
            store_ = std::make_shared<LuxTtsModelStore>(cache.path(), "gpu");
            blocking([&] { return store_->loadIfNeeded(); });
            synthesizer_ = std::make_unique<LuxTtsSynthesizer>(store_);
            synthesizer_->onPrediction = [this](std::string_view stage, double) { stages.emplace_back(stage); };
        }
        return *synthesizer_;
    }
    static std::vector<float> samplesForFrames(std::int64_t frames, float peak = 0.5f) {
        auto s = luxtest::promptSamples(double(frames * 256) / 24000.0 + 0.01, peak);
        s.resize(std::size_t(frames * 256));
        return s;
    }

    quill::testing::TempDir cache{"/tmp/wt-lux-synth-"};
    quill::testing::LogCapture log;
    std::vector<std::string> stages;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::unique_ptr<LuxTtsSynthesizer> synthesizer_;
};

TEST_F(LuxTtsSynthesizerTest, APassFollowsTheClosedFormOfTheSolver) {
    const auto prompt = samplesForFrames(300);
    ASSERT_EQ(LuxTtsMelExtractor::frameCount(int(prompt.size())), 300);
    const auto result = run(40, 20, prompt);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 300);
    EXPECT_EQ(result.featuresLength, 450);
    EXPECT_EQ(result.generatedFrames, 150);
    EXPECT_EQ(result.redraws, 0);
    ASSERT_EQ(result.samples.size(), 76288u);
    const auto expected = luxtest::expectedSamples(7, 300, 450);
    ASSERT_EQ(expected.size(), result.samples.size());
    for (std::size_t i = 0; i < expected.size(); i += 97) EXPECT_NEAR(result.samples[i], expected[i], 1e-4) << i;
    EXPECT_TRUE(log.contains("LuxTTS synth: prompt 300 frames, generated 150 frames (bucket 282), 76288 samples @48kHz"));
    EXPECT_EQ(stages, (std::vector<std::string>{"TextEncoder", "FmDecoder step 0", "FmDecoder step 1",
                                                "FmDecoder step 2", "FmDecoder step 3", "Vocoder282"}));

    EXPECT_EQ(run(40, 20, prompt).samples, result.samples);
    EXPECT_NE(run(40, 20, prompt, 8).samples, result.samples);
    EXPECT_EQ(run(40, 20, prompt, 0).samples, run(40, 20, prompt, 0xDEADBEEFCAFEBABEull).samples);
    EXPECT_EQ(run(40, 40, prompt).generatedFrames, 300);
    EXPECT_TRUE(log.contains("(bucket 555)"));
    EXPECT_EQ(run(40, 20, prompt, 7, 2.0f).generatedFrames, 75);
}

TEST_F(LuxTtsSynthesizerTest, PromptIsCutToFiveSecondsAndQuietPromptsAreLevelled) {
    const auto six = luxtest::promptSamples(6.0);
    EXPECT_EQ(run(40, 20, six).promptFrames, 469);
    // rms 0.05 versus the same clip at twice the level: equal conditioning, half the output.
    auto loud = samplesForFrames(200);
    double square = 0;
    for (float s : loud) square += double(s) * s;
    const float scale = 0.1f / float(std::sqrt(square / double(loud.size())));
    for (float& s : loud) s *= scale;
    std::vector<float> quiet = loud;
    for (float& s : quiet) s *= 0.5f;
    const auto a = run(30, 20, loud);
    const auto b = run(30, 20, quiet);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (std::size_t i = 0; i < a.samples.size(); i += 101) EXPECT_NEAR(b.samples[i], 0.5f * a.samples[i], 1e-5);
}

TEST_F(LuxTtsSynthesizerTest, InputsOutsideTheShapesAreRefused) {
    const auto prompt = samplesForFrames(300);
    const std::pair<std::string, std::string> cases[] = {
        {failure(0, 5, prompt), "LuxTTS tokenizer failure: prompt produced no tokens"},
        {failure(5, 0, prompt), "LuxTTS tokenizer failure: text produced no tokens"},
        {failure(5, 5, {}), "LuxTTS prompt audio invalid: no samples"},
        {failure(5, 5, prompt, 0.0f), "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
        {failure(5, 5, prompt, -1.5f), "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)"},
        {failure(5, 5, std::vector<float>(2000, 0.0f)), "LuxTTS prompt audio invalid: prompt audio is silent"},
        {failure(5, 5, std::vector<float>(100, 0.3f)), "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
        {failure(100, 156, prompt),
         "LuxTTS input exceeds the fixed model shape bucket: prompt + text tokens 256 + pad slot > 256"},
        {failure(17, 24, samplesForFrames(425)),
         "LuxTTS input exceeds the fixed model shape bucket: features length 1025 > 1024 frames (shorter text or "
         "shorter prompt required)"},
        {failure(40, 80, samplesForFrames(278)),
         "LuxTTS input exceeds the fixed model shape bucket: generated frames 556 exceed the largest vocoder bucket "
         "(555)"},
        {failure(1, 1, samplesForFrames(1)), "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
        {failure(10, 30, samplesForFrames(1)), LuxTtsError::degenerateDuration(4, 40).what()},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    EXPECT_EQ(run(100, 155, prompt).generatedFrames, 465);
}

class LuxTtsUnexpectedLayoutTest : public LuxTtsSynthesizerTest {
    luxtest::FamilyOptions options() const override { return {.halfPrecisionVelocity = true}; }
};

TEST_F(LuxTtsUnexpectedLayoutTest, AnOutputOfAnotherTypeIsReported) {
    EXPECT_EQ(failure(40, 20, samplesForFrames(300)),
              "LuxTTS inference failed at FmDecoder step 0: unexpected output layout: shape [1, 1024, 100] strides "
              "[102400, 100, 1] dtype 65552 for 450\u00D7100 read");
}

} // namespace
