// Tests of configured services from the settings pages: the cleanup checks in their order over fake
// testers, the remote transcription test over a scripted coordinator, and once through real parts (the
// Secret Service, the real coordinator and remote service, a loopback OpenAI-style server, the warm-up sample).
#include <fstream>

#include <gtest/gtest.h>

#include "../Remote/FakeHTTPServer.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"
#include "StoreActionsSupport.hpp"
#include "Support/SecretServiceTest.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::ActionsHarness;

std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "no failure";
}

struct RewriteCall {
    std::string text;
    OpenAIConfig config;
};

struct CleanupChecks : ::testing::Test {
    void SetUp() override {
        auto config = testing::twoProfileConfig();
        config.remoteLLMModels = {service, {quill::UUID(), "No URL", " ", "", std::nullopt},
                                  {quill::UUID(), "No model", "http://127.0.0.1:9", "\n", std::nullopt},
                                  {quill::UUID(), "No key", "http://127.0.0.1:9", "gpt-x", std::nullopt}};
        config.profiles[0].pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::remote, service.id.uuidString()};
        config.profiles[0].pipeline.cleanup.temperature = 0.4;
        config.profiles[0].pipeline.cleanup.systemPrompt = "Tidy up.";
        config.profiles[1].pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::local, "local-llm"};
        t.load(config);
    }
    std::string remote(const quill::UUID& profile, std::string sample, std::optional<quill::UUID> model = std::nullopt,
                       std::optional<std::string> key = std::nullopt) {
        return t.await<std::string>([=, this]() { return t.store->testRemoteLLM(profile, sample, model, key); });
    }
    std::string local(const quill::UUID& profile, std::string sample, std::optional<std::string> model = std::nullopt) {
        return t.await<std::string>([=, this]() { return t.store->testLocalCleanupModel(profile, sample, model); });
    }
    quill::UUID general() { return t.store->config().profiles[0].id; }
    quill::UUID mail() { return t.store->config().profiles[1].id; }
    const quill::UUID& modelID(std::size_t i) { return t.store->config().remoteLLMModels.at(i).id; }

    RemoteLLMModel service{quill::UUID(), "Rewriter", "http://127.0.0.1:9 ", "gpt-x", std::string("sk-saved")};
    std::vector<RewriteCall> remoteCalls;
    std::vector<std::string> localCalls;
    std::optional<std::string> answer = "Cleaned.\n";
    ActionsHarness t{nullptr, [this](AppServices& s) {
        s.openAIRewriteTester = [this](std::string text, OpenAIConfig config) -> asio::awaitable<std::string> {
            remoteCalls.push_back({text, config});
            if (!answer) throw AppError::transcriptionFailed("OpenAI-compatible endpoint returned an error");
            co_return *answer;
        };
        s.localCleanupRewriteTester = [this](std::string text, std::string model, std::string prompt, double temperature,
                                             std::int64_t maxTokens) -> asio::awaitable<std::string> {
            localCalls.push_back(text + "|" + model + "|" + prompt + "|" + std::to_string(temperature) + "|" +
                                 std::to_string(maxTokens));
            if (!answer) throw AppError::transcriptionFailed("Local cleanup model produced empty output");
            co_return *answer;
        };
    }};
};

TEST_F(CleanupChecks, RemoteChecksRunInTheirOrder) {
    const std::string prefix = "Transcription failed: ";
    struct Case {
        std::function<std::string()> call;
        std::string message;
    };
    const std::vector<Case> cases{
        {[&] { return remote(quill::UUID(), " "); }, "Profile not found"},
        {[&] { return remote(general(), " \n\n "); }, "Enter sample transcription text to test"},
        {[&] { return remote(mail(), "text"); }, "Select a remote LLM before testing"},
        {[&] { return remote(general(), "text", quill::UUID()); }, "Select a remote LLM before testing"},
        {[&] { return remote(general(), "text", modelID(1)); }, "Enter an endpoint URL before testing"},
        {[&] { return remote(general(), "text", modelID(2)); }, "Enter a model ID before testing"},
        {[&] { return remote(general(), "text", modelID(3), std::string("   ")); },
         "Save an API key or enter one above before testing"},
    };
    t.store->mutateState([](AppRuntimeState& s) { s.lastError = "earlier"; });
    for (const auto& c : cases) {
        EXPECT_EQ(failureText([&] { c.call(); }), prefix + c.message);
        EXPECT_EQ(t.store->state().statusMessage, "Ready") << c.message;
    }
    EXPECT_TRUE(remoteCalls.empty());
    EXPECT_EQ(t.store->state().lastError, "earlier");
}

