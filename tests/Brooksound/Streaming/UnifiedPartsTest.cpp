#include <gtest/gtest.h>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/UnifiedConfig.hpp"
#include "Brooksound/ASR/Streaming/UnifiedRnntDecoder.hpp"
#include "Support/TempDir.hpp"
#include "StreamingTestSupport.hpp"
#include "TinyUnifiedFamily.hpp"

using namespace brooksound;
using namespace unifiedtest;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

TEST(UnifiedConfigTest, DerivedValues) {
    struct Case {
        UnifiedConfig config;
        int64_t window, chunk, right, latency;
        std::string suffix;
    };
    const Case cases[] = {{UnifiedConfig::streaming(70, 7, 1), 99840, 8960, 1280, 640, "70_7_1"},
                          {UnifiedConfig{}, 122880, 16640, 16640, 2080, "70_13_13"},
                          {UnifiedConfig::streaming(70, 2, 2), 94720, 2560, 2560, 320, "70_2_2"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.config.windowSamples(), c.window);
        EXPECT_EQ(c.config.chunkSamples(), c.chunk);
        EXPECT_EQ(c.config.rightContextSamples(), c.right);
        EXPECT_EQ(c.config.latencyMs(), c.latency);
        EXPECT_EQ(c.config.streamingEncoderSuffix(), c.suffix);
    }
    EXPECT_EQ(rawValue(UnifiedEncoderPrecision::int8), "int8");
    EXPECT_EQ(rawValue(UnifiedEncoderPrecision::fp16), "fp16");
    EXPECT_EQ(unifiedEncoderPrecision("fp16"), UnifiedEncoderPrecision::fp16);
    for (const char* raw : {"INT8", "Fp16", "fp32", ""}) EXPECT_EQ(unifiedEncoderPrecision(raw), std::nullopt) << raw;
}

TEST(UnifiedBatchLayoutTest, WindowStarts) {
    const UnifiedBatchLayout layout{UnifiedConfig{}};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    struct Case {
        int64_t total;
        std::vector<int64_t> starts;
    };
    const Case cases[] = {{0, {}},      {1, {0}},        {207360, {0}},           {239360, {0}},
                          {239361, {0, 207360}},         {480000, {0, 207360, 414720}},
                          // a window that would hold only already covered overlap is not started
                          {207360 + 32000, {0}}};
    for (const auto& c : cases) EXPECT_EQ(layout.windowStarts(c.total), c.starts) << c.total;
}

TEST(UnifiedMelExtractorTest, NormalisesOverTheValidFrames) {
    const UnifiedMelExtractor offline(128, 240000);
    EXPECT_EQ(offline.totalFrames, 1501);
    auto tone = wordCycle(15).samples;
    struct Case {
        const UnifiedMelExtractor* extractor;
        int64_t valid, length;
    };
    const UnifiedMelExtractor streaming(128, 99840);
    const Case cases[] = {{&offline, 240000, 1500}, {&offline, 239360, 1496}, {&streaming, 99840, 624}};
    for (const auto& c : cases) {
        std::vector<float> buffer(size_t(c.extractor->windowSamples), 0.0f);
        std::copy(tone.begin(), tone.begin() + c.valid, buffer.begin());
        auto f = c.extractor->computeFeatures(buffer, c.valid);
        EXPECT_EQ(f.mel->shape(), (std::vector<int64_t>{1, 128, c.extractor->totalFrames}));
        EXPECT_EQ(f.melLength->value(int64_t(0)), double(c.length));
        // Each band has mean 0 over the valid frames; frames after them are 0.
        const float* mel = f.mel->data<float>();
        const int64_t T = c.extractor->totalFrames;
        for (int b : {5, 40, 100}) {
            double sum = 0;
            for (int64_t t = 0; t < c.length; ++t) sum += mel[b * T + t];
            EXPECT_NEAR(sum / double(c.length), 0.0, 1e-3);
            for (int64_t t = c.length; t < T; ++t) ASSERT_EQ(mel[b * T + t], 0.0f);
        }
    }
    // Under one hop: everything 0, length 0. One valid frame: divisor 1, every value 0.
    for (int64_t valid : {100, 200}) {
        std::vector<float> buffer(240000, 0.0f);
        std::copy(tone.begin(), tone.begin() + valid, buffer.begin());
        auto f = offline.computeFeatures(buffer, valid);
        EXPECT_EQ(f.melLength->value(int64_t(0)), double(valid / 160));
        const auto values = f.mel->toFloats();
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; })) << valid;
    }
}

