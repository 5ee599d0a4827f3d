#include <gtest/gtest.h>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/RnntDecoder.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "StreamingTestSupport.hpp"

using namespace brooksound;
using namespace eoutest;
using quill::ml::MLModel;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {

constexpr int kSilence = -1;

// The tiny family's decoder and joint, and encoder outputs written by hand: one frame code per frame.
struct DecoderFixture {
    explicit DecoderFixture(TinyEouOptions options = {}, std::vector<int> failingJointCalls = {}) : options(options) {
        writeTinyEouFamily(dir.path(), options);
        auto load = [&](const char* name) { return StreamingModel::wrap(MLModel::load(dir / (std::string(name) + ".mlmodelc"))); };
        joint = std::make_shared<FailingModel>(load("joint_decision"), failingJointCalls);
        decoder = std::make_unique<RnntDecoder>(load("decoder"), joint);
    }
    std::shared_ptr<MLMultiArray> frames(const std::vector<int>& codes,
                                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) const {
        const int64_t D = int64_t(options.tokenIds.size()) + 1, T = int64_t(codes.size());
        auto array = MLMultiArray::make({1, D, T}, type);
        for (int64_t t = 0; t < T; ++t)
            if (codes[size_t(t)] != kSilence) array->setValue(std::vector<int64_t>{0, codes[size_t(t)], t}, 1.0);
        return array;
    }
    DecodeResult decode(const std::vector<int>& codes, int frameCount = 100) {
        return decoder->decode(*frames(codes), 0, frameCount, false);
    }
    quill::testing::TempDir dir{"wt-streaming-rnnt-"};
    TinyEouOptions options;
    std::shared_ptr<FailingModel> joint;
    std::unique_ptr<RnntDecoder> decoder;
};

float hValue(const RnntDecoder& decoder) { return float(decoder.state().hState->value(int64_t(0))); }

}  // namespace

TEST(RnntDecoderTest, DecodesWindowsAsOneSequence) {
    const int pause = pauseTone(TinyEouOptions{});
    struct Case {
        std::string name;
        std::vector<int> codes;
        int frameCount;
        std::vector<int> ids, frames;
        bool eou;
    };
    const Case cases[] = {
        {"end of utterance first", {pause, 0}, 100, {}, {}, true},
        {"token then blank", {0, 0, kSilence}, 100, {10}, {0}, false},
        {"a token per new code", {0, 1, kSilence, 2}, 100, {10, 11, 12}, {0, 1, 3}, false},
        {"frame count below T", {0, 1, 2}, 2, {10, 11}, {0, 1}, false},
        {"tokens, then the end of utterance", {0, pause, 1}, 100, {10}, {0}, true},
    };
    for (const auto& c : cases) {
        DecoderFixture f;
        const auto result = f.decode(c.codes, c.frameCount);
        EXPECT_EQ(result.tokenIds, c.ids) << c.name;
        EXPECT_EQ(result.tokenFrames, c.frames) << c.name;
        EXPECT_EQ(result.eouDetected, c.eou) << c.name;
        // The state advances once per emission, never on blank or end of utterance.
        EXPECT_EQ(hValue(*f.decoder), float(c.ids.size())) << c.name;
        EXPECT_EQ(f.decoder->state().lastToken, c.ids.empty() ? RnntDecoder::blankId : c.ids.back()) << c.name;
    }
}

TEST(RnntDecoderTest, StartsFromTheFirstFrameAndDecodesAllWhenAsked) {
    DecoderFixture f;
    const auto array = f.frames({0, 1, 2, 3});
    EXPECT_EQ(f.decoder->decode(*array, 2, 3, false).tokenIds, std::vector<int>{12});
    f.decoder->reset();
    EXPECT_EQ(f.decoder->decode(*array, 1, 1, true).tokenIds, (std::vector<int>{11, 12, 13}));
}

