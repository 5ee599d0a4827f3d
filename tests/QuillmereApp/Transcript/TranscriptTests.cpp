#include <gtest/gtest.h>

#include "QuillmereApp/Transcription/Transcript.hpp"

namespace quillmere {
namespace {

TEST(Transcript, JSONForm) {
    auto bare = nlohmann::json::parse(R"({"text":"hi","segments":[]})").get<Transcript>();
    EXPECT_EQ(bare.text, "hi");
    EXPECT_EQ(bare.languageCode, std::nullopt);
    EXPECT_TRUE(bare.segments.empty());

    auto withNull = nlohmann::json::parse(R"({"text":"hi","segments":[],"languageCode":null,"extra":3})").get<Transcript>();
    EXPECT_EQ(withNull, bare);

    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"text":"hi"})").get<Transcript>());
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"text":"hi","segments":[{"startTime":0,"text":"a"}]})").get<Transcript>());

    Transcript full{"hello world", "en", {{0.0, 0.5, "hello"}, {0.5, 1.25, "world"}}};
    nlohmann::json encoded = full;
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({"text":"hello world","languageCode":"en","segments":[
        {"startTime":0.0,"endTime":0.5,"text":"hello"},{"startTime":0.5,"endTime":1.25,"text":"world"}]})"));
    EXPECT_EQ(encoded.get<Transcript>(), full);

    nlohmann::json noLanguage = bare;
    EXPECT_FALSE(noLanguage.contains("languageCode"));
}

TEST(Transcript, EqualityAndHash) {
    const std::hash<Transcript> hash;
    Transcript a{"x", std::nullopt, {{0.0, 1.0, "x"}}};
    Transcript b{"x", std::nullopt, {{-0.0, 1.0, "x"}}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(hash(a), hash(b));
    EXPECT_EQ(std::hash<TranscriptSegment>{}(a.segments[0]), std::hash<TranscriptSegment>{}(b.segments[0]));

    Transcript withLanguage = a;
    withLanguage.languageCode = "";
    EXPECT_NE(a, withLanguage);
    EXPECT_NE(hash(a), hash(withLanguage));
    Transcript moved = a;
    moved.segments[0].endTime = 1.5;
    EXPECT_NE(hash(a), hash(moved));
    Transcript twoSegments = a;
    twoSegments.segments.push_back({1.0, 2.0, ""});
    EXPECT_NE(hash(a), hash(twoSegments));
}

} // namespace
} // namespace quillmere
