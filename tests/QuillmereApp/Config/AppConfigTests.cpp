#include <gtest/gtest.h>

#include "QuillmereApp/Config/AppConfig.hpp"

using namespace quillmere;
using nlohmann::json;

namespace {
json profileJSON(const char* id, const char* name) { return json{{"id", id}, {"name", name}}; }
json transcriptionModelJSON(const char* id, const char* name) {
    return json{{"id", id}, {"name", name}, {"provider", "openRouter"}, {"baseURL", "u"}, {"modelID", "m"}, {"credentialID", "c"}};
}
} // namespace

TEST(AppConfig, EmptyObjectDecodesToDefaultsWithVersionOne) {
    auto config = AppConfig::decode(json::object());
    EXPECT_EQ(config.schemaVersion, 1);
    config.schemaVersion = AppConfig::currentSchemaVersion;
    EXPECT_EQ(config, AppConfig::defaultConfig());
    EXPECT_EQ(config.activeProfileID, Profile::defaultProfile().id);
}

TEST(AppConfig, DefaultRoundTripAndEncodingWritesEveryKey) {
    json encoded = AppConfig::defaultConfig().encode();
    EXPECT_EQ(encoded.size(), 16u);
    EXPECT_EQ(AppConfig::decode(encoded), AppConfig::defaultConfig());
    AppConfig old = AppConfig::defaultConfig();
    old.schemaVersion = 5;
    EXPECT_EQ(old.encode()["schemaVersion"], 18);
}

TEST(AppConfig, IdleMinutesAreNormalised) {
    const std::pair<int, int> cases[] = {{7, 5}, {8, 10}, {2, 0}, {1, 0}, {3, 5}, {57, 55}, {58, 60}, {61, 60}, {-5, 0}, {0, 0}, {30, 30}, {1000, 60}};
    for (auto [stored, expected] : cases) {
        EXPECT_EQ(normalizedModelIdleReleaseMinutes(stored), expected) << stored;
        EXPECT_EQ(AppConfig::decode(json{{"modelIdleReleaseIntervalMinutes", stored}}).modelIdleReleaseIntervalMinutes, expected) << stored;
    }
}

TEST(AppConfig, HoldToLockSecondsAreClamped) {
    const std::pair<int, int> cases[] = {{99, 15}, {-3, 0}, {0, 0}, {15, 15}, {7, 7}};
    for (auto [stored, expected] : cases)
        EXPECT_EQ(AppConfig::decode(json{{"hotkeyHoldTriggerDurationSeconds", stored}}).hotkeyHoldTriggerDurationSeconds, expected) << stored;
}

TEST(AppConfig, TolerantAndStrictKeys) {
    EXPECT_EQ(AppConfig::decode(json{{"schemaVersion", "18"}}).schemaVersion, 1);
    EXPECT_EQ(AppConfig::decode(json{{"wakeWord", "on"}, {"launchAtLoginEnabled", true}}).wakeWord, WakeWordConfig::defaultConfig());
    EXPECT_TRUE(AppConfig::decode(json{{"wakeWord", "on"}, {"launchAtLoginEnabled", true}}).launchAtLoginEnabled);
    const json failing[] = {
        {{"onboardingCompleted", "yes"}},
        {{"activeProfileID", 4}},
        {{"activeProfileID", "not-a-uuid"}},
        {{"remoteTranscriptionModels", json::array({json{{"id", "0B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E"}}})}},
        {{"profiles", json::array({json{{"id", "11111111-2222-4333-8444-555555555555"}}})}},
        {{"sound", {{"systemAudioReductionPercent", "loud"}}}},
        {{"pushToTalkHotkey", {{"display", "x"}}}},
    };
    for (const auto& stored : failing) EXPECT_THROW(AppConfig::decode(stored), JSONDecodingError) << stored.dump();
}

TEST(AppConfig, ProfilesAndActiveProfileFallback) {
    auto empty = AppConfig::decode(json{{"profiles", json::array()}});
    ASSERT_EQ(empty.profiles.size(), 1u);
    EXPECT_EQ(empty.profiles[0], Profile::defaultProfile());
    EXPECT_EQ(empty.activeProfileID, Profile::defaultProfile().id);

    json profiles = json::array({profileJSON("11111111-1111-4111-8111-111111111111", "One"),
                                 profileJSON("22222222-2222-4222-8222-222222222222", "Two"),
                                 profileJSON("33333333-3333-4333-8333-333333333333", "Three")});
    struct Case { json active; const char* expected; };
    const Case cases[] = {
        {json("33333333-3333-4333-8333-333333333333"), "33333333-3333-4333-8333-333333333333"},
        {json("33333333-3333-4333-8333-33333333333a"), "11111111-1111-4111-8111-111111111111"},
        {json(nullptr), "11111111-1111-4111-8111-111111111111"},
    };
    for (const auto& c : cases) {
        auto config = AppConfig::decode(json{{"profiles", profiles}, {"activeProfileID", c.active}});
        EXPECT_EQ(config.activeProfileID.uuidString(), c.expected) << c.active.dump();
    }
}

TEST(AppConfig, DuplicateRemoteModelsKeepTheFirst) {
    json models = json::array({transcriptionModelJSON("0B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E", "first"),
                               transcriptionModelJSON("0b3c5a2e-8f1d-4c6b-9a7e-2d4f6a8b0c1e", "second"),
                               transcriptionModelJSON("1B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E", "third")});
    json llm = json::array({json{{"id", "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A"}, {"name", "a"}, {"baseURL", "u"}, {"modelID", "m"}},
                            json{{"id", "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A"}, {"name", "b"}, {"baseURL", "u"}, {"modelID", "m"}}});
    auto config = AppConfig::decode(json{{"remoteTranscriptionModels", models}, {"remoteLLMModels", llm}});
    ASSERT_EQ(config.remoteTranscriptionModels.size(), 2u);
    EXPECT_EQ(config.remoteTranscriptionModels[0].name, "first");
    EXPECT_EQ(config.remoteTranscriptionModels[1].name, "third");
    ASSERT_EQ(config.remoteLLMModels.size(), 1u);
    EXPECT_EQ(config.remoteLLMModels[0].name, "a");
}

TEST(AppConfig, ProfileRulesAndBundleDeduplicationApply) {
    json profiles = json::array({json{{"name", "A"}, {"appBundleIDs", {"org.x", " org.y "}}, {"smartPunctuationEnabled", false}},
                                 json{{"name", "B"}, {"appBundleIDs", {"org.y", "org.z"}}, {"taskMode", "fileTranscription"}}});
    auto config = AppConfig::decode(json{{"profiles", profiles}});
    EXPECT_EQ(config.profiles[0].appBundleIDs, (std::set<std::string>{"org.x", "org.y"}));
    EXPECT_EQ(config.profiles[1].appBundleIDs, (std::set<std::string>{"org.z"}));
    EXPECT_TRUE(config.profiles[0].smartPunctuationEnabled);
    EXPECT_EQ(config.profiles[1].recordingFinalizationMode, RecordingFinalizationMode::finalOnly);
    EXPECT_EQ(config.activeProfileID, config.profiles[0].id);
}
