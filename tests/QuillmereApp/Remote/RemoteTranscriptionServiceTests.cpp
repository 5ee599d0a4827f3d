#include <atomic>

#include <gtest/gtest.h>

#include "FakeHTTPServer.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionService.hpp"
#include "RemoteTestSupport.hpp"

namespace quillmere {
namespace {

using testing::CannedResponse;
using testing::FakeHTTPServer;
using testing::ReceivedRequest;

CannedResponse successFor(const ReceivedRequest& request) {
    if (request.target.ends_with("/interactions")) {
        return {200, R"({"steps":[{"type":"model_output","content":[{"type":"text","text":"remote text"}]}]})"};
    }
    return {200, R"({"text":"remote text","language":"en"})"};
}

class RemoteTranscriptionServiceTest : public ::testing::Test {
protected:
    FileTranscriptionRequest request(RemoteTranscriptionProvider provider, const std::filesystem::path& audio,
                                     std::vector<CustomVocabularyEntry> vocabulary = {}) {
        RemoteTranscriptionTarget target{quill::UUID(), provider, server_.baseURL(), "whisper-1",
                                         "remote-transcription.svc"};
        return {audio, ResolvedTranscriptionTarget::remote(target), "en", std::move(vocabulary)};
    }
    std::filesystem::path audio(const std::string& name, std::uintmax_t size) {
        auto path = audioDir_ / name;
        testing::writeFile(path, "");
        std::filesystem::resize_file(path, size);
        return path;
    }
    std::function<std::optional<std::string>(const std::string&)> keyReader(std::optional<std::string> key) {
        return [this, key](const std::string& id) {
            ++keyReads_;
            EXPECT_EQ(id, "remote-transcription.svc");
            return key;
        };
    }

