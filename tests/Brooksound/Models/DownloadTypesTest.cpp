#include <gtest/gtest.h>

#include "Brooksound/Models/DownloadTypes.hpp"

using namespace brooksound;

TEST(DownloadErrorText, EveryCase) {
    struct Case {
        DownloadError error;
        const char* text;
    };
    const Case cases[] = {
        {DownloadError::rateLimited(429, "M"), "Hugging Face rate limit encountered: M"},
        {DownloadError::downloadFailed("a.bin", 404),
         "Failed to download a.bin: The operation couldn't be completed. (HTTP error 404.)"},
        {DownloadError::modelNotFound("x.json"), "Model file not found: x.json"},
        {DownloadError::htmlErrorResponse("sub", "<html>"),
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("a", "empty file"),
         "Downloaded artifact for a is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("big.bin", 120.9),
         "Download of big.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::networkDisabled("download(x.bin)"), "Brooksound offline mode: download(x.bin) blocked"},
        {DownloadError::modelMissing("r", {"a.mlmodelc", "b.json"}),
         "Brooksound offline mode: required models missing for r: a.mlmodelc, b.json"},
        {DownloadError::modelMissing("r", {}), "Brooksound offline mode: required models missing for r: "},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(c.error.what()), c.text);
}

TEST(DownloadConfigDefaults, Values) {
    auto c = DownloadConfig::defaultConfig();
    EXPECT_EQ(c.timeout, 1800);
    EXPECT_EQ(c.minStallBytes, 1048576);
    EXPECT_EQ(c.stallWindow, 120);
    EXPECT_EQ(c.maxConcurrentFiles, 4);
}
