#include <future>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "FakeHTTPServer.hpp"
#include "QuillmereApp/Transcription/GeminiTranscriptionClient.hpp"
#include "QuillmereApp/Transcription/OpenAITranscriptionClient.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionExchange.hpp"
#include "RemoteTestSupport.hpp"

namespace quillmere {
namespace {

using testing::CannedResponse;
using testing::FakeHTTPServer;
using testing::ReceivedRequest;

const std::string kKey = "sk-test-123";

RemoteTranscriptionTarget target(RemoteTranscriptionProvider provider, std::string baseURL, std::string modelID) {
    return RemoteTranscriptionTarget{quill::UUID(), provider, std::move(baseURL), std::move(modelID),
                                     "remote-transcription.test"};
}

std::set<std::string> headerNames(const ReceivedRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(lower);
    }
    return names;
}

class RemoteClientTest : public ::testing::Test {
protected:
    std::filesystem::path audioFile(const std::string& name, std::string_view bytes) {
        auto path = audioDir_ / name;
        testing::writeFile(path, bytes);
        return path;
    }

    std::shared_ptr<RemoteTranscriptionHTTPTransport> transport_ = std::make_shared<URLSessionRemoteTranscriptionTransport>();
    testing::ScopedProcessTemporaryDirectory tmp_;
    quill::testing::TempDir audioDir_{"quill-remote-audio-"};
};

TEST_F(RemoteClientTest, OpenAIRequestIsByteExact) {
    std::vector<std::string> filesDuringUpload;
    FakeHTTPServer server([&](const ReceivedRequest&) {
        filesDuringUpload = tmp_.files();
        return CannedResponse{200, R"({"text":" Hello there ","language":"english","duration":1.5})"};
    });
    std::string audio("RIFF\0\0\r\n--Quillmere-", 20);
    audio += std::string(100'000, '\x7f');
    auto file = audioFile("Voice memo.M4A", audio);
    OpenAITranscriptionClient client{transport_};

    auto transcript = client.transcribe(file, target(RemoteTranscriptionProvider::openAI, " " + server.baseURL() + "/ ", "whisper-1"),
                                        kKey, "en-US", {{"Quillmere", {"Quill mere"}}});

    EXPECT_EQ(transcript, (Transcript{" Hello there ", "english", {}}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey);
    std::smatch match;
    const std::string contentType = request.header("Content-Type");
    ASSERT_TRUE(std::regex_match(contentType, match,
                                 std::regex("multipart/form-data; boundary=(Quillmere-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                            "[0-9A-F]{4}-[0-9A-F]{12})")))
        << contentType;
    const std::string boundary = match[1];
    EXPECT_EQ(headerNames(request), (std::set<std::string>{"host", "authorization", "content-type", "content-length"}));

    std::string expected;
    auto field = [&](const std::string& name, const std::string& value) {
        expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    field("model", "whisper-1");
    field("response_format", "json");
    field("language", "en");
    field("prompt", "Vocabulary: Quillmere, Quill mere");
    expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Voice memo.M4A\"\r\n";
    expected += "Content-Type: audio/mp4\r\n\r\n" + audio + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(request.body, expected);
    EXPECT_EQ(request.header("Content-Length"), std::to_string(expected.size()));

    ASSERT_EQ(filesDuringUpload.size(), 1u);
    EXPECT_TRUE(std::regex_match(filesDuringUpload[0],
                                 std::regex("quillmere-remote-body-[0-9A-F-]{36}\\.multipart")))
        << filesDuringUpload[0];
    EXPECT_TRUE(tmp_.files().empty());
}

TEST_F(RemoteClientTest, OpenRouterRequestHasNoPromptAndItsOwnBodyFile) {
    std::vector<std::string> filesDuringUpload;
    FakeHTTPServer server([&](const ReceivedRequest&) {
        filesDuringUpload = tmp_.files();
        return CannedResponse{200, R"({"text":"ok"})"};
    });
    auto file = audioFile("a.flac", "FLAC");
    OpenRouterTranscriptionClient client{transport_};

    auto transcript = client.transcribe(file, target(RemoteTranscriptionProvider::openRouter, server.baseURL() + "/api",
                                                     "openai/whisper-1"),
                                        kKey, "pt-BR");

    EXPECT_EQ(transcript, (Transcript{"ok", std::nullopt, {}}));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/api/v1/audio/transcriptions");
    const std::string boundary = request.header("Content-Type").substr(std::string("multipart/form-data; boundary=").size());
    const std::string expected =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nopenai/whisper-1\r\n" +
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n" +
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\npt\r\n" +
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.flac\"\r\n" +
        "Content-Type: application/octet-stream\r\n\r\nFLAC\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(request.body, expected);
    ASSERT_EQ(filesDuringUpload.size(), 1u);
    EXPECT_TRUE(filesDuringUpload[0].starts_with("quillmere-openrouter-body-"));
    EXPECT_TRUE(tmp_.files().empty());
}

TEST_F(RemoteClientTest, GeminiRequestIsByteExact) {
    std::vector<std::string> filesDuringUpload;
    FakeHTTPServer server([&](const ReceivedRequest&) {
        filesDuringUpload = tmp_.files();
        return CannedResponse{
            200, R"({"steps":[{"type":"user_input","content":[{"type":"text","text":"ignored"}]},)"
                 R"({"type":"model_output","content":[{"type":"text","text":"Hallo "},{"type":"text","text":"Welt"}]}]})"};
    });
    auto file = audioFile("clip.wav", std::string("\x00\x01\x02\xff", 4));
    GeminiTranscriptionClient client{transport_};

    auto transcript = client.transcribe(file, target(RemoteTranscriptionProvider::gemini, server.baseURL() + "/v1beta/",
                                                     "gemini-3.5-transcribe"),
                                        kKey, " de ", {{"Quillmere", {"Quillmere", " Larkwell"}}});

    EXPECT_EQ(transcript, (Transcript{"Hallo Welt", " de ", {}}));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1beta/interactions");
    EXPECT_EQ(request.header("x-goog-api-key"), kKey);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(headerNames(request), (std::set<std::string>{"host", "x-goog-api-key", "content-type", "content-length"}));
    EXPECT_EQ(request.body,
              R"({"model":"gemini-3.5-transcribe","input":[{"type":"audio","data":"AAEC/w==","mime_type":"audio/wav"}],)"
              R"("generation_config":{"transcription_config":{"language_codes":["de"],)"
              R"("custom_vocabulary":["Quillmere","Larkwell"]}},"store":false,"stream":false})");
    ASSERT_EQ(filesDuringUpload.size(), 1u);
    EXPECT_TRUE(std::regex_match(filesDuringUpload[0], std::regex("quillmere-gemini-body-[0-9A-F-]{36}\\.json")));
    EXPECT_TRUE(tmp_.files().empty());
}

TEST_F(RemoteClientTest, AnswersAndErrorMapping) {
    using E = RemoteTranscriptionError;
    struct Case {
        int status;
        std::string body;
        std::optional<E> error;  // none: the success transcript below
    };
    const std::string leak = "key " + kKey + " is not valid, " + kKey;
    const std::vector<Case> cases{
        {401, R"({"error":{"message":"model"}})", E::authenticationRejected()},
        {403, "", E::authenticationRejected()},
        {400, R"({"error":{"message":")" + leak + R"("}})",
         E::requestRejected(400, "key [REDACTED] is not valid, [REDACTED]")},
        {400, R"({"error":{"message":"Unsupported Model"}})", E::modelUnavailable("Unsupported Model")},
        {400, "", E::requestRejected(400, std::nullopt)},
        {404, "", E::modelUnavailable(std::nullopt)},
        {413, R"({"message":"x"})", E::fileTooLarge(26'214'400)},
        {429, "", E::rateLimited()},
        {500, R"({"message":")" + kKey + R"("})", E::providerUnavailable(500, "[REDACTED]")},
        {503, R"({"message":"busy"})", E::providerUnavailable(503, "busy")},
        {418, "", E::requestRejected(418, std::nullopt)},
    };
    CannedResponse next;
    FakeHTTPServer server([&](const ReceivedRequest&) { return next; });
    auto file = audioFile("a.mp3", "ID3");
    OpenAITranscriptionClient openAI{transport_};
    OpenRouterTranscriptionClient openRouter{transport_};
    GeminiTranscriptionClient gemini{transport_};
    auto run = [&](RemoteTranscriptionProvider provider) {
        auto t = target(provider, server.baseURL(), "m");
        switch (provider) {
        case RemoteTranscriptionProvider::openAI: return openAI.transcribe(file, t, kKey, std::nullopt, {});
        case RemoteTranscriptionProvider::openRouter: return openRouter.transcribe(file, t, kKey, std::nullopt);
        case RemoteTranscriptionProvider::gemini: return gemini.transcribe(file, t, kKey, std::nullopt, {});
        }
        return Transcript{};
    };
    for (auto provider : kAllRemoteTranscriptionProviders) {
        for (const auto& c : cases) {
            next = {c.status, c.body};
            auto error = testing::remoteErrorOf([&] { run(provider); });
            EXPECT_EQ(error, c.error) << toString(provider) << " " << c.status << " " << c.body;
            EXPECT_TRUE(tmp_.files().empty());
        }
    }

    // Success bodies of the multipart services.
    const std::vector<std::pair<std::string, std::optional<Transcript>>> multipart{
        {R"({"text":"only text"})", Transcript{"only text", std::nullopt, {}}},
        {R"({"text":"t","language":null})", Transcript{"t", std::nullopt, {}}},
        {R"({"text":"","language":"en"})", Transcript{"", "en", {}}},
        {"not json", std::nullopt},
        {R"({"language":"en"})", std::nullopt},
        {R"({"text":5})", std::nullopt},
    };
    for (const auto& [body, expected] : multipart) {
        next = {200, body};
        if (expected) {
            EXPECT_EQ(run(RemoteTranscriptionProvider::openAI), *expected) << body;
            EXPECT_EQ(run(RemoteTranscriptionProvider::openRouter), *expected) << body;
        } else {
            EXPECT_EQ(testing::remoteErrorOf([&] { run(RemoteTranscriptionProvider::openAI); }), E::invalidResponse());
            EXPECT_EQ(testing::remoteErrorOf([&] { run(RemoteTranscriptionProvider::openRouter); }), E::invalidResponse());
        }
    }
    next = {201, R"({"steps":[{"type":"model_output","content":[{"type":"text","text":"g"}]}]})"};
    EXPECT_EQ(run(RemoteTranscriptionProvider::gemini), (Transcript{"g", std::nullopt, {}}));
    next = {200, R"({"text":"not gemini"})"};
    EXPECT_EQ(testing::remoteErrorOf([&] { run(RemoteTranscriptionProvider::gemini); }), E::invalidResponse());
    EXPECT_TRUE(tmp_.files().empty());
}

TEST_F(RemoteClientTest, RejectedEndpointWritesNothingAndSendsNothing) {
    auto file = audioFile("a.wav", "RIFF");
    OpenAITranscriptionClient openAI{transport_};
    GeminiTranscriptionClient gemini{transport_};
    for (std::string base : {"ftp://example.com", "no-scheme.example.com", "http://api.example.com"}) {
        auto error = testing::remoteErrorOf(
            [&] { openAI.transcribe(file, target(RemoteTranscriptionProvider::openAI, base, "m"), kKey, std::nullopt, {}); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->kind() == RemoteTranscriptionError::Kind::invalidEndpoint ||
                    error->kind() == RemoteTranscriptionError::Kind::insecureEndpoint);
        EXPECT_TRUE(testing::remoteErrorOf([&] {
            gemini.transcribe(file, target(RemoteTranscriptionProvider::gemini, base, "m"), kKey, std::nullopt, {});
        }));
        EXPECT_TRUE(tmp_.files().empty()) << base;
    }
}

TEST_F(RemoteClientTest, LostConnectionIsANetworkError) {
    auto file = audioFile("a.wav", "RIFF");
    const std::string base = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
    OpenAITranscriptionClient openAI{transport_};
    GeminiTranscriptionClient gemini{transport_};
    for (auto error : {testing::remoteErrorOf([&] {
                           openAI.transcribe(file, target(RemoteTranscriptionProvider::openAI, base, "m"), kKey,
                                             std::nullopt, {});
                       }),
                       testing::remoteErrorOf([&] {
                           gemini.transcribe(file, target(RemoteTranscriptionProvider::gemini, base, "m"), kKey,
                                             std::nullopt, {});
                       })}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), RemoteTranscriptionError::Kind::network);
        EXPECT_TRUE(error->errorDescription().starts_with("The remote transcription request failed: "));
        EXPECT_GT(error->message()->size(), 0u);
        EXPECT_EQ(error->errorDescription().find(kKey), std::string::npos);
    }
    EXPECT_TRUE(tmp_.files().empty());
}

TEST_F(RemoteClientTest, CancellingDuringTheUploadLeavesNoBodyFile) {
    for (auto provider : kAllRemoteTranscriptionProviders) {
        std::promise<void> release;
        auto released = release.get_future().share();
        FakeHTTPServer server([&](const ReceivedRequest&) {
            released.wait();
            return CannedResponse{200, R"({"text":"late"})"};
        });
        auto file = audioFile("a.wav", "RIFF");
        std::stop_source stop;
        auto t = target(provider, server.baseURL(), "m");
        auto call = std::async(std::launch::async, [&] {
            return testing::throwsCancellation([&] {
                switch (provider) {
                case RemoteTranscriptionProvider::openAI:
                    OpenAITranscriptionClient{transport_}.transcribe(file, t, kKey, std::nullopt, {}, stop.get_token());
                    break;
                case RemoteTranscriptionProvider::openRouter:
                    OpenRouterTranscriptionClient{transport_}.transcribe(file, t, kKey, std::nullopt, stop.get_token());
                    break;
                case RemoteTranscriptionProvider::gemini:
                    GeminiTranscriptionClient{transport_}.transcribe(file, t, kKey, std::nullopt, {}, stop.get_token());
                    break;
                }
            });
        });
        server.waitForRequests(1);
        stop.request_stop();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready) << toString(provider);
        EXPECT_TRUE(call.get()) << toString(provider);
        EXPECT_TRUE(tmp_.files().empty()) << toString(provider);
        release.set_value();
    }
}

TEST_F(RemoteClientTest, CancelledBeforeTheUploadSendsNothing) {
    FakeHTTPServer server([](const ReceivedRequest&) { return CannedResponse{200, R"({"text":"x"})"}; });
    auto file = audioFile("a.wav", "RIFF");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(testing::throwsCancellation([&] {
        OpenAITranscriptionClient{transport_}.transcribe(
            file, target(RemoteTranscriptionProvider::openAI, server.baseURL(), "m"), kKey, std::nullopt, {}, stop.get_token());
    }));
    EXPECT_TRUE(testing::throwsCancellation([&] {
        GeminiTranscriptionClient{transport_}.transcribe(
            file, target(RemoteTranscriptionProvider::gemini, server.baseURL(), "m"), kKey, std::nullopt, {}, stop.get_token());
    }));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(tmp_.files().empty());
}

TEST_F(RemoteClientTest, UnreadableAudioFailsWithTheFileError) {
    FakeHTTPServer server([](const ReceivedRequest&) { return CannedResponse{200, R"({"text":"x"})"}; });
    auto missing = audioDir_ / "missing.wav";
    EXPECT_THROW(OpenAITranscriptionClient{transport_}.transcribe(
                     missing, target(RemoteTranscriptionProvider::openAI, server.baseURL(), "m"), kKey, std::nullopt, {}),
                 std::filesystem::filesystem_error);
    EXPECT_THROW(GeminiTranscriptionClient{transport_}.transcribe(
                     missing, target(RemoteTranscriptionProvider::gemini, server.baseURL(), "m"), kKey, std::nullopt, {}),
                 std::filesystem::filesystem_error);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(tmp_.files().empty());
}

} // namespace
} // namespace quillmere

namespace quillmere {
namespace {

TEST(HttpTransportTest, SilentServiceEndsWithATimeoutAndSendsOnlyTheGivenHeaders) {
    std::promise<void> release;
    auto released = release.get_future().share();
    FakeHTTPServer server([&](const ReceivedRequest&) {
        released.wait();
        return CannedResponse{200, "{}"};
    });
    quill::testing::TempDir dir;
    testing::writeFile(dir / "body", "payload");
    quill::HttpRequest request;
    request.method = "POST";
    request.url = server.baseURL() + "/x";
    request.headers.add("X-One", "1");
    request.timeoutSeconds = 1;
    URLSessionRemoteTranscriptionTransport transport;
    const auto started = std::chrono::steady_clock::now();
    // What the clients see: a network failure that says it timed out.
    auto error = testing::remoteErrorOf([&] { uploadClassifyingErrors(transport, request, dir / "body", {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), RemoteTranscriptionError::Kind::network);
    EXPECT_NE(error->errorDescription().find("timed out"), std::string::npos) << error->errorDescription();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    release.set_value();
    auto received = server.requests().at(0);
    EXPECT_EQ(received.body, "payload");
    EXPECT_EQ(headerNames(received), (std::set<std::string>{"host", "x-one", "content-length"}));

    request.headers = {};
    request.headers.add("X-Bad", "a\r\nX-Injected: 1");
    EXPECT_THROW(transport.upload(request, dir / "body", {}), quill::HttpError);
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
} // namespace quillmere