    testing::ScopedProcessTemporaryDirectory tmp_;
    quill::testing::TempDir audioDir_{"quill-remote-audio-"};
    FakeHTTPServer server_{successFor};
    RemoteTranscriptionServiceCore service_{std::make_shared<URLSessionRemoteTranscriptionTransport>()};
    int keyReads_ = 0;
};

TEST_F(RemoteTranscriptionServiceTest, LocalTargetIsRejectedWithoutReadingAKey) {
    FileTranscriptionRequest local{audio("a.wav", 10), ResolvedTranscriptionTarget::local("some-model"), "en", {}};
    auto error = testing::remoteErrorOf([&] { service_.transcribe(local, keyReader("k")); });
    EXPECT_EQ(error, RemoteTranscriptionError::requestRejected(0, "A remote transcription target is required."));
    EXPECT_EQ(error->errorDescription(), "A remote transcription target is required.");
    EXPECT_EQ(keyReads_, 0);
}

TEST_F(RemoteTranscriptionServiceTest, UploadLimitHoldsAtTheBoundaryForEveryProvider) {
    auto tooLarge = audio("large.wav", 26'214'401);
    auto atLimit = audio("limit.wav", 26'214'400);
    size_t expectedRequests = 0;
    for (auto provider : kAllRemoteTranscriptionProviders) {
        auto error = testing::remoteErrorOf([&] { service_.transcribe(request(provider, tooLarge), keyReader("k")); });
        EXPECT_EQ(error, RemoteTranscriptionError::fileTooLarge(26'214'400));
        EXPECT_EQ(error->errorDescription(), "The audio exceeds the provider's 26.2 MB upload limit.");
        EXPECT_EQ(keyReads_, 0);
        EXPECT_EQ(server_.requestCount(), expectedRequests);
        EXPECT_TRUE(tmp_.files().empty());

        auto transcript = service_.transcribe(request(provider, atLimit), keyReader("k"));
        EXPECT_EQ(transcript.text, "remote text") << toString(provider);
        keyReads_ = 0;
        ++expectedRequests;
        ASSERT_EQ(server_.requestCount(), expectedRequests);
        EXPECT_GT(server_.lastBodySize(), 26'214'400u);
    }
    EXPECT_TRUE(tmp_.files().empty());
}

TEST_F(RemoteTranscriptionServiceTest, MissingFileFailsWithTheFileSystemError) {
    EXPECT_THROW(service_.transcribe(request(RemoteTranscriptionProvider::openAI, audioDir_ / "gone.wav"), keyReader("k")),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(keyReads_, 0);
}

TEST_F(RemoteTranscriptionServiceTest, KeyRules) {
    auto file = audio("a.wav", 4);
    struct Case {
        std::optional<std::string> stored;
        std::optional<RemoteTranscriptionError> error;
        std::string sentAuthorization;
    };
    const std::vector<Case> cases{
        {std::nullopt, RemoteTranscriptionError::missingCredential(), ""},
        {"", RemoteTranscriptionError::missingCredential(), ""},
        {"   \n\t", RemoteTranscriptionError::missingCredential(), ""},
        {"  sk-trim \n", std::nullopt, "Bearer sk-trim"},
        {"sk-a\r\nX-Injected: 1", RemoteTranscriptionError::invalidCredential(), ""},
        {"sk-\x01", RemoteTranscriptionError::invalidCredential(), ""},
    };
    for (const auto& c : cases) {
        const auto before = server_.requests().size();
        if (c.error) {
            EXPECT_EQ(testing::remoteErrorOf(
                          [&] { service_.transcribe(request(RemoteTranscriptionProvider::openAI, file), keyReader(c.stored)); }),
                      c.error);
            EXPECT_EQ(server_.requests().size(), before);
        } else {
            service_.transcribe(request(RemoteTranscriptionProvider::openAI, file), keyReader(c.stored));
            EXPECT_EQ(server_.requests().back().header("Authorization"), c.sentAuthorization);
        }
    }
    EXPECT_EQ(RemoteTranscriptionError::missingCredential().errorDescription(),
              "Add an API key to the selected remote transcription model.");
}

TEST_F(RemoteTranscriptionServiceTest, VocabularyReachesOpenAIAndGeminiButNeverOpenRouter) {
    auto file = audio("a.wav", 4);
    const std::vector<CustomVocabularyEntry> vocabulary{{"Quillmere", {}}};
    service_.transcribe(request(RemoteTranscriptionProvider::openAI, file, vocabulary), keyReader("k"));
    EXPECT_NE(server_.requests().back().body.find("name=\"prompt\"\r\n\r\nVocabulary: Quillmere"), std::string::npos);
    service_.transcribe(request(RemoteTranscriptionProvider::openRouter, file, vocabulary), keyReader("k"));
    EXPECT_EQ(server_.requests().back().body.find("prompt"), std::string::npos);
    EXPECT_EQ(server_.requests().back().body.find("Vocabulary"), std::string::npos);
    service_.transcribe(request(RemoteTranscriptionProvider::gemini, file, vocabulary), keyReader("k"));
    EXPECT_NE(server_.requests().back().body.find(R"("custom_vocabulary":["Quillmere"])"), std::string::npos);
}

TEST_F(RemoteTranscriptionServiceTest, ClientResultAndErrorsPassUnchanged) {
    auto file = audio("a.wav", 4);
    EXPECT_EQ(service_.transcribe(request(RemoteTranscriptionProvider::openAI, file), keyReader("k")),
              (Transcript{"remote text", "en", {}}));
    EXPECT_EQ(service_.transcribe(request(RemoteTranscriptionProvider::gemini, file), keyReader("k")),
              (Transcript{"remote text", "en", {}}));
    auto local = request(RemoteTranscriptionProvider::openAI, file);
    auto target = *local.target.remoteTarget();
    target.baseURL = "http://transcribe.example.com";
    local.target = ResolvedTranscriptionTarget::remote(target);
    EXPECT_EQ(testing::remoteErrorOf([&] { service_.transcribe(local, keyReader("k")); }),
              RemoteTranscriptionError::insecureEndpoint());
}

} // namespace
} // namespace quillmere

#include <future>
#include <map>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Transcription/RemoteModelCredentialStoreError.hpp"

namespace quillmere {
namespace {

// Keys in memory; counts reads, can fail every read.
class MemoryCredentialStore final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string credentialID) override {
        ++reads;
        if (failReads) throw RemoteModelCredentialStoreError::keychainFailure("load", 9, "locked");
        auto it = keys.find(credentialID);
        co_return it == keys.end() ? std::nullopt : std::optional(it->second);
    }
    asio::awaitable<void> setAPIKey(std::string apiKey, std::string credentialID) override {
        keys[credentialID] = apiKey;
        co_return;
    }
    asio::awaitable<void> deleteAPIKey(std::string credentialID) override {
        keys.erase(credentialID);
        co_return;
    }
    std::map<std::string, std::string> keys;
    std::atomic<int> reads{0};
    bool failReads = false;
};

class RemoteTranscriptionServiceActorTest : public ::testing::Test {
protected:
    FileTranscriptionRequest request(RemoteTranscriptionProvider provider, const std::string& base) {
        RemoteTranscriptionTarget target{quill::UUID(), provider, base, "m", "remote-transcription.A"};
        return {audio_, ResolvedTranscriptionTarget::remote(target), std::nullopt, {}};
    }
    quill::Task<Transcript> start(FileTranscriptionRequest r) {
        return quill::spawn([this, r]() -> asio::awaitable<Transcript> { co_return co_await service_.transcribe(r); });
    }