TEST(UnifiedStreamingWindowerTest, HandsOutWindowsAsAudioArrives) {
    using W = UnifiedStreamingWindow;
    UnifiedStreamingWindower w{UnifiedConfig::streaming(70, 7, 1)};
    EXPECT_EQ(w.nextWindow(5000, false), std::nullopt);
    EXPECT_EQ(w.nextWindow(10240, false), (W{0, 10240, 0, 1}));
    EXPECT_EQ(w.nextWindow(12000, true), (W{0, 12000, 0, 0}));
    EXPECT_EQ(w.nextWindow(50000, true), std::nullopt);
    EXPECT_EQ(w.nextWindow(50000, false), std::nullopt);

    // Later windows advance a chunk; beyond one window of audio they slide, starting on a frame.
    UnifiedStreamingWindower s{UnifiedConfig::streaming(70, 7, 1)};
    std::vector<W> windows;
    while (auto next = s.nextWindow(200000, false)) windows.push_back(*next);
    ASSERT_GE(windows.size(), 12u);
    EXPECT_EQ(windows[1], (W{0, 19200, 0, 1}));
    for (const auto& win : windows) {
        EXPECT_EQ(win.startSample % 1280, 0);
        EXPECT_LE(win.endSample - win.startSample, 99840);
    }
    EXPECT_EQ(windows[10].endSample, 10240 + 10 * 8960);
    EXPECT_EQ(windows[10].startSample, (10240 + 10 * 8960 - 99840 + 1279) / 1280 * 1280);

    // A final call without new audio releases only the held-back frames.
    UnifiedStreamingWindower f{UnifiedConfig::streaming(70, 7, 1)};
    ASSERT_TRUE(f.nextWindow(10240, false));
    EXPECT_EQ(f.nextWindow(10240, true), (W{0, 10240, 0, 0}));
    UnifiedStreamingWindower empty{UnifiedConfig::streaming(70, 7, 1)};
    EXPECT_EQ(empty.nextWindow(0, true), std::nullopt);
}

namespace {
// Records the "targets" each prediction-network call was fed.
class RecordingModel final : public StreamingModel {
public:
    explicit RecordingModel(StreamingModelPtr inner) : inner_(std::move(inner)) {}
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(const quill::ml::MLFeatureProvider& input) const override {
        targets.push_back(int(input.multiArray("targets")->value(int64_t(0))));
        return inner_->prediction(input);
    }
    mutable std::vector<int> targets;

private:
    StreamingModelPtr inner_;
};

struct UnifiedDecoderFixture {
    explicit UnifiedDecoderFixture(TinyUnifiedOptions options = {}, std::vector<int> failingJointCalls = {}) {
        writeTinyUnifiedFamily(dir.path(), options);
        auto load = [&](const char* name) {
            return StreamingModel::wrap(quill::ml::MLModel::load(dir / (std::string(name) + ".mlmodelc")));
        };
        decoderModel = std::make_shared<RecordingModel>(load("parakeet_unified_decoder"));
        joint = std::make_shared<eoutest::FailingModel>(load("parakeet_unified_joint_decision_single_step"), failingJointCalls);
        decoder = std::make_unique<UnifiedRnntDecoder>(decoderModel, joint, UnifiedConfig::streaming(70, 7, 1));
    }
    // Encoder output [1, 4, T] with one code (or none, -1) per frame.
    static std::shared_ptr<MLMultiArray> frames(const std::vector<int>& codes) {
        auto a = MLMultiArray::make({1, 4, int64_t(codes.size())}, MLMultiArrayDataType::float32);
        for (size_t t = 0; t < codes.size(); ++t)
            if (codes[t] >= 0) a->setValue(std::vector<int64_t>{0, codes[t], int64_t(t)}, 1.0);
        return a;
    }
    quill::testing::TempDir dir{"wt-streaming-unified-"};
    std::shared_ptr<RecordingModel> decoderModel;
    std::shared_ptr<eoutest::FailingModel> joint;
    std::unique_ptr<UnifiedRnntDecoder> decoder;
};

std::vector<int> tokens(const std::vector<UnifiedRnntDecoder::Emission>& emissions) {
    std::vector<int> out;
    for (const auto& e : emissions) out.push_back(e.token);
    return out;
}
}  // namespace