TEST_F(CleanupChecks, ARemoteTestSendsTheProfilesSettingsAndTheTrimmedSample) {
    t.store->mutateState([](AppRuntimeState& s) { s.lastError = "earlier"; });
    EXPECT_EQ(remote(general(), "\n\n hello there \n"), "Cleaned.\n");
    ASSERT_EQ(remoteCalls.size(), 1u);
    EXPECT_EQ(remoteCalls[0].text, "hello there");
    EXPECT_EQ(remoteCalls[0].config.baseURL, "http://127.0.0.1:9 ");
    EXPECT_EQ(remoteCalls[0].config.model, "gpt-x");
    EXPECT_EQ(remoteCalls[0].config.apiKey, "sk-saved");
    EXPECT_EQ(remoteCalls[0].config.systemPrompt, "Tidy up.");
    EXPECT_DOUBLE_EQ(remoteCalls[0].config.temperature, 0.4);
    EXPECT_EQ(t.store->state().statusMessage, "Remote LLM test succeeded");
    EXPECT_FALSE(t.store->state().lastError);

    // A typed key of spaces counts as none; a typed key is trimmed.
    remote(general(), "x", std::nullopt, std::string("  "));
    EXPECT_EQ(remoteCalls.back().config.apiKey, "sk-saved");
    remote(general(), "x", std::nullopt, std::string(" sk-typed\n"));
    EXPECT_EQ(remoteCalls.back().config.apiKey, "sk-typed");
}

TEST_F(CleanupChecks, TesterFailuresAreShownAndPassedOn) {
    answer.reset();
    EXPECT_EQ(failureText([&] { remote(general(), "text"); }),
              "Transcription failed: OpenAI-compatible endpoint returned an error");
    EXPECT_EQ(t.store->state().lastError, "Transcription failed: OpenAI-compatible endpoint returned an error");
    EXPECT_EQ(t.store->state().statusMessage, *t.store->state().lastError);
}

TEST_F(CleanupChecks, LocalChecksAndRun) {
    const std::vector<std::pair<std::function<std::string()>, std::string>> cases{
        {[&] { return local(quill::UUID(), ""); }, "Profile not found"},
        {[&] { return local(mail(), "\t"); }, "Enter sample transcription text to test"},
        {[&] { return local(general(), "text"); }, "Select a local cleanup model before testing"},
        {[&] { return local(general(), "text", std::string(" ")); }, "Select a local cleanup model before testing"},
    };
    for (const auto& [call, message] : cases) EXPECT_EQ(failureText([&] { call(); }), "Transcription failed: " + message);
    EXPECT_TRUE(localCalls.empty());

    EXPECT_EQ(local(mail(), " words "), "Cleaned.\n");
    EXPECT_EQ(localCalls, std::vector<std::string>{"words|local-llm|" + CleanupSettings::defaultSystemPrompt() + "|0.100000|2048"});
    EXPECT_EQ(t.store->state().statusMessage, "Local cleanup model test succeeded");
    answer.reset();
    EXPECT_EQ(failureText([&] { local(general(), "words", std::string(" other ")); }),
              "Transcription failed: Local cleanup model produced empty output");
    EXPECT_EQ(localCalls.back().substr(0, 13), "words| other ");
}

using testing::ScriptedTestCoordinator;

RemoteTranscriptionModel openAIModel(std::string baseURL) {
    RemoteTranscriptionModel model;
    model.id = quill::UUID();
    model.name = "Cloud";
    model.baseURL = std::move(baseURL);
    model.modelID = "whisper-1";
    model.credentialID = "remote-transcription." + model.id.uuidString();
    return model;
}

struct TranscriptionTest : ::testing::Test {
    void SetUp() override { t.load(testing::twoProfileConfig()); }
    std::string test(const RemoteTranscriptionModel& model) {
        return t.await<std::string>([this, model]() { return t.store->testRemoteTranscriptionModel(model); });
    }
    std::shared_ptr<ScriptedTestCoordinator> coordinator = std::make_shared<ScriptedTestCoordinator>();
    std::optional<fs::path> sample = fs::path("/nonexistent/warmup.wav");
    ActionsHarness t{[this](std::shared_ptr<quill::VirtualClock>) { return coordinator; },
                     [this](AppServices& s) { s.transcriptionTestAudioURL = [this] { return sample; }; }};
};

