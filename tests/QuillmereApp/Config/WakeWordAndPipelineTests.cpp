#include <unordered_set>

#include <gtest/gtest.h>

#include "QuillmereApp/Pipeline/PipelineProfile.hpp"
#include "QuillmereApp/Services/Audio/WakeWordConfig.hpp"

using namespace quillmere;
using nlohmann::json;

TEST(WakeWordConfig, DecodingTable) {
    EXPECT_EQ(WakeWordConfig::decode(json::object()), WakeWordConfig::defaultConfig());
    EXPECT_EQ(WakeWordConfig::decode(json{{"sensitivity", "medium"}}).sensitivity, WakeWordSensitivity::balanced);
    EXPECT_EQ(WakeWordConfig::decode(json{{"sensitivity", 2}}).sensitivity, WakeWordSensitivity::balanced);
    EXPECT_EQ(WakeWordConfig::decode(json{{"sensitivity", "low"}}).sensitivity, WakeWordSensitivity::low);
    const std::pair<double, double> seconds[] = {{2.26, 2.5}, {2.24, 2.0}, {0.25, 0.5}, {0.2, 0.0}, {-3, 0.0}, {12, 5.0}, {1.5, 1.5}};
    for (auto [stored, expected] : seconds)
        EXPECT_EQ(WakeWordConfig::decode(json{{"autoStopSilenceSeconds", stored}}).autoStopSilenceSeconds, expected) << stored;
    EXPECT_THROW(WakeWordConfig::decode(json{{"enabled", "yes"}}), JSONDecodingError);
    EXPECT_EQ(WakeWordConfig::decode(WakeWordConfig::defaultConfig().encode()), WakeWordConfig::defaultConfig());
    EXPECT_EQ(WakeWordConfig::defaultConfig().encode().size(), 6u);
}

TEST(WakeWordSensitivity, ThresholdsAndHops) {
    EXPECT_FLOAT_EQ(detectionThreshold(WakeWordSensitivity::low), 0.45f);
    EXPECT_FLOAT_EQ(detectionThreshold(WakeWordSensitivity::high), 0.30f);
    EXPECT_EQ(requiredConsecutiveHops(WakeWordSensitivity::low), 5);
    EXPECT_EQ(requiredConsecutiveHops(WakeWordSensitivity::balanced), 4);
    EXPECT_EQ(requiredConsecutiveHops(WakeWordSensitivity::high), 3);
}

TEST(CleanupSettings, DecodingDefaultsAndClamps) {
    auto defaults = CleanupSettings::decode(json::object());
    EXPECT_EQ(defaults, CleanupSettings::defaultSettings());
    EXPECT_FALSE(defaults.enabled);
    EXPECT_TRUE(defaults.softFail);
    EXPECT_EQ(CleanupSettings::defaultSystemPrompt().size(), 990u);

    const std::pair<double, double> temperatures[] = {{2.0, 1.3}, {0.0, 0.1}, {0.7, 0.7}};
    for (auto [stored, expected] : temperatures)
        EXPECT_DOUBLE_EQ(CleanupSettings::decode(json{{"temperature", stored}}).temperature, expected);
    CleanupSettings hot;
    hot.temperature = 1.5;
    EXPECT_EQ(hot.encode()["temperature"], 1.3);
    EXPECT_FALSE(hot.encode().contains("llmModelSelection"));
    EXPECT_EQ(CleanupSettings::decode(json{{"systemPrompt", ""}}).systemPrompt, "");
    EXPECT_THROW(CleanupSettings::decode(json{{"maxTokens", "many"}}), JSONDecodingError);
}

