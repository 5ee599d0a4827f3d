#include <gtest/gtest.h>

#include "PipelineTestSupport.hpp"
#include "Platform/Net/Http.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMClient.hpp"
#include "Support/LoopbackHttpServer.hpp"

namespace quillmere {
namespace {

using testing::chatAnswer;
using nlohmann::json;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

LoopbackResponse jsonResponse(int status, std::string body) {
    return LoopbackResponse::text(status, std::move(body), "application/json");
}

OpenAIConfig configFor(std::string baseURL, std::string key = "sk-test") {
    OpenAIConfig config;
    config.enabled = true;
    config.baseURL = std::move(baseURL);
    config.model = "gpt-test";
    config.apiKey = std::move(key);
    config.systemPrompt = "Clean it up.";
    config.temperature = 0.3;
    config.maxTokens = 123;
    config.timeoutSeconds = 10;
    return config;
}

std::string complete(const std::string& text, const OpenAIConfig& config) {
    RemoteLLMClient client;
    return testing::await([&] { return client.complete(text, config); });
}

std::string failureOf(const std::string& text, const OpenAIConfig& config) {
    return testing::messageOf(testing::errorOf([&] { complete(text, config); }));
}

class RemoteLLMClientTest : public ::testing::Test {
protected:
    LoopbackHttpServer server_{[](const LoopbackRequest&) { return jsonResponse(200, chatAnswer("Cleaned.")); }};
};

TEST_F(RemoteLLMClientTest, SendsOnePostToTheBasePlusThePath) {
    struct Row {
        std::string suffix;
        std::string target;
    };
    const std::vector<Row> rows{
        {"", "/v1/chat/completions"},
        {"/v1", "/v1/v1/chat/completions"},
        {"/", "//v1/chat/completions"},
        {"/proxy/openai", "/proxy/openai/v1/chat/completions"},
    };
    for (const auto& row : rows) {
        server_.clearRequests();
        EXPECT_EQ(complete("text", configFor(server_.baseURL() + row.suffix)), "Cleaned.");
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), 1u) << row.suffix;
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, row.target);
    }
}

TEST_F(RemoteLLMClientTest, RequestCarriesTheTrimmedKeyAndExactlyTheFourBodyKeys) {
    auto config = configFor(server_.baseURL(), "  sk-secret \n");
    config.model = " gpt-x ";
    EXPECT_EQ(complete("hello there", config), "Cleaned.");

    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-secret");
    const json body = json::parse(request.body);
    const json expected = json::parse(R"({
        "model": " gpt-x ",
        "messages": [{"role": "system", "content": "Clean it up."}, {"role": "user", "content": "hello there"}],
        "temperature": 0.3,
        "max_tokens": 123
    })");
    EXPECT_EQ(body, expected) << request.body;
    EXPECT_TRUE(body.at("max_tokens").is_number_integer());
}

TEST_F(RemoteLLMClientTest, AnswerTable) {
    const std::string decoderError = "[json.exception.";
    struct Row {
        const char* name;
        int status;
        std::string body;
        std::string result; // the returned text, or the start of the error message
        bool fails;
    };
    const std::vector<Row> rows{
        {"201 is a success", 201, chatAnswer("Done."), "Done.", false},
        {"blanks come back unchanged", 200, chatAnswer("  spaced out \n"), "  spaced out \n", false},
        {"later choices are ignored", 200,
         R"({"choices":[{"message":{"role":"assistant","content":"first"}},{"message":{"role":"x","content":"second"}}]})",
         "first", false},
        {"401 fails whatever its body", 401, chatAnswer("Looks fine"),
         "Transcription failed: OpenAI-compatible endpoint returned an error", true},
        {"500", 500, "oops", "Transcription failed: OpenAI-compatible endpoint returned an error", true},
        {"empty choices", 200, R"({"choices":[]})", "Transcription failed: OpenAI-compatible endpoint returned empty text",
         true},
        {"empty first content, text in the second", 200,
         R"({"choices":[{"message":{"role":"assistant","content":""}},{"message":{"role":"assistant","content":"b"}}]})",
         "Transcription failed: OpenAI-compatible endpoint returned empty text", true},
        {"message without role", 200, R"({"choices":[{"message":{"content":"text"}}]})", decoderError, true},
        {"null content", 200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})", decoderError, true},
        {"no choices key", 200, R"({"answer":"text"})", decoderError, true},
        {"not JSON", 200, "<html>", decoderError, true},
    };
    for (const auto& row : rows) {
        server_.setHandler([&row](const LoopbackRequest&) { return jsonResponse(row.status, row.body); });
        if (row.fails) {
            EXPECT_EQ(failureOf("text", configFor(server_.baseURL())).rfind(row.result, 0), 0u) << row.name;
        } else {
            EXPECT_EQ(complete("text", configFor(server_.baseURL())), row.result) << row.name;
        }
    }
}

