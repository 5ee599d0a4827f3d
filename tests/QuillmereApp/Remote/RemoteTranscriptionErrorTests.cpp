#include <gtest/gtest.h>

#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"

namespace quillmere {
namespace {

using E = RemoteTranscriptionError;

TEST(RemoteTranscriptionErrorTest, DescriptionsAreTheUserFacingSentences) {
    struct Case {
        E error;
        std::string description;
    };
    const std::vector<Case> cases{
        {E::fileTooLarge(26'214'400), "The audio exceeds the provider's 26.2 MB upload limit."},
        {E::modelUnavailable(std::nullopt),
         "The selected remote transcription model is unavailable. Edit the remote model."},
        {E::modelUnavailable("Unsupported Model"), "Unsupported Model"},
        {E::providerUnavailable(503, std::nullopt), "The transcription provider is temporarily unavailable."},
        {E::providerUnavailable(503, "busy"), "busy"},
        {E::requestRejected(418, std::nullopt), "The transcription provider rejected the request (HTTP 418)."},
        {E::requestRejected(400, std::string()), ""},
        {E::network("Connection refused"), "The remote transcription request failed: Connection refused"},
        {E::missingCredential(), "Add an API key to the selected remote transcription model."},
        {E::invalidEndpoint(), "The remote transcription service address is invalid."},
        {E::authenticationRejected(), "The API key was rejected or provider access is unavailable."},
        {E::rateLimited(), "The transcription provider's rate limit was reached. Try again shortly."},
        {E::invalidResponse(), "The provider returned an unreadable transcription result."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_STREQ(c.error.what(), c.description.c_str());
    }
    EXPECT_NE(E::insecureEndpoint().errorDescription().find("https"), std::string::npos);
    EXPECT_NE(E::invalidCredential().errorDescription().find("control character"), std::string::npos);
}

TEST(RemoteTranscriptionErrorTest, FileSizesUseDecimalUnitsWithOneDecimal) {
    EXPECT_EQ(formatFileByteCount(26'214'400), "26.2 MB");
    EXPECT_EQ(formatFileByteCount(999), "999 bytes");
    EXPECT_EQ(formatFileByteCount(1'500), "1.5 KB");
    EXPECT_EQ(formatFileByteCount(2'000'000'000), "2.0 GB");
}

TEST(RemoteTranscriptionErrorTest, StatusMapping) {
    struct Case {
        int status;
        std::optional<std::string> message;
        E expected;
    };
    const std::vector<Case> cases{
        {400, "Unsupported Model", E::modelUnavailable("Unsupported Model")},
        {400, "the MODEL field is wrong", E::modelUnavailable("the MODEL field is wrong")},
        {400, "Bad audio", E::requestRejected(400, "Bad audio")},
        {400, std::nullopt, E::requestRejected(400, std::nullopt)},
        {401, "model gone", E::authenticationRejected()},
        {403, std::nullopt, E::authenticationRejected()},
        {404, std::nullopt, E::modelUnavailable(std::nullopt)},
        {404, "no such model", E::modelUnavailable("no such model")},
        {413, "too big", E::fileTooLarge(26'214'400)},
        {429, "slow down", E::rateLimited()},
        {500, std::nullopt, E::providerUnavailable(500, std::nullopt)},
        {503, "busy", E::providerUnavailable(503, "busy")},
        {599, "x", E::providerUnavailable(599, "x")},
        {418, std::nullopt, E::requestRejected(418, std::nullopt)},
        {302, "moved", E::requestRejected(302, "moved")},
        {600, std::nullopt, E::requestRejected(600, std::nullopt)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapTranscriptionHTTPStatus(c.status, c.message), c.expected)
            << c.status << " " << c.message.value_or("<none>");
    }
    EXPECT_EQ(mapTranscriptionHTTPStatus(502, std::nullopt).errorDescription(),
              "The transcription provider is temporarily unavailable.");
    EXPECT_EQ(mapTranscriptionHTTPStatus(413, "ignored").errorDescription(),
              "The audio exceeds the provider's 26.2 MB upload limit.");
}

TEST(RemoteTranscriptionErrorTest, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(E::network("a"), E::network("a"));
    EXPECT_NE(E::network("a"), E::network("b"));
    EXPECT_NE(E::requestRejected(400, std::nullopt), E::requestRejected(401, std::nullopt));
    EXPECT_NE(E::requestRejected(400, std::nullopt), E::requestRejected(400, std::string()));
    EXPECT_NE(E::requestRejected(500, std::nullopt), E::providerUnavailable(500, std::nullopt));
    EXPECT_NE(E::fileTooLarge(1), E::fileTooLarge(2));
}

TEST(RemoteTranscriptionErrorTest, ProviderMessageFromTheEnvelope) {
    struct Case {
        std::string body;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases{
        {R"({"error":{"message":"inner"},"message":"outer"})", "inner"},
        {R"({"error":{"code":5},"message":"outer"})", "outer"},
        {R"({"error":null,"message":"outer"})", "outer"},
        {R"({"message":"busy","other":1})", "busy"},
        {R"({"error":{"message":""}})", ""},
        {R"({"error":"plain string","message":"outer"})", std::nullopt},
        {R"({"message":42})", std::nullopt},
        {R"({"error":{"message":7}})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"", std::nullopt},
        {"<html>oops</html>", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(providerErrorMessage(c.body, "k"), c.message) << c.body;
    // A 404 whose "error" is a plain string shows the default model text.
    EXPECT_EQ(mapTranscriptionHTTPStatus(404, providerErrorMessage(R"({"error":"x"})", "k")).errorDescription(),
              "The selected remote transcription model is unavailable. Edit the remote model.");
}

TEST(RemoteTranscriptionErrorTest, RedactsEveryOccurrenceOfTheKey) {
    EXPECT_EQ(providerErrorMessage(R"({"message":"key sk-1 bad; sk-1 again"})", "sk-1"),
              "key [REDACTED] bad; [REDACTED] again");
    EXPECT_EQ(providerErrorMessage(R"({"message":"key sk-1 bad"})", ""), "key sk-1 bad");
    EXPECT_EQ(redactAPIKey("SK-1 sk-1", "sk-1"), "SK-1 [REDACTED]");
    // A key that is part of the replacement text does not loop.
    EXPECT_EQ(redactAPIKey("R R", "R"), "[REDACTED] [REDACTED]");
}

} // namespace
} // namespace quillmere