TEST_F(TranscriptionTest, TheRequestIsAPlainEnglishFileSessionAndTheTextIsTrimmed) {
    auto model = openAIModel("http://127.0.0.1:9");
    EXPECT_EQ(test(model), "hello world");
    ASSERT_EQ(coordinator->requests.size(), 1u);
    const auto& request = coordinator->requests[0];
    EXPECT_EQ(request.audioURL, *sample);
    EXPECT_FALSE(request.profileID);
    EXPECT_EQ(request.languageCode, "en");
    EXPECT_TRUE(request.customVocabulary.empty());
    EXPECT_EQ(request.pipelineProfile, PipelineProfile::defaultProfile());
    EXPECT_TRUE(std::holds_alternative<SessionFileRequest::Review>(request.output));
    EXPECT_EQ(request.target, ResolvedTranscriptionTarget::remote(RemoteTranscriptionTarget::from(model)));
    EXPECT_EQ(t.store->state().statusMessage, "Ready");
}

TEST_F(TranscriptionTest, FailuresAndMissingPieces) {
    auto model = openAIModel("http://127.0.0.1:9");
    coordinator->failure = std::make_exception_ptr(RemoteTranscriptionError::authenticationRejected());
    EXPECT_THROW(test(model), RemoteTranscriptionError);
    EXPECT_EQ(t.store->state().statusMessage, "Ready");
    EXPECT_FALSE(t.store->state().lastError);

    coordinator->failure = nullptr;
    coordinator->rawTranscript.reset();
    EXPECT_EQ(failureText([&] { test(model); }), "Transcription failed: The transcription session ended without a result");

    sample.reset();
    EXPECT_EQ(failureText([&] { test(model); }), "Transcription failed: The bundled transcription test audio is unavailable.");
    EXPECT_EQ(coordinator->requests.size(), 2u);
}

// The whole road: a model saved with its key into the Secret Service, then tested through the real
// coordinator, routing and remote service against a loopback OpenAI-style server with the warm-up sample.
class RemoteTranscriptionThroughRealParts : public quill::testing::SecretServiceTest {
protected:
    void SetUp() override {
        quill::testing::SecretServiceTest::SetUp();
        if (HasFatalFailure()) return;
        quill::setProcessTemporaryDirectoryOverride(tmp.path());
        t = std::make_unique<ActionsHarness>(testing::remoteOnlyCoordinator(keychain),
                                             [this](AppServices& s) { s.remoteCredentials = keychain; });
        t->load(testing::twoProfileConfig());
    }
    void TearDown() override {
        if (model) keychain->removeAPIKey(model->credentialID);
        t.reset();
        quill::setProcessTemporaryDirectoryOverride(std::nullopt);
    }

    quill::testing::TempDir tmp{"store-actions-tmp-"};
    std::shared_ptr<KeychainRemoteModelCredentialStore> keychain = std::make_shared<KeychainRemoteModelCredentialStore>(
        "com.larkwell.quillmere.remote-transcription.test-" + quill::UUID().uuidString());
    testing::FakeHTTPServer server{[](const testing::ReceivedRequest& r) -> testing::CannedResponse {
        if (r.header("Authorization") != "Bearer sk-real-key") return {401, R"({"error":{"message":"bad key"}})"};
        return {200, R"({"text":"the warm-up words\n","language":"en"})"};
    }};
    std::optional<RemoteTranscriptionModel> model;
    std::unique_ptr<ActionsHarness> t;
};

TEST_F(RemoteTranscriptionThroughRealParts, TheSavedKeyAndTheSampleReachTheService) {
    model = openAIModel(server.baseURL());
    auto saved = *model;
    t->await<void>([this, saved]() { return t->store->saveRemoteTranscriptionModel(saved, " sk-real-key "); });
    auto text = t->await<std::string>([this, saved]() { return t->store->testRemoteTranscriptionModel(saved); });
    EXPECT_EQ(text, "the warm-up words");

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-real-key");
    auto warmup = applicationResourceURL("warmup", "wav");
    ASSERT_TRUE(warmup);
    std::ifstream in(*warmup, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(request.body.find(bytes), std::string::npos);

    // A wrong key fails with the service's error and leaves the store's lines alone.
    keychain->saveAPIKey("sk-wrong", saved.credentialID);
    const auto status = t->store->state().statusMessage;
    try {
        t->await<std::string>([this, saved]() { return t->store->testRemoteTranscriptionModel(saved); });
        ADD_FAILURE() << "the wrong key was accepted";
    } catch (const CategorizedTranscriptionError& e) {
        EXPECT_EQ(e.category(), TranscriptionFailureCategory::transcribing);
        EXPECT_EQ(e.message(), "The API key was rejected or provider access is unavailable.");
    }
    EXPECT_EQ(t->store->state().statusMessage, status);
}

} // namespace
} // namespace quillmere