TEST(UnifiedRnntDecoderTest, StartsWithThePredictionOfTheLastToken) {
    UnifiedDecoderFixture f;
    const auto array = f.frames({0, 1});
    EXPECT_TRUE(f.decoder->decode(*array, 1, 1, 0).empty());
    EXPECT_EQ(f.decoderModel->targets, std::vector<int>{1024});
    EXPECT_EQ(f.joint->calls(), 0);
    EXPECT_EQ(f.decoder->state().lastToken, 1024);
    const auto emissions = f.decoder->decode(*array, 0, 2, 100);
    EXPECT_EQ(emissions, (std::vector<UnifiedRnntDecoder::Emission>{{10, 100, emissions[0].prob}, {11, 101, emissions[1].prob}}));
    EXPECT_GT(emissions[0].prob, 0.99f);
    // Once per call, then once per emission.
    EXPECT_EQ(f.decoderModel->targets, (std::vector<int>{1024, 1024, 10, 11}));
    EXPECT_EQ(f.decoder->state().lastToken, 11);
    // The stored state is the input of the last prediction run (the one that fed 11): two runs before it.
    EXPECT_EQ(f.decoder->state().hState->value(int64_t(0)), 2.0);
}

TEST(UnifiedRnntDecoderTest, SplitCallsEqualOneCall) {
    const std::vector<int> codes{0, 0, 1, -1, 2, 2, 3, -1, 0};
    UnifiedDecoderFixture whole, split;
    const auto array = UnifiedDecoderFixture::frames(codes);
    auto first = split.decoder->decode(*array, 0, 5, 0);
    auto second = split.decoder->decode(*array, 5, 9, 0);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, whole.decoder->decode(*array, 0, 9, 0));
    EXPECT_EQ(tokens(first), (std::vector<int>{10, 11, 12, 13, 10}));
}

TEST(UnifiedRnntDecoderTest, ANeverBlankJointIsCappedAtTenPerFrame) {
    TinyUnifiedOptions options;
    options.neverBlank = true;
    UnifiedDecoderFixture f(options);
    const auto emissions = f.decoder->decode(*f.frames({-1, 1}), 0, 2, 0);
    ASSERT_EQ(emissions.size(), 20u);
    EXPECT_EQ(emissions[9].frame, 0);
    EXPECT_EQ(emissions[10].frame, 1);
    EXPECT_EQ(emissions[10].token, 11);
}

TEST(UnifiedRnntDecoderTest, AJointWithoutProbabilityGivesZero) {
    TinyUnifiedOptions options;
    options.withTokenProb = false;
    UnifiedDecoderFixture f(options);
    const auto emissions = f.decoder->decode(*f.frames({0}), 0, 1, 0);
    ASSERT_EQ(emissions.size(), 1u);
    EXPECT_EQ(emissions[0].prob, 0.0f);
}

TEST(UnifiedRnntDecoderTest, AnErrorLeavesTheStateAsItWas) {
    // Joint calls: frame 0 token (1), blank (2); frame 1 token (3) fails the second call's run.
    UnifiedDecoderFixture f({}, {5});
    const auto array = f.frames({0, 1, 2});
    ASSERT_EQ(tokens(f.decoder->decode(*array, 0, 1, 0)), std::vector<int>{10});
    const auto before = f.decoder->state();
    EXPECT_THROW(f.decoder->decode(*array, 1, 3, 0), std::runtime_error);
    EXPECT_EQ(f.decoder->state().lastToken, before.lastToken);
    EXPECT_EQ(f.decoder->state().hState, before.hState);
    EXPECT_EQ(tokens(f.decoder->decode(*array, 1, 3, 0)), (std::vector<int>{11, 12}));
}
