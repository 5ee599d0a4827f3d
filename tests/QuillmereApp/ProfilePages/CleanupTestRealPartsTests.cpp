// The cleanup test panel through real parts: the key saved into the Secret Service, the chat-completion
// client, and a loopback OpenAI-style server that checks what it receives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../Remote/FakeHTTPServer.hpp"
#include "../StoreActions/StoreActionsSupport.hpp"
#include "QuillmereApp/Pages/Profile/CleanupSectionModel.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMClient.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMKeyStore.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "Support/SecretServiceTest.hpp"

namespace quillmere {
namespace {

using namespace profile_page;

struct CleanupTestThroughRealParts : quill::testing::SecretServiceTest {
    void SetUp() override {
        quill::testing::SecretServiceTest::SetUp();
        auto config = testing::twoProfileConfig();
        config.remoteLLMModels = {{serviceID, "Loopback", server.baseURL(), "gpt-loop", std::nullopt}};
        config.profiles[0].pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::remote, serviceID.uuidString()};
        config.profiles[0].pipeline.cleanup.systemPrompt = "Fix it.";
        t.load(config);
    }
    void TearDown() override {
        if (quill::secret_service::isReachable()) keychain->removeAPIKey(RemoteLLMKeyStore::credentialID(serviceID));
    }

    std::string run(const std::string& sample) {
        auto task = panel->run(t.store, t.store->config().profiles[0].id);
        EXPECT_TRUE(t.h.main->runUntil([&] { return task.isDone(); }, std::chrono::seconds(30)));
        return panel->error ? "error: " + *panel->error : *panel->result;
    }

    quill::UUID serviceID;
    int status = 200;
    std::string content = "Cleaned, verbatim.  ";
    testing::FakeHTTPServer server{[this](const testing::ReceivedRequest& r) -> testing::CannedResponse {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        bool ok = r.target == "/v1/chat/completions" && body.is_object() &&
                  body["messages"][0]["content"] == "Fix it." && body["messages"][1]["content"] == "rough words";
        if (!ok) return {400, R"({"error":"unexpected request"})"};
        nlohmann::json answer{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
        return {status, answer.dump()};
    }};
    std::shared_ptr<KeychainRemoteModelCredentialStore> keychain = std::make_shared<KeychainRemoteModelCredentialStore>(
        "com.larkwell.quillmere.profile-page.test-" + quill::UUID().uuidString());
    testing::ActionsHarness t{nullptr, [this](AppServices& s) {
        s.remoteCredentials = keychain;
        auto client = std::make_shared<RemoteLLMClient>();
        s.openAIRewriteTester = [client](std::string text, OpenAIConfig config) {
            return client->complete(std::move(text), std::move(config));
        };
    }};
    std::shared_ptr<CleanupTestPanel> panel = std::make_shared<CleanupTestPanel>();
};

TEST_F(CleanupTestThroughRealParts, TheSavedKeyAndTheSampleReachTheServiceAndItsAnswerIsShown) {
    t.await<void>([this]() { return t.store->setRemoteLLMAPIKey("sk-loop-key", serviceID); });
    EXPECT_TRUE(panel->canRun(cleanupContext(*t.store), &t.store->config().profiles[0]));
    panel->sample = "  rough words\n";
    EXPECT_EQ(run(panel->sample), "Cleaned, verbatim.  ");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-loop-key");

    // The key went through the store's cache into the Secret Service.
    EXPECT_EQ(keychain->loadAPIKey(RemoteLLMKeyStore::credentialID(serviceID)), "sk-loop-key");
}

TEST_F(CleanupTestThroughRealParts, ServerFailuresBecomeTheirTexts) {
    t.await<void>([this]() { return t.store->setRemoteLLMAPIKey("sk-loop-key", serviceID); });
    panel->sample = "rough words";
    status = 500;
    EXPECT_EQ(run(panel->sample), "error: Transcription failed: OpenAI-compatible endpoint returned an error");
    status = 200;
    content = "";
    EXPECT_EQ(run(panel->sample), "error: Transcription failed: OpenAI-compatible endpoint returned empty text");
}

} // namespace
} // namespace quillmere