TEST_F(RemoteLLMClientTest, ChecksBeforeSendingTable) {
    const std::string missingKey = "Transcription failed: Missing API key for OpenAI-compatible step";
    const std::string invalidURL = "Transcription failed: Invalid OpenAI-compatible base URL";
    struct Row {
        std::string baseURL;
        std::string key;
        std::string error;
    };
    const std::vector<Row> rows{
        {"not a url at all", "   ", missingKey},
        {server_.baseURL(), " \n\t", missingKey},
        {"", "sk", invalidURL},
        {"relative/path", "sk", invalidURL},
        {"ftp://127.0.0.1", "sk", invalidURL},
        {"http://", "sk", invalidURL},
        {"https://bad host", "sk", invalidURL},
        {"http://llm.example", "sk", "Transcription failed: OpenAI-compatible base URL must use https"},
        {"http://10.0.0.1:8080", "sk", "Transcription failed: OpenAI-compatible base URL must use https"},
        {server_.baseURL(), "sk\r\nX-Injected: 1", "Transcription failed: Invalid API key for OpenAI-compatible step"},
        {server_.baseURL(), "sk\x01key", "Transcription failed: Invalid API key for OpenAI-compatible step"},
    };
    for (const auto& row : rows) EXPECT_EQ(failureOf("text", configFor(row.baseURL, row.key)), row.error) << row.baseURL;
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(RemoteLLMClientTest, AnAnswerLaterThanTheTimeLimitFailsWithTheTransportTimeout) {
    server_.setHandler([](const LoopbackRequest&) {
        auto response = jsonResponse(200, chatAnswer("late"));
        response.stallAfterBytes = 0; // the head goes out, the body never does
        return response;
    });
    auto config = configFor(server_.baseURL());
    config.timeoutSeconds = 0.3;
    const auto error = testing::errorOf([&] { complete("text", config); });
    try {
        std::rethrow_exception(error);
    } catch (const quill::HttpError& failure) {
        EXPECT_EQ(failure.code(), quill::HttpErrorCode::timedOut);
    } catch (...) {
        ADD_FAILURE() << "expected the transport's timeout: " << testing::messageOf(error);
    }
    server_.releaseStalls();
}

TEST_F(RemoteLLMClientTest, RedirectsKeepTheKeyAtItsOrigin) {
    LoopbackHttpServer elsewhere([](const LoopbackRequest&) { return jsonResponse(200, chatAnswer("from elsewhere")); });
    server_.setHandler([&elsewhere](const LoopbackRequest& request) {
        auto response = jsonResponse(307, "");
        if (request.path == "/moved/v1/chat/completions")
            response.headers.emplace_back("Location", "/here/v1/chat/completions");
        else if (request.path == "/here/v1/chat/completions")
            return jsonResponse(200, chatAnswer("same origin"));
        else
            response.headers.emplace_back("Location", elsewhere.baseURL() + "/v1/chat/completions");
        return response;
    });

    EXPECT_EQ(complete("text", configFor(server_.baseURL() + "/moved")), "same origin");
    EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer sk-test");

    EXPECT_EQ(failureOf("text", configFor(server_.baseURL())),
              "Transcription failed: OpenAI-compatible endpoint returned an error");
    ASSERT_EQ(elsewhere.requestCount(), 1u);
    EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);
}

} // namespace
} // namespace quillmere

namespace quillmere {
namespace {

TEST(RemoteLLMClientCancellationTest, CancellingTheCallerStopsTheRequest) {
    quill::testing::LoopbackHttpServer server([](const quill::testing::LoopbackRequest&) {
        auto response = quill::testing::LoopbackResponse::text(200, testing::chatAnswer("late"), "application/json");
        response.stallAfterBytes = 0;
        return response;
    });
    OpenAIConfig config;
    config.baseURL = server.baseURL();
    config.apiKey = "sk-test";
    config.timeoutSeconds = 60;
    RemoteLLMClient client;
    auto call = quill::spawn([&] { return client.complete("text", config); });
    ASSERT_TRUE(server.waitForStall());
    call.cancel();
    EXPECT_THROW(call.get(), quill::CancellationError);
    server.releaseStalls();
}

} // namespace
} // namespace quillmere