TEST(CleanupSettings, SelectionReadingNeverFails) {
    struct Case { json selection; std::optional<LLMModelKind> kind; };
    const Case cases[] = {
        {{{"kind", "cloudModel"}, {"identifier", "a"}}, LLMModelKind::remote},
        {{{"kind", "localModel"}, {"identifier", "a"}}, LLMModelKind::local},
        {{{"kind", "local"}, {"identifier", "a"}}, LLMModelKind::local},
        {{{"kind", "anything"}, {"identifier", "a"}}, LLMModelKind::remote},
        {{{"kind", "local"}}, std::nullopt},
        {json("local"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto settings = CleanupSettings::decode(json{{"llmModelSelection", c.selection}, {"enabled", true}});
        EXPECT_TRUE(settings.enabled) << c.selection.dump();
        EXPECT_EQ(settings.llmModelSelection ? std::optional(settings.llmModelSelection->kind) : std::nullopt, c.kind) << c.selection.dump();
    }
}

TEST(CleanupSettings, SelectedModels) {
    auto id = *quill::UUID::fromString("9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A");
    CleanupSettings settings;
    settings.remoteLLMModels = {RemoteLLMModel{id, "Service", "https://x.test", "m", std::nullopt}};
    settings.llmModelSelection = LLMModelSelection{LLMModelKind::remote, "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a"};
    ASSERT_TRUE(settings.selectedRemoteModel());
    EXPECT_EQ(settings.selectedRemoteModel()->name, "Service");
    EXPECT_TRUE(std::holds_alternative<RemoteLLMModel>(*settings.selectedModel()));

    settings.llmModelSelection = LLMModelSelection{LLMModelKind::remote, "not-a-uuid"};
    EXPECT_FALSE(settings.selectedRemoteModelID());
    EXPECT_FALSE(settings.selectedModel());

    settings.llmModelSelection = LLMModelSelection{LLMModelKind::local, ""};
    EXPECT_EQ(settings.selectedLocalModelID(), "");
    EXPECT_EQ(std::get<LocalLLMModel>(*settings.selectedModel()).modelID, "");

    CleanupSettings other = settings;
    other.remoteLLMModels.clear();
    EXPECT_NE(other, settings);
}

TEST(PipelineProfile, RulesAreStrictAndKeysAreWritten) {
    const char* ruleID = "01234567-89AB-4CDE-8F01-23456789ABCD";
    json profile{{"dictionaryRules", json::array({json{{"id", ruleID}, {"from", "teh"}, {"to", "the"}}})}};
    EXPECT_THROW(PipelineProfile::decode(profile), JSONDecodingError);
    profile["dictionaryRules"][0]["caseSensitive"] = false;
    auto decoded = PipelineProfile::decode(profile);
    ASSERT_EQ(decoded.dictionaryRules.size(), 1u);
    EXPECT_EQ(decoded.dictionaryRules[0].to, "the");
    EXPECT_EQ(decoded.cleanup, CleanupSettings::defaultSettings());
    EXPECT_THROW(PipelineProfile::decode(json{{"cleanup", "off"}}), JSONDecodingError);

    json encoded = decoded.encode();
    EXPECT_EQ(encoded.size(), 3u);
    EXPECT_EQ(encoded["dictionaryRules"][0]["id"], ruleID);
    EXPECT_EQ(PipelineProfile::decode(encoded), decoded);
}

TEST(RemoteLLMModel, InlineKeyIsReadButNeverWritten) {
    json stored{{"id", "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a"}, {"name", "S"}, {"baseURL", "u"}, {"modelID", "m"}, {"apiKey", "sk-1"}};
    auto model = RemoteLLMModel::decode(stored);
    EXPECT_EQ(model.apiKey, "sk-1");
    json encoded = model.encode();
    EXPECT_FALSE(encoded.contains("apiKey"));
    EXPECT_EQ(encoded["id"], "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A");
    stored.erase("modelID");
    EXPECT_THROW(RemoteLLMModel::decode(stored), JSONDecodingError);
}

TEST(LLMModel, EqualityAndHashingTellTheCasesApart) {
    auto id = *quill::UUID::fromString("9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A");
    LLMModel local = LocalLLMModel{"m"};
    LLMModel remote = RemoteLLMModel{id, "m", "u", "m", std::nullopt};
    EXPECT_EQ(local, LLMModel{LocalLLMModel{"m"}});
    EXPECT_NE(local, remote);
    std::unordered_set<LLMModel> set{local, remote, LLMModel{LocalLLMModel{"m"}}};
    EXPECT_EQ(set.size(), 2u);
}