TEST(RnntDecoderTest, ANeverBlankJointEmitsTwoSymbolsPerFrame) {
    TinyEouOptions options;
    options.neverBlank = true;
    DecoderFixture f(options);
    const auto result = f.decode({0, 1});
    EXPECT_EQ(result.tokenIds, (std::vector<int>{10, 10, 11, 11}));
    EXPECT_EQ(result.tokenFrames, (std::vector<int>{0, 0, 1, 1}));
}

TEST(RnntDecoderTest, KeepsItsStateAcrossCallsUntilReset) {
    DecoderFixture f;
    EXPECT_EQ(f.decode({0}).tokenIds, std::vector<int>{10});
    // The same code again continues the word: nothing new.
    EXPECT_TRUE(f.decode({0}).tokenIds.empty());
    f.decoder->reset();
    EXPECT_EQ(f.decoder->state().lastToken, RnntDecoder::blankId);
    EXPECT_EQ(hValue(*f.decoder), 0.0f);
    EXPECT_EQ(f.decode({0}).tokenIds, std::vector<int>{10});
}

TEST(RnntDecoderTest, UsesTheLastStepOfAWiderDecoderOutput) {
    TinyEouOptions options;
    options.decoderTwoSteps = true;
    DecoderFixture f(options);
    EXPECT_EQ(f.decode({0, 0, 1, 1, kSilence, 2}).tokenIds, (std::vector<int>{10, 11, 12}));
}

TEST(RnntDecoderTest, WidensHalfPrecisionEncoderOutputAndRefusesOtherTypes) {
    DecoderFixture f;
    EXPECT_EQ(f.decoder->decode(*f.frames({0, 1}, MLMultiArrayDataType::float16), 0, 10, false).tokenIds,
              (std::vector<int>{10, 11}));
    try {
        f.decoder->decode(*f.frames({2}, MLMultiArrayDataType::int32), 0, 10, false);
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
        EXPECT_EQ(e.payload(), "Unsupported encoder output type");
    }
}

TEST(RnntDecoderTest, AFailureKeepsTheLastSuccessfulEmissionAndCanBeUndone) {
    // Joint calls: frame 0 gives 10 (1) then blank (2); frame 1 fails (3).
    DecoderFixture f({}, {3});
    const auto before = f.decoder->state();
    EXPECT_THROW(f.decode({0, 1}), std::runtime_error);
    EXPECT_EQ(f.decoder->state().lastToken, 10);
    EXPECT_EQ(hValue(*f.decoder), 1.0f);
    f.decoder->restore(before);
    EXPECT_EQ(f.decode({0, 1}).tokenIds, (std::vector<int>{10, 11}));
}

TEST(RnntDecoderTest, MissingOutputsAreNamed) {
    class Empty final : public StreamingModel {
    public:
        std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(const quill::ml::MLFeatureProvider&) const override {
            return std::make_shared<quill::ml::MLDictionaryFeatureProvider>();
        }
    };
    quill::testing::TempDir dir("wt-streaming-rnnt-");
    writeTinyEouFamily(dir.path(), {});
    auto real = StreamingModel::wrap(MLModel::load(dir / "decoder.mlmodelc"));
    auto realJoint = StreamingModel::wrap(MLModel::load(dir / "joint_decision.mlmodelc"));
    auto empty = std::make_shared<Empty>();
    DecoderFixture shapes;
    const auto array = shapes.frames({0});
    struct Case {
        StreamingModelPtr decoder, joint, fused;
        std::string missing;
    };
    const Case cases[] = {{empty, realJoint, nullptr, "decoder"}, {real, empty, nullptr, "token_id"}, {real, realJoint, empty, "token_id"}};
    for (const auto& c : cases) {
        RnntDecoder decoder(c.decoder, c.joint, c.fused);
        try {
            decoder.decode(*array, 0, 1, false);
            FAIL() << "expected an error";
        } catch (const RnntDecoderError& e) {
            EXPECT_EQ(e.outputName(), c.missing);
            EXPECT_EQ(std::string(e.what()), "RNNT decoder missing expected output: " + c.missing);
        }
    }
}
