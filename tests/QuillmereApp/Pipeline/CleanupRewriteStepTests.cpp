#include <gtest/gtest.h>

#include "PipelineTestSupport.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Pipeline/CleanupRewritePipelineStep.hpp"

namespace quillmere {
namespace {

using testing::profileWithLocalCleanup;
using testing::profileWithRemoteCleanup;
using testing::remoteModel;

class CleanupRewriteStepTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::RecordingRemoteClient> remote_ = std::make_shared<testing::RecordingRemoteClient>();
    std::shared_ptr<testing::FakeLocalCleanupService> local_ = std::make_shared<testing::FakeLocalCleanupService>();
    CleanupRewritePipelineStep step_{remote_, local_};
};

TEST_F(CleanupRewriteStepTest, SkipTable) {
    const auto complete = remoteModel("https://llm.example", "sk-key");
    struct Row {
        const char* name;
        PipelineProfile profile;
        std::optional<PipelineStepSkipReason> expected;
    };
    std::vector<Row> rows;
    {
        auto profile = profileWithRemoteCleanup(complete);
        profile.cleanup.enabled = false;
        rows.push_back({"disabled", profile, PipelineStepSkipReason::disabled});
        profile.cleanup.softFail = false;
        rows.push_back({"disabled, hard fail", profile, PipelineStepSkipReason::disabled});
    }
    {
        auto profile = profileWithRemoteCleanup(complete);
        profile.cleanup.llmModelSelection.reset();
        rows.push_back({"no selection, soft fail", profile, PipelineStepSkipReason::notApplicable});
        profile.cleanup.softFail = false;
        rows.push_back({"no selection, hard fail", profile, std::nullopt});
    }
    {
        auto profile = profileWithRemoteCleanup(complete);
        profile.cleanup.remoteLLMModels.clear();
        rows.push_back({"deleted remote model", profile, PipelineStepSkipReason::notApplicable});
        profile.cleanup.llmModelSelection->identifier = "not-a-uuid";
        rows.push_back({"identifier not a UUID", profile, PipelineStepSkipReason::notApplicable});
    }
    rows.push_back({"key of spaces", profileWithRemoteCleanup(remoteModel("https://llm.example", "   ")),
                    PipelineStepSkipReason::missingCredential});
    rows.push_back({"no key", profileWithRemoteCleanup(remoteModel("https://llm.example", std::nullopt)),
                    PipelineStepSkipReason::missingCredential});
    rows.push_back({"empty base URL and empty key", profileWithRemoteCleanup(remoteModel("", "")),
                    PipelineStepSkipReason::notApplicable});
    rows.push_back({"blank model id", profileWithRemoteCleanup(remoteModel("https://llm.example", "sk", " \n")),
                    PipelineStepSkipReason::notApplicable});
    rows.push_back({"no key, hard fail", profileWithRemoteCleanup(remoteModel("https://llm.example", std::nullopt), false),
                    std::nullopt});
    rows.push_back({"complete remote model", profileWithRemoteCleanup(complete), std::nullopt});
    rows.push_back({"local id of white space", profileWithLocalCleanup(" \t\n"), PipelineStepSkipReason::notApplicable});
    rows.push_back({"local id of white space, hard fail", profileWithLocalCleanup(" ", false), std::nullopt});
    rows.push_back({"local model", profileWithLocalCleanup("qwen-small"), std::nullopt});
    for (const auto& row : rows) EXPECT_EQ(step_.skipReason(row.profile), row.expected) << row.name;
}

TEST_F(CleanupRewriteStepTest, FailurePolicyFollowsSoftFail) {
    EXPECT_EQ(step_.failurePolicy(profileWithLocalCleanup("m", true)), PipelineFailurePolicy::continuePipeline);
    EXPECT_EQ(step_.failurePolicy(profileWithLocalCleanup("m", false)), PipelineFailurePolicy::stopPipeline);
    EXPECT_EQ(step_.id(), PipelineStepID::openAIRewrite);
    EXPECT_EQ(step_.priority(), 300);
}

TEST_F(CleanupRewriteStepTest, LocalCallGetsTheSettingsButNoTimeLimit) {
    local_->answer = [](const std::string& text) { return "local:" + text; };
    auto profile = profileWithLocalCleanup(" qwen-small ");
    profile.cleanup.systemPrompt = "Fix it.";
    profile.cleanup.maxTokens = 77;
    profile.cleanup.temperature = 0.7;
    profile.cleanup.timeoutSeconds = 3;

    EXPECT_EQ(testing::await([&] { return step_.apply("raw text", profile, PipelineContext{}); }), "local:raw text");
    const auto calls = local_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "raw text");
    EXPECT_EQ(calls[0].modelID, " qwen-small "); // as stored
    EXPECT_EQ(calls[0].systemPrompt, "Fix it.");
    EXPECT_EQ(calls[0].maxTokens, 77);
    EXPECT_DOUBLE_EQ(calls[0].temperature, 0.7);
    EXPECT_TRUE(remote_->configs().empty());
}

TEST_F(CleanupRewriteStepTest, RemoteCallGetsTheServiceAndTheTimeLimit) {
    auto model = remoteModel(" https://llm.example/ ", " sk-key ", " gpt-x ");
    auto profile = profileWithRemoteCleanup(model, false);
    profile.cleanup.systemPrompt = "Prompt";
    profile.cleanup.temperature = 0.4;
    profile.cleanup.maxTokens = 99;

    EXPECT_EQ(testing::await([&] { return step_.apply("raw", profile, PipelineContext{}); }), "raw");
    const auto configs = remote_->configs();
    ASSERT_EQ(configs.size(), 1u);
    const OpenAIConfig& config = configs[0];
    EXPECT_TRUE(config.enabled);
    EXPECT_FALSE(config.softFail);
    EXPECT_EQ(config.baseURL, " https://llm.example/ ");
    EXPECT_EQ(config.model, " gpt-x ");
    EXPECT_EQ(config.apiKey, " sk-key ");
    EXPECT_EQ(config.systemPrompt, "Prompt");
    EXPECT_DOUBLE_EQ(config.temperature, 0.4);
    EXPECT_EQ(config.maxTokens, 99);
    EXPECT_DOUBLE_EQ(config.timeoutSeconds, 20.0);
    EXPECT_TRUE(local_->calls().empty());
}

TEST_F(CleanupRewriteStepTest, WithoutAModelTheTextComesBackUnchanged) {
    auto profile = profileWithRemoteCleanup(remoteModel("https://llm.example", "sk"), false);
    profile.cleanup.remoteLLMModels.clear();
    EXPECT_EQ(testing::await([&] { return step_.apply("as is", profile, PipelineContext{}); }), "as is");
    EXPECT_TRUE(remote_->configs().empty());
    EXPECT_TRUE(local_->calls().empty());
}

TEST_F(CleanupRewriteStepTest, ErrorsOfTheModelPassOnUnchanged) {
    local_->answer = [](const std::string&) -> std::string { throw AppError::transcriptionFailed("model failed"); };
    const auto error = testing::errorOf(
        [&] { testing::await([&] { return step_.apply("x", profileWithLocalCleanup("m"), PipelineContext{}); }); });
    EXPECT_EQ(testing::messageOf(error), "Transcription failed: model failed");
}

} // namespace
} // namespace quillmere
