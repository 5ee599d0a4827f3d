#include <algorithm>

#include <gtest/gtest.h>

#include "PipelineTestSupport.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Pipeline/PipelineRunner.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMKeyStore.hpp"
#include "QuillmereApp/Transcription/HallucinationCleanup.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "Support/LoopbackHttpServer.hpp"
#include "Support/SecretServiceTest.hpp"

namespace quillmere {
namespace {

using testing::chatAnswer;
using nlohmann::json;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;
using testing::dictionaryRule;
using testing::findReplaceRule;
using testing::profileWithLocalCleanup;
using testing::profileWithRemoteCleanup;
using testing::remoteModel;

class PipelineRunnerTest : public ::testing::Test {
protected:
    ProcessedTextResult run(const std::string& text, const PipelineProfile& profile) {
        return testing::await([&] { return runner_.run(text, profile, PipelineContext{}); });
    }
    std::string failureOf(const std::string& text, const PipelineProfile& profile) {
        return testing::messageOf(testing::errorOf([&] { run(text, profile); }));
    }

    std::shared_ptr<testing::FakeLocalCleanupService> local_ = std::make_shared<testing::FakeLocalCleanupService>();
    std::vector<std::optional<std::string>> cleanupLanguages_;
    // Marks its output, so the tests see that the steps start from the cleaned text.
    HallucinationCleaner cleaner_ = [this](std::string_view text, const std::optional<std::string>& language) {
        cleanupLanguages_.push_back(language);
        return "cleaned " + std::string(text);
    };
    PipelineRunner runner_{local_, cleaner_};
    LoopbackHttpServer server_{[](const LoopbackRequest&) { return LoopbackResponse::text(500, "down"); }};
};

TEST_F(PipelineRunnerTest, StepsAreOrderedByPriority) {
    std::vector<PipelineStepID> ids;
    for (const auto& step : runner_.steps()) ids.push_back(step->id());
    EXPECT_EQ(ids, (std::vector{PipelineStepID::dictionary, PipelineStepID::findReplace, PipelineStepID::openAIRewrite}));
}

TEST_F(PipelineRunnerTest, EverythingSkipped) {
    const auto result = run("raw", PipelineProfile{});
    EXPECT_EQ(result.text, "cleaned raw");
    EXPECT_EQ(result.skippedSteps, (std::vector<PipelineStepSkip>{
                                       {PipelineStepID::dictionary, PipelineStepSkipReason::noRules},
                                       {PipelineStepID::findReplace, PipelineStepSkipReason::noRules},
                                       {PipelineStepID::openAIRewrite, PipelineStepSkipReason::disabled},
                                   }));
    EXPECT_TRUE(result.stepDurations.empty());
    EXPECT_TRUE(result.appliedSteps.empty());
    EXPECT_TRUE(result.failedSteps.empty());
    EXPECT_EQ(cleanupLanguages_, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(PipelineRunnerTest, RulesThatMatchNothingRunButDoNotApply) {
    PipelineProfile profile;
    profile.dictionaryRules = {dictionaryRule("absent", "x")};
    profile.findReplaceRules = {findReplaceRule("raw", "RAW", false)};
    const auto result = run("raw", profile);
    EXPECT_EQ(result.text, "cleaned RAW");
    EXPECT_TRUE(result.stepDurations.contains(PipelineStepID::dictionary));
    EXPECT_TRUE(result.stepDurations.contains(PipelineStepID::findReplace));
    EXPECT_EQ(result.appliedSteps, std::vector{PipelineStepID::findReplace});
    EXPECT_EQ(result.skippedSteps.size(), 1u);
}

TEST_F(PipelineRunnerTest, AnInvalidPatternFailsTheRunWhateverSoftFailSays) {
    for (bool softFail : {true, false}) {
        auto profile = profileWithLocalCleanup("local-model", softFail);
        profile.dictionaryRules = {dictionaryRule("raw", "changed")};
        profile.findReplaceRules = {findReplaceRule("changed", "again", false), findReplaceRule("(", "x", true)};
        const auto error = testing::errorOf([&] { run("raw", profile); });
        EXPECT_NE(testing::messageOf(error).find("Invalid regular expression"), std::string::npos) << softFail;
    }
    EXPECT_TRUE(local_->calls().empty()); // the run ended at the failing step
}

TEST_F(PipelineRunnerTest, SoftFailingRemoteCleanupKeepsTheFindReplaceOutput) {
    auto profile = profileWithRemoteCleanup(remoteModel(server_.baseURL(), "sk-key"));
    profile.findReplaceRules = {findReplaceRule("raw", "replaced", false)};
    const auto result = run("raw", profile);
    EXPECT_EQ(result.text, "cleaned replaced");
    EXPECT_EQ(result.failedSteps, (std::vector<PipelineStepFailure>{
                                      {PipelineStepID::openAIRewrite,
                                       "Transcription failed: OpenAI-compatible endpoint returned an error"}}));
    EXPECT_TRUE(result.stepDurations.contains(PipelineStepID::openAIRewrite));
    EXPECT_EQ(result.appliedSteps, std::vector{PipelineStepID::findReplace});
    EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(PipelineRunnerTest, HardFailingRemoteCleanupFailsTheRun) {
    auto profile = profileWithRemoteCleanup(remoteModel(server_.baseURL(), "sk-key"), /*softFail=*/false);
    EXPECT_EQ(failureOf("raw", profile), "Transcription failed: OpenAI-compatible endpoint returned an error");

    // Without a key the step is not skipped when softFail is off: the client's own error fails the run.
    auto keyless = profileWithRemoteCleanup(remoteModel(server_.baseURL(), std::nullopt), false);
    EXPECT_EQ(failureOf("raw", keyless), "Transcription failed: Missing API key for OpenAI-compatible step");
}

TEST_F(PipelineRunnerTest, CleanupWithoutAModelOrWithTheSameAnswerIsTimedButNotApplied) {
    auto noModel = profileWithLocalCleanup("m", /*softFail=*/false);
    noModel.cleanup.llmModelSelection.reset();
    auto result = run("raw", noModel);
    EXPECT_TRUE(result.stepDurations.contains(PipelineStepID::openAIRewrite));
    EXPECT_TRUE(result.appliedSteps.empty());
    EXPECT_TRUE(result.failedSteps.empty());

    result = run("raw", profileWithLocalCleanup("m")); // the fake answers with its input
    EXPECT_EQ(result.text, "cleaned raw");
    EXPECT_TRUE(result.stepDurations.contains(PipelineStepID::openAIRewrite));
    EXPECT_TRUE(result.appliedSteps.empty());
    EXPECT_EQ(local_->calls().size(), 1u);
}

TEST(PipelineRunnerHallucinationTest, AHallucinationOnlyTranscriptRunsTheStepsOnAnEmptyText) {
    auto local = std::make_shared<testing::FakeLocalCleanupService>();
    local->answer = [](const std::string& text) { return "[" + text + "]"; };
    PipelineRunner runner(local, &HallucinationCleanup::clean);
    auto profile = profileWithLocalCleanup("m");
    profile.dictionaryRules = {dictionaryRule("x", "y")};
    const auto result = testing::await([&] {
        return runner.run("Hãy subscribe cho kênh nhé, video hấp dẫn.", profile, PipelineContext{});
    });
    EXPECT_EQ(result.text, "[]");
    ASSERT_EQ(local->calls().size(), 1u);
    EXPECT_EQ(local->calls()[0].text, "");
    EXPECT_TRUE(result.stepDurations.contains(PipelineStepID::dictionary));
}

TEST_F(PipelineRunnerTest, RunsInterleaveWhileOneAwaitsTheNetwork) {
    server_.setHandler([](const LoopbackRequest&) {
        auto response = LoopbackResponse::text(200, chatAnswer("from the network"), "application/json");
        response.stallAfterBytes = 0; // held until released
        return response;
    });
    auto slow = profileWithRemoteCleanup(remoteModel(server_.baseURL(), "sk-key"));
    slow.dictionaryRules = {dictionaryRule("first", "1st")};
    PipelineProfile quick;
    quick.findReplaceRules = {findReplaceRule("second", "2nd", false)};

    auto slowRun = quill::spawn([&] { return runner_.run("first", slow, PipelineContext{}); });
    ASSERT_TRUE(server_.waitForStall());
    // The runner takes another session's run while the first waits on the network.
    const auto quickResult = run("second", quick);
    server_.releaseStalls();
    const auto slowResult = slowRun.get();

    EXPECT_EQ(quickResult.text, "cleaned 2nd");
    EXPECT_EQ(quickResult.appliedSteps, std::vector{PipelineStepID::findReplace});
    EXPECT_EQ(quickResult.skippedSteps.size(), 2u);
    EXPECT_TRUE(quickResult.failedSteps.empty());

    EXPECT_EQ(slowResult.text, "from the network");
    EXPECT_EQ(slowResult.appliedSteps, (std::vector{PipelineStepID::dictionary, PipelineStepID::openAIRewrite}));
    EXPECT_EQ(slowResult.skippedSteps,
              (std::vector<PipelineStepSkip>{{PipelineStepID::findReplace, PipelineStepSkipReason::noRules}}));
    const auto sent = json::parse(server_.requests().at(0).body);
    EXPECT_EQ(sent["messages"][1]["content"], "cleaned 1st");
}

// The whole road through real parts: the key goes through the accessor into the Secret Service and
// back, the rules run, the real client talks to a loopback service.
class PipelineRunnerRealPartsTest : public quill::testing::SecretServiceTest {
protected:
    void TearDown() override {
        quill::UnifiedLog::setSinkForTesting({});
        quill::UnifiedLog::setMinimumEnabledType(previousLevel_);
        try {
            credentials_.removeAPIKey(model_.id.uuidString());
        } catch (...) {
        }
    }

    quill::LogType previousLevel_ = quill::UnifiedLog::minimumEnabledType();
    KeychainRemoteModelCredentialStore credentials_{std::string(kRemoteTranscriptionCredentialService) + ".test-" +
                                                    quill::UUID().uuidString()};
    RemoteLLMModel model_ = remoteModel("", std::nullopt, "gpt-clean");
};

TEST_F(PipelineRunnerRealPartsTest, RemoteCleanupWithAStoredKey) {
    const std::string key = "sk-real-parts-" + quill::UUID().uuidString();
    const std::string transcript = "meet me at 3 pm in teh lobby";
    LoopbackHttpServer server([](const LoopbackRequest&) {
        return LoopbackResponse::text(200, chatAnswer("Meet me at 3 PM in the lobby."), "application/json");
    });
    model_.baseURL = server.baseURL();

    std::mutex logMutex;
    std::vector<quill::LogRecord> records;
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    quill::UnifiedLog::setSinkForTesting([&](const quill::LogRecord& record) {
        std::lock_guard lock(logMutex);
        records.push_back(record);
    });

    RemoteLLMKeyStore keys(credentials_);
    testing::await([&] { return keys.setAPIKey(key, model_.id); });
    auto profile = profileWithRemoteCleanup(model_);
    profile.cleanup.remoteLLMModels = testing::await([&] { return keys.withAPIKeys({model_}); });
    profile.dictionaryRules = {dictionaryRule("teh", "the")};
    profile.findReplaceRules = {findReplaceRule(R"((\d+) pm)", "$1 PM", true)};

    PipelineRunner runner(std::make_shared<testing::FakeLocalCleanupService>(), &HallucinationCleanup::clean);
    const auto result = testing::await([&] { return runner.run(transcript, profile, PipelineContext{}); });

    EXPECT_EQ(result.text, "Meet me at 3 PM in the lobby.");
    EXPECT_EQ(result.appliedSteps,
              (std::vector{PipelineStepID::dictionary, PipelineStepID::findReplace, PipelineStepID::openAIRewrite}));
    EXPECT_EQ(result.stepDurations.size(), 3u);
    EXPECT_TRUE(result.skippedSteps.empty());
    EXPECT_TRUE(result.failedSteps.empty());

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer " + key);
    EXPECT_EQ(json::parse(request.body)["messages"][1]["content"], "meet me at 3 PM in the lobby");

    quill::UnifiedLog::setSinkForTesting({});
    std::lock_guard lock(logMutex);
    EXPECT_FALSE(records.empty()); // the run did log, at debug level
    for (const auto& record : records) {
        EXPECT_EQ(record.message.find(key), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("lobby"), std::string::npos) << record.message;
    }
}

} // namespace
} // namespace quillmere
