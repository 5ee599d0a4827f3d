#include <gtest/gtest.h>

#include <unordered_set>

#include "QuillmereApp/Storage/SessionAudioFile.hpp"

using quillmere::SessionAudioFile;
using nlohmann::json;

TEST(SessionAudioFileTest, OnlyPathDecodesAndEncodesBackToOnlyPath) {
    auto file = json::parse(R"({"path":"/r/A.m4a"})").get<SessionAudioFile>();
    EXPECT_EQ(file.path, "/r/A.m4a");
    EXPECT_FALSE(file.durationSeconds);
    EXPECT_FALSE(file.sampleRate);
    EXPECT_FALSE(file.channels);
    EXPECT_FALSE(file.format);
    EXPECT_FALSE(file.byteCount);
    EXPECT_EQ(json(file), json::parse(R"({"path":"/r/A.m4a"})"));
}

TEST(SessionAudioFileTest, FullRecordRoundTripsWithItsKeys) {
    SessionAudioFile file{"/r/B.m4a", 2.5, 48000.0, 2, "aac", 5000000000LL};
    json encoded = file;
    EXPECT_EQ(encoded, json::parse(R"({"path":"/r/B.m4a","durationSeconds":2.5,"sampleRate":48000.0,
        "channels":2,"format":"aac","byteCount":5000000000})"));
    EXPECT_EQ(encoded.get<SessionAudioFile>(), file);
}

TEST(SessionAudioFileTest, MissingPathOrWrongTypesFailToDecode) {
    for (const char* text : {R"({})", R"({"durationSeconds":1.0})", R"({"path":3})",
                             R"({"path":"/a","channels":"two"})", R"({"path":"/a","format":1})"}) {
        EXPECT_ANY_THROW(json::parse(text).get<SessionAudioFile>()) << text;
    }
}

TEST(SessionAudioFileTest, NullOptionalKeysDecodeAsAbsent) {
    auto file = json::parse(R"({"path":"/a","sampleRate":null,"byteCount":null})").get<SessionAudioFile>();
    EXPECT_FALSE(file.sampleRate);
    EXPECT_FALSE(file.byteCount);
}

TEST(SessionAudioFileTest, EqualityAndHashCoverEveryField) {
    SessionAudioFile base{"/a", 1.0, 16000.0, 1, "aac", 10};
    std::vector<SessionAudioFile> variants(6, base);
    variants[0].path = "/b";
    variants[1].durationSeconds.reset();
    variants[2].sampleRate = 8000.0;
    variants[3].channels = 2;
    variants[4].format = "wav";
    variants[5].byteCount = 11;
    std::unordered_set<SessionAudioFile> set{base};
    for (const auto& v : variants) {
        EXPECT_NE(v, base);
        set.insert(v);
    }
    EXPECT_EQ(set.size(), 7u);
    EXPECT_TRUE(set.contains(SessionAudioFile{"/a", 1.0, 16000.0, 1, "aac", 10}));
}
