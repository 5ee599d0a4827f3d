#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/VAD/VadManager.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"
#include "VadTestModels.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

template <class F>
auto run(F f) {
    return quill::spawn(std::move(f)).get();
}

class VadManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<VadManager> manager(VadConfig config = {}) {
        auto model = quill::ml::MLModel::load(vadtest::writeSileroModel(dir / "m.mlmodelc"));
        return VadManager::initWithModel(model, config);
    }
    VadResult chunk(VadManager& m, std::vector<float> samples, std::optional<VadState> state = std::nullopt) {
        return run([&]() -> asio::awaitable<VadResult> { co_return co_await m.processAudioChunk(samples, state); });
    }
    std::vector<VadResult> clip(VadManager& m, std::vector<float> samples) {
        return run([&]() -> asio::awaitable<std::vector<VadResult>> { co_return co_await m.process(samples); });
    }
    quill::testing::TempDir dir;
};

std::vector<float> ramp(size_t n, float scale) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = scale * float(i % 97) / 97.0f;
    return v;
}

} // namespace

TEST_F(VadManagerTest, ChunksAreBroughtToTheModelWindowAndContextCarried) {
    auto m = manager();
    struct Case {
        const char* name;
        std::vector<float> input;
        std::vector<float> seen; // the 4096 samples the model must have analysed
        float contextValue;      // every element of the next context
    };
    std::vector<float> shortChunk = ramp(1000, 0.02f);
    std::vector<float> shortPadded = shortChunk;
    shortPadded.resize(4096, shortChunk.back());
    std::vector<float> full = ramp(4096, 0.03f);
    std::vector<Case> cases = {
        {"1000 samples: 3096 copies of the last", shortChunk, shortPadded, shortChunk.back()},
        {"empty: zeros", {}, std::vector<float>(4096, 0.0f), 0.0f},
        {"exactly 4096", full, full, std::nanf("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = chunk(*m, c.input);
        EXPECT_NEAR(r.probability, vadtest::expectedProbability(c.seen), 1e-4);
        ASSERT_EQ(r.outputState.context.size(), 64u);
        std::vector<float> wantContext(c.seen.end() - 64, c.seen.end());
        EXPECT_EQ(r.outputState.context, wantContext);
        if (!std::isnan(c.contextValue)) {
            EXPECT_EQ(r.outputState.context, std::vector<float>(64, c.contextValue));
        }
        // One model call from the zero state.
        EXPECT_EQ(r.outputState.hiddenState, std::vector<float>(128, 1.0f));
        EXPECT_EQ(r.outputState.cellState, std::vector<float>(128, 0.0f));
        EXPECT_GE(r.processingTime, 0.0);
    }
}

TEST_F(VadManagerTest, TheGivenStateReachesTheModel) {
    auto m = manager();
    VadState state = VadState::initial();
    state.hiddenState.assign(128, 5.0f);
    state.cellState.assign(128, 1.0f);
    state.context.assign(64, 0.25f);
    auto r = chunk(*m, ramp(4096, 0.1f), state);
    EXPECT_EQ(r.outputState.hiddenState, std::vector<float>(128, 6.0f));
    // The cell adds the mean of the context the model saw in elements 0...63.
    for (float v : r.outputState.cellState) EXPECT_NEAR(v, 1.25f, 1e-6);
}

TEST_F(VadManagerTest, ALongChunkIsAnalysedInWindowSteps) {
    // 5000 samples: silence for the first window, a tone in the last 904 samples. Cutting at 4096
    // would miss the tone.
    auto m = manager();
    auto samples = vadtest::syntheticClip(5000, {{4096, 5000}});
    for (size_t i = 0; i < 4096; ++i) samples[i] = 0;
    auto r = chunk(*m, samples);
    EXPECT_GT(r.probability, 0.99f);
    EXPECT_EQ(r.outputState.hiddenState, std::vector<float>(128, 2.0f)); // two model calls
    std::vector<float> context(64, samples.back());                     // second step padded with its last sample
    EXPECT_EQ(r.outputState.context, context);
}

TEST_F(VadManagerTest, WholeClipGivesOneResultPerChunkWithStateThreaded) {
    auto m = manager();
    struct Case {
        size_t length;
        std::vector<size_t> chunkLengths;
    };
    for (const Case& c : std::vector<Case>{{10000, {4096, 4096, 1808}}, {0, {}}, {4096, {4096}}, {8193, {4096, 4096, 1}}}) {
        SCOPED_TRACE(c.length);
        auto samples = ramp(c.length, 0.05f);
        auto results = clip(*m, samples);
        ASSERT_EQ(results.size(), c.chunkLengths.size());
        size_t offset = 0;
        for (size_t i = 0; i < results.size(); ++i) {
            std::vector<float> seen(samples.begin() + std::ptrdiff_t(offset),
                                    samples.begin() + std::ptrdiff_t(offset + c.chunkLengths[i]));
            seen.resize(4096, seen.back());
            EXPECT_NEAR(results[i].probability, vadtest::expectedProbability(seen), 1e-4);
            EXPECT_EQ(results[i].outputState.hiddenState, std::vector<float>(128, float(i + 1)));
            offset += c.chunkLengths[i];
        }
    }
}

TEST_F(VadManagerTest, VoiceActiveAtTheThresholdItself) {
    auto m = manager();
    std::vector<float> samples(4096, 0.064f);
    float p = chunk(*m, samples).probability;
    ASSERT_GT(p, 0.01f);
    ASSERT_LT(p, 0.99f);
    VadConfig at;
    at.defaultThreshold = p;
    EXPECT_TRUE(chunk(*manager(at), samples).isVoiceActive);
    VadConfig above;
    above.defaultThreshold = std::nextafter(p, 1.0f);
    EXPECT_FALSE(chunk(*manager(above), samples).isVoiceActive);
    EXPECT_FLOAT_EQ(VadConfig::defaultConfig().defaultThreshold, 0.85f);
}

TEST_F(VadManagerTest, ToneBurstsAreVoiceAndNoiseIsNot) {
    auto m = manager();
    auto samples = vadtest::syntheticClip(4096 * 6, {{4096, 4096 * 3}, {4096 * 5, 4096 * 6}});
    auto results = clip(*m, samples);
    std::vector<bool> voice;
    for (auto& r : results) voice.push_back(r.isVoiceActive);
    EXPECT_EQ(voice, (std::vector<bool>{false, true, true, false, false, true}));
}

TEST_F(VadManagerTest, AudioFileAndBufferAreConvertedFirst) {
    auto m = manager();
    // 8 kHz file: 0.5 s of tone then 0.5 s of silence becomes 16000 samples at 16 kHz.
    std::vector<float> source(8000, 0.0f);
    for (size_t i = 0; i < 4000; ++i) source[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 8000.0));
    auto bytes = AudioWAV::makeData(source, false, 8000);
    fs::path file = dir / "clip.wav";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto results = run([&]() -> asio::awaitable<std::vector<VadResult>> { co_return co_await m->process(file); });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0].isVoiceActive);
    EXPECT_FALSE(results[3].isVoiceActive);

    EXPECT_THROW(run([&]() -> asio::awaitable<std::vector<VadResult>> { co_return co_await m->process(dir / "none.wav"); }),
                 std::exception);
}

