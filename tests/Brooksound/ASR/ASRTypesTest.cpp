#include <gtest/gtest.h>
#include <cmath>
#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/ASR/TdtTypes.hpp"

using namespace brooksound;

TEST(ASRConfigTest, DefaultsAndClamps) {
    auto d = ASRConfig::defaultConfig();
    EXPECT_EQ(d.sampleRate, 16000);
    EXPECT_EQ(d.tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(d.encoderHiddenSize, 1024);
    EXPECT_EQ(d.parallelChunkConcurrency, 4);
    EXPECT_TRUE(d.streamingEnabled);
    EXPECT_EQ(d.streamingThreshold, 480000);
    EXPECT_FALSE(d.melChunkContextOverride.has_value());
    EXPECT_FALSE(d.dualDecodeArbitration);
    EXPECT_TRUE(d.seamGapRepair);
    EXPECT_EQ(d.seamGapRepairMinGapSeconds, 1.5);
    EXPECT_TRUE(d.melChunkContextEnabled());
    EXPECT_EQ(TdtConfig::defaultConfig().durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(TdtConfig::defaultConfig().blankId, 8192);

    struct Case { int64_t concurrency; double gap; int64_t wantConcurrency; double wantGap; };
    for (auto c : {Case{0, 0.2, 1, 0.5}, Case{-3, 2.0, 1, 2.0}, Case{3, NAN, 3, 0.5}}) {
        ASRConfig cfg(16000, TdtConfig::defaultConfig(), 1024, c.concurrency, true, 480000, std::nullopt, false, true, c.gap);
        EXPECT_EQ(cfg.parallelChunkConcurrency, c.wantConcurrency);
        EXPECT_EQ(cfg.seamGapRepairMinGapSeconds, c.wantGap);
    }
}

TEST(ASRResultTest, EncodesOnlyPresentKeysAndRequiresTheFour) {
    ASRResult r{"hi", 0.9f, 10.0, 0.5};
    nlohmann::json j = r;
    EXPECT_EQ(j.size(), 4u);
    EXPECT_EQ(r.rtfx(), 20.0f);
    auto back = j.get<ASRResult>();
    EXPECT_EQ(back.text, "hi");
    EXPECT_FALSE(back.tokenTimings || back.performanceMetrics || back.ctcDetectedTerms || back.ctcAppliedTerms);
    j.erase("duration");
    EXPECT_ANY_THROW(j.get<ASRResult>());

    r.tokenTimings = std::vector<TokenTiming>{{"\u2581a", 5, 0.1, 0.2, 0.7f}};
    nlohmann::json withTimings = r;
    EXPECT_EQ(withTimings.get<ASRResult>().tokenTimings->at(0), r.tokenTimings->at(0));
    withTimings["ctcAppliedTerms"] = nullptr;
    EXPECT_FALSE(withTimings.get<ASRResult>().ctcAppliedTerms.has_value());

    ASRResult zero{"x", 1, 1, 0};
    EXPECT_TRUE(std::isinf(zero.rtfx()));
    auto replaced = r.replacingText("new", std::vector<std::string>{"d"}, std::nullopt);
    EXPECT_EQ(replaced.text, "new");
    EXPECT_EQ(replaced.tokenTimings->size(), 1u);
    EXPECT_EQ(replaced.ctcDetectedTerms->at(0), "d");
}

TEST(ASRErrorTest, Messages) {
    EXPECT_STREQ(ASRError::processingFailed("x").what(), "ASR processing failed: x");
    EXPECT_STREQ(ASRError::fileAccessFailed("/tmp/a.wav", "gone").what(), "Failed to access audio file at /tmp/a.wav: gone");
    EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::invalidAudioData().what(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_STREQ(ASRError::modelLoadFailed().what(), "Failed to load Parakeet CoreML models.");
    EXPECT_STREQ(ASRError::unsupportedPlatform("plain").what(), "plain");
}

TEST(WordTimingTest, GroupsPiecesIntoWords) {
    std::vector<TokenTiming> tokens{{"\u2581he", 1, 0.0, 0.1, 1},
                                    {"llo", 2, 0.1, 0.2, 1},
                                    {"<blank>", 3, 0.2, 0.3, 1},
                                    {"\u2581world", 4, 0.3, 0.5, 1}};
    EXPECT_EQ(WordTiming::fromTokenTimings(tokens),
              (std::vector<WordTiming>{{"hello", 0.0, 0.2}, {"world", 0.3, 0.5}}));
    EXPECT_TRUE(WordTiming::fromTokenTimings({}).empty());
    EXPECT_EQ(WordTiming::fromTokenTimings({{"lo", 1, 0.5, 0.6, 1}}), (std::vector<WordTiming>{{"lo", 0.5, 0.6}}));
    // A lone mark leaves the word empty; the next piece opens it with its own start.
    EXPECT_EQ(WordTiming::fromTokenTimings({{"\u2581", 1, 0.0, 0.1, 1}, {"go", 2, 0.1, 0.2, 1}}),
              (std::vector<WordTiming>{{"go", 0.1, 0.2}}));
}

TEST(TdtStateTest, FreshStateAndDeepCopy) {
    TdtDecoderState s(2);
    EXPECT_EQ(s.hiddenState->shape(), (std::vector<int64_t>{2, 1, 640}));
    for (float v : s.cellState->toFloats()) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(s.lastToken || s.predictorOutput || s.timeJump);
    s.lastToken = 7;
    s.timeJump = 3;
    s.predictorOutput = quill::ml::MLMultiArray::make({1, 640, 1}, quill::ml::MLMultiArrayDataType::float32);
    s.hiddenState->setValue(5, 1.5);
    auto c = TdtDecoderState::copying(s);
    EXPECT_NE(c.hiddenState.get(), s.hiddenState.get());
    EXPECT_EQ(c.hiddenState->value(5), 1.5);
    c.hiddenState->setValue(5, 2.0);
    EXPECT_EQ(s.hiddenState->value(5), 1.5);
    EXPECT_EQ(c.lastToken, 7);
    EXPECT_EQ(c.timeJump, 3);
    EXPECT_FALSE(c.predictorOutput);

    quill::ml::MLDictionaryFeatureProvider onlyH{{"h_out", quill::ml::MLMultiArray::make({2, 1, 640}, quill::ml::MLMultiArrayDataType::float32)}};
    auto oldCell = s.cellState;
    s.update(onlyH);
    EXPECT_EQ(s.cellState, oldCell);
    EXPECT_EQ(s.hiddenState, onlyH.multiArray("h_out"));
}

TEST(LengthPolicyTest, Descriptions) {
    EXPECT_EQ(AsrManager::lengthPolicyDescription(LengthPolicy{}), "actual");
    EXPECT_EQ(AsrManager::lengthPolicyDescription(LengthPolicy{6}), "preprocessorFull+trimmedTail");
    std::vector<std::string> names;
    for (auto p : recoveryPolicies()) names.push_back(AsrManager::lengthPolicyDescription(p));
    EXPECT_EQ(names, (std::vector<std::string>{"encoderFull", "preprocessorFull", "trimmedTail", "encoderFull+trimmedTail",
                                               "preprocessorFull+trimmedTail"}));
}

TEST(AsrModelsTest, FileSetsAndPresence) {
    EXPECT_EQ(AsrModels::modelFileNames(AsrModelVersion::v3, ParakeetEncoderPrecision::int4).encoder, "EncoderInt4.mlmodelc");
    EXPECT_EQ(AsrModels::modelFileNames(AsrModelVersion::ultra, ParakeetEncoderPrecision::int4).encoder, "Encoder.mlmodelc");
    EXPECT_EQ(AsrModels::modelFileNames(AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8).joint, "Jointerv2.mlmodelc");
    EXPECT_EQ(AsrModels::requiredModelNames(AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8),
              (std::set<std::string>{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    EXPECT_EQ(versionBlankId(AsrModelVersion::tdtJa), 3072);
    EXPECT_TRUE(versionIsV3Family(AsrModelVersion::quaver2));
    EXPECT_FALSE(versionIsV3Family(AsrModelVersion::v2));
    EXPECT_EQ(AsrModelsError::modelNotFound("a", "/x/a").what(), std::string("ASR model 'a' not found at: /x/a"));
}
