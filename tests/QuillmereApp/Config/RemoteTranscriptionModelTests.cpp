#include <unordered_set>

#include <gtest/gtest.h>

#include "QuillmereApp/Storage/JSONCoding.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

using namespace quillmere;
using nlohmann::json;

namespace {
json modelJSON() {
    return json{{"id", "0b3c5a2e-8f1d-4c6b-9a7e-2d4f6a8b0c1e"}, {"name", "Whisper"}, {"provider", "openAI"},
                {"baseURL", " https://api.example.test "}, {"modelID", "whisper-1"},
                {"credentialID", "remote-transcription.0B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E"}};
}
} // namespace

TEST(RemoteTranscriptionModel, DecodesAndEncodesAllSixKeys) {
    auto model = modelJSON().get<RemoteTranscriptionModel>();
    EXPECT_EQ(model.id.uuidString(), "0B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E");
    EXPECT_EQ(model.provider, RemoteTranscriptionProvider::openAI);
    EXPECT_EQ(model.baseURL, " https://api.example.test "); // kept as entered
    json encoded = model;
    EXPECT_EQ(encoded.size(), 6u);
    EXPECT_EQ(encoded["id"], "0B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E");
    EXPECT_EQ(encoded.get<RemoteTranscriptionModel>(), model);
}

TEST(RemoteTranscriptionModel, EveryKeyIsRequiredAndTyped) {
    for (const char* key : {"id", "name", "provider", "baseURL", "modelID", "credentialID"}) {
        json missing = modelJSON();
        missing.erase(key);
        EXPECT_THROW(missing.get<RemoteTranscriptionModel>(), JSONDecodingError) << key;
        json wrongType = modelJSON();
        wrongType[key] = 7;
        EXPECT_THROW(wrongType.get<RemoteTranscriptionModel>(), JSONDecodingError) << key;
    }
    json badID = modelJSON();
    badID["id"] = "not-a-uuid";
    EXPECT_THROW(badID.get<RemoteTranscriptionModel>(), JSONDecodingError);
}

TEST(RemoteTranscriptionProvider, ExactRawValuesOnly) {
    EXPECT_EQ(json("openAI").get<RemoteTranscriptionProvider>(), RemoteTranscriptionProvider::openAI);
    EXPECT_EQ(json("openRouter").get<RemoteTranscriptionProvider>(), RemoteTranscriptionProvider::openRouter);
    EXPECT_EQ(json("gemini").get<RemoteTranscriptionProvider>(), RemoteTranscriptionProvider::gemini);
    for (const char* bad : {"OpenAI", "openai", ""}) {
        EXPECT_FALSE(remoteTranscriptionProviderFromString(bad)) << bad;
        EXPECT_THROW(json(bad).get<RemoteTranscriptionProvider>(), JSONDecodingError) << bad;
    }
    ASSERT_EQ(kAllRemoteTranscriptionProviders.size(), 3u);
    EXPECT_EQ(kAllRemoteTranscriptionProviders[0], RemoteTranscriptionProvider::openAI);
    EXPECT_EQ(kAllRemoteTranscriptionProviders[2], RemoteTranscriptionProvider::gemini);
}

TEST(TranscriptionModelSelection, RoundTripAndRequiredKeys) {
    TranscriptionModelSelection remote{TranscriptionModelKind::remote, "0B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E"};
    json encoded = remote;
    EXPECT_EQ(encoded, (json{{"kind", "remote"}, {"identifier", "0B3C5A2E-8F1D-4C6B-9A7E-2D4F6A8B0C1E"}}));
    EXPECT_EQ(encoded.get<TranscriptionModelSelection>(), remote);
    EXPECT_THROW((json{{"kind", "local"}}).get<TranscriptionModelSelection>(), JSONDecodingError);
    EXPECT_THROW((json{{"kind", "cloud"}, {"identifier", "x"}}).get<TranscriptionModelSelection>(), JSONDecodingError);
}

TEST(ResolvedTranscriptionTarget, EqualityAndHashing) {
    auto model = modelJSON().get<RemoteTranscriptionModel>();
    auto target = RemoteTranscriptionTarget::from(model);
    auto otherCredential = target;
    otherCredential.credentialID = "another";

    EXPECT_EQ(ResolvedTranscriptionTarget::local("a"), ResolvedTranscriptionTarget::local("a"));
    EXPECT_NE(ResolvedTranscriptionTarget::local("a"), ResolvedTranscriptionTarget::local("b"));
    EXPECT_NE(ResolvedTranscriptionTarget::local(""), ResolvedTranscriptionTarget::remote(target));
    EXPECT_NE(ResolvedTranscriptionTarget::remote(target), ResolvedTranscriptionTarget::remote(otherCredential));

    std::unordered_set<ResolvedTranscriptionTarget> set{ResolvedTranscriptionTarget::remote(target),
                                                        ResolvedTranscriptionTarget::remote(otherCredential),
                                                        ResolvedTranscriptionTarget::remote(target)};
    EXPECT_EQ(set.size(), 2u);
}