TEST_F(VadManagerTest, WithoutAModelEveryCallFailsNotInitialized) {
    VadManager m;
    EXPECT_FALSE(run([&]() -> asio::awaitable<bool> { co_return co_await m.isAvailable(); }));
    try {
        chunk(m, std::vector<float>(4096, 0.1f));
        FAIL();
    } catch (const VadError& e) {
        EXPECT_EQ(e.kind(), VadError::Kind::notInitialized);
        EXPECT_STREQ(e.what(), "VAD system not initialized");
    }
    EXPECT_TRUE(clip(m, {}).empty());
    EXPECT_THROW(clip(m, std::vector<float>(10, 0.0f)), VadError);
}

TEST_F(VadManagerTest, OutputsAreFoundByNameOrCaseInsensitiveContainment) {
    // The real names are not required verbatim.
    auto model = quill::ml::MLModel::load(
        vadtest::writeSileroModel(dir / "renamed.mlmodelc", {"Model_VAD_Output", "NEW_HIDDEN_STATE_1", "xnew_cell_statex"}));
    auto m = VadManager::initWithModel(model, {});
    auto r = chunk(*m, ramp(4096, 0.05f));
    EXPECT_NEAR(r.probability, vadtest::expectedProbability(ramp(4096, 0.05f)), 1e-4);
    EXPECT_EQ(r.outputState.hiddenState, std::vector<float>(128, 1.0f));

    // A feature set listed in no particular order: the exact name wins, else the first name in sorted order.
    struct Unordered : quill::ml::MLFeatureProvider {
        std::map<std::string, quill::ml::MLFeatureValue> values;
        std::vector<std::string> order;
        std::vector<std::string> featureNames() const override { return order; }
        std::optional<quill::ml::MLFeatureValue> featureValue(const std::string& n) const override {
            auto it = values.find(n);
            if (it == values.end()) return std::nullopt;
            return it->second;
        }
    };
    auto array = [](float v) {
        return quill::ml::MLFeatureValue::fromMultiArray(quill::ml::MLMultiArray::fromFloats({v}, {1}));
    };
    Unordered p;
    p.values = {{"z_vad_output", array(3)}, {"a_VAD_OUTPUT", array(1)}, {"m_vad_output", array(2)}, {"label", quill::ml::MLFeatureValue::fromString("x")}};
    for (auto order : std::vector<std::vector<std::string>>{{"z_vad_output", "a_VAD_OUTPUT", "m_vad_output", "label"},
                                                             {"m_vad_output", "label", "z_vad_output", "a_VAD_OUTPUT"}}) {
        p.order = order;
        auto found = VadOutputs::lookup(p, "vad_output");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->value(0), 1.0);
    }
    p.values["vad_output"] = array(9);
    p.order.push_back("vad_output");
    EXPECT_EQ(VadOutputs::lookup(p, "vad_output")->value(0), 9.0);
    EXPECT_FALSE(VadOutputs::lookup(p, "missing"));
    // The first matching name does not hold an array: no fallback to later ones.
    p.values = {{"a_vad_output", quill::ml::MLFeatureValue::fromString("x")}, {"b_vad_output", array(1)}};
    p.order = {"b_vad_output", "a_vad_output"};
    EXPECT_FALSE(VadOutputs::lookup(p, "vad_output"));
}

TEST_F(VadManagerTest, MissingOutputsFailTheChunkWithTheirMessages) {
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"probability", "new_hidden_state", "new_cell_state"}, "Model processing failed: No VAD output"},
        {{"vad_output", "hidden", "new_cell_state"}, "Model processing failed: No new hidden state output"},
        {{"vad_output", "new_hidden_state", "cell"}, "Model processing failed: No new cell state output"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto model = quill::ml::MLModel::load(vadtest::writeSileroModel(dir / ("c" + std::to_string(i++) + ".mlmodelc"), c.names));
        auto m = VadManager::initWithModel(model, {});
        try {
            chunk(*m, std::vector<float>(4096, 0.1f));
            FAIL();
        } catch (const VadError& e) {
            EXPECT_EQ(e.kind(), VadError::Kind::modelProcessingFailed);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}