    testing::ScopedProcessTemporaryDirectory tmp_;
    quill::testing::TempDir audioDir_{"quill-remote-audio-"};
    std::filesystem::path audio_ = [this] {
        auto path = audioDir_ / "a.wav";
        testing::writeFile(path, "RIFF");
        return path;
    }();
    std::shared_ptr<MemoryCredentialStore> store_ = [] {
        auto store = std::make_shared<MemoryCredentialStore>();
        store->keys["remote-transcription.A"] = " sk-A ";
        return store;
    }();
    RemoteTranscriptionService service_{store_, std::make_shared<URLSessionRemoteTranscriptionTransport>()};
};

TEST_F(RemoteTranscriptionServiceActorTest, ReadsTheKeyOnEveryCall) {
    FakeHTTPServer server(successFor);
    for (auto provider : kAllRemoteTranscriptionProviders) {
        EXPECT_EQ(start(request(provider, server.baseURL())).get().text, "remote text");
    }
    EXPECT_EQ(store_->reads.load(), 3);
    auto requests = server.requests();
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-A");
    EXPECT_EQ(requests[2].header("x-goog-api-key"), "sk-A");

    store_->failReads = true;
    try {
        start(request(RemoteTranscriptionProvider::openAI, server.baseURL())).get();
        ADD_FAILURE();
    } catch (const RemoteModelCredentialStoreError& error) {
        EXPECT_EQ(error.errorDescription(), "Keychain load failed: locked");
    }
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(RemoteTranscriptionServiceActorTest, TwoTranscriptionsRunAtOnce) {
    std::promise<void> bothArrived;
    auto arrived = bothArrived.get_future().share();
    std::atomic<int> count{0};
    FakeHTTPServer server([&](const ReceivedRequest& r) {
        if (++count == 2) bothArrived.set_value();
        // The first answer waits until the second request is in: the second did not wait for the first.
        if (arrived.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return CannedResponse{500, ""};
        return successFor(r);
    });
    auto first = start(request(RemoteTranscriptionProvider::openAI, server.baseURL()));
    auto second = start(request(RemoteTranscriptionProvider::gemini, server.baseURL()));
    EXPECT_EQ(first.get().text, "remote text");
    EXPECT_EQ(second.get().text, "remote text");
    EXPECT_TRUE(tmp_.files().empty());
}

TEST_F(RemoteTranscriptionServiceActorTest, CancellingTheTaskEndsTheUploadAndLeavesNoFile) {
    for (auto provider : kAllRemoteTranscriptionProviders) {
        std::promise<void> release;
        auto released = release.get_future().share();
        FakeHTTPServer server([&](const ReceivedRequest& r) {
            released.wait();
            return successFor(r);
        });
        auto task = start(request(provider, server.baseURL()));
        server.waitForRequests(1);
        ASSERT_EQ(server.requests().size(), 1u);
        task.cancel();
        EXPECT_THROW(task.get(), quill::CancellationError) << toString(provider);
        EXPECT_TRUE(tmp_.files().empty()) << toString(provider);
        release.set_value();
    }
}

} // namespace
} // namespace quillmere
