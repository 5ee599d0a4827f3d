#include <gtest/gtest.h>
#include <cstdlib>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Support/AudioFixtures.hpp"

using namespace brooksound;

namespace {
AsrManager managerWithVocabulary(Vocabulary v) {
    AsrModels models;
    models.vocabulary = std::move(v);
    models.version = AsrModelVersion::v2;
    return AsrManager(ASRConfig::defaultConfig(), models);
}
struct EnvGuard {
    explicit EnvGuard(const char* value) {
        if (value) {
            setenv("TDT_EMISSION_DELAY_FRAMES", value, 1);
        } else {
            unsetenv("TDT_EMISSION_DELAY_FRAMES");
        }
    }
    ~EnvGuard() { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }
};
} // namespace

TEST(TokenTimingsTest, FramesDurationsAndDelay) {
    auto m = managerWithVocabulary({{5, "\u2581hello"}, {9, "x"}});
    EnvGuard env(nullptr);
    auto t = m.createTokenTimings({5, 9}, {10, 12}, {0.9f, 0.8f}, {});
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(t[0].startTime, 0.72, 1e-9);
    EXPECT_NEAR(t[0].endTime, 0.88, 1e-9);
    EXPECT_NEAR(t[1].startTime, 0.88, 1e-9);
    EXPECT_NEAR(t[1].endTime, 0.96, 1e-9);
    EXPECT_EQ(t[0].token, " hello");

    auto withDurations = m.createTokenTimings({5, 9}, {10, 12}, {0.9f, 0.8f}, {3, 0});
    EXPECT_NEAR(withDurations[0].endTime, 0.96, 1e-9);
    EXPECT_NEAR(withDurations[1].endTime, 0.96, 1e-9);

    auto sorted = m.createTokenTimings({5, 77}, {7, 3}, {0.9f, 0.8f}, {});
    EXPECT_EQ(sorted[0].token, "token_77");
    EXPECT_NEAR(sorted[0].endTime, 0.48, 1e-9);
    EXPECT_TRUE(m.createTokenTimings({1, 2, 3}, {1, 2}, {1, 1, 1}, {}).empty());
}

TEST(TokenTimingsTest, EmissionDelayFromEnvironment) {
    auto m = managerWithVocabulary({{5, "a"}});
    struct Case { const char* value; double start; };
    for (auto c : {Case{"0", 0.80}, Case{"-2", 0.96}, Case{"abc", 0.72}, Case{"", 0.72}, Case{" 3", 0.72}, Case{"+2", 0.64}}) {
        EnvGuard env(c.value);
        EXPECT_NEAR(m.createTokenTimings({5}, {10}, {1}, {})[0].startTime, c.start, 1e-9) << c.value;
    }
}

TEST(ConfidenceTest, AverageAndFallbacks) {
    auto m = managerWithVocabulary({});
    EXPECT_FLOAT_EQ(m.averageTokenConfidence(2, false, {0.05f, 0.05f}), 0.1f);
    EXPECT_FLOAT_EQ(m.averageTokenConfidence(2, false, {1.2f, 1.0f}), 1.0f);
    EXPECT_FLOAT_EQ(m.averageTokenConfidence(2, true, {0.9f, 0.9f}), 0.1f);
    audiotest::LogCapture logs;
    EXPECT_FLOAT_EQ(m.averageTokenConfidence(2, false, {}), 0.5f);
    EXPECT_EQ(logs.messages("ASR", quill::LogType::error),
              std::vector<std::string>{"Expected token confidences but got none - this should not happen"});
}

TEST(SpeechGateTest, LengthAndLevel) {
    EXPECT_FALSE(AsrManager::hasSpeechEnergy(std::vector<float>(31999, 0.5f), 31999));
    EXPECT_TRUE(AsrManager::hasSpeechEnergy(std::vector<float>(32000, 0.0031f), 32000));
    EXPECT_FALSE(AsrManager::hasSpeechEnergy(std::vector<float>(32000, 0.0029f), 32000));
    EXPECT_TRUE(AsrManager::hasSpeechEnergy(std::vector<float>(32000, 0.0031f), 50000));
}

TEST(TextTest, TokensToTextAndPadding) {
    auto m = managerWithVocabulary({{1, "\u2581Hello"}, {2, "\u2581world"}, {3, "."}});
    EXPECT_EQ(m.tokensToText({}), "");
    EXPECT_EQ(m.tokensToText({1, 2, 3, 99}), "Hello world.");
    EXPECT_EQ(AsrManager::padToEncoderFrames(std::vector<float>(1000), true).second, 1280);
    EXPECT_EQ(AsrManager::padToEncoderFrames(std::vector<float>(1280), true).second, 1280);
    EXPECT_EQ(AsrManager::padToEncoderFrames(std::vector<float>(239500), true).second, 239500);
    EXPECT_EQ(AsrManager::padToEncoderFrames(std::vector<float>(1000), false).second, 1000);
}
