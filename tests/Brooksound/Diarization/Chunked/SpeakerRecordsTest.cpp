#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "Brooksound/Diarization/SpeakerRecords.hpp"
#include "EmbeddingFixtures.hpp"

using namespace brooksound;
using namespace chunkedtest;
using namespace std::chrono_literals;

namespace {

RawEmbedding rawAt(size_t axis, SpeakerTimestamp when) { return RawEmbedding(quill::UUID(), basis(axis % 256), when); }

// Started again with QUILL_PRINT_SENDABLE_ID set, this program only prints the id and leaves, before any test.
[[maybe_unused]] const bool printedForParent = [] {
    if (!std::getenv("QUILL_PRINT_SENDABLE_ID")) return false;
    std::printf("sendable=%lld\n", static_cast<long long>(sendableSpeakerId("speaker-3")));
    std::fflush(stdout);
    std::_Exit(0);
}();

std::string runSelf() {
    std::string command = "QUILL_PRINT_SENDABLE_ID=1 /proc/" + std::to_string(getpid()) + "/exe";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), int(buffer.size()), pipe)) out += buffer.data();
    pclose(pipe);
    auto at = out.find("sendable=");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

} // namespace

TEST(SpeakerRecords, DefaultConstructionUsesUuidAndNormalizes) {
    Speaker s(std::nullopt, std::nullopt, basis(3, 256, 5.0f), 2.0f);
    EXPECT_TRUE(quill::UUID::fromString(s.id()).has_value()) << s.id();
    EXPECT_EQ(s.name, s.id());
    EXPECT_EQ(s.createdAt, s.updatedAt);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_TRUE(s.rawEmbeddings.empty());
    EXPECT_NEAR(norm(s.currentEmbedding), 1.0, 1e-6);
    EXPECT_FALSE(s.isPermanent);
}

TEST(SpeakerRecords, WeakUpdateChangesNothing) {
    Speaker s("1", std::nullopt, basis(0), 1.0f);
    const auto before = s.updatedAt;
    s.updateMainEmbedding(std::vector<float>(256, 0.0f), quill::UUID(), 3.0f, 0.9f);
    // A norm just under 0.1 is still too weak.
    s.updateMainEmbedding(basis(1, 256, 0.099f), quill::UUID(), 3.0f, 0.9f);
    EXPECT_EQ(s.duration, 1.0f);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_TRUE(s.rawEmbeddings.empty());
    EXPECT_EQ(s.updatedAt, before);
    EXPECT_EQ(s.currentEmbedding, basis(0));
}

TEST(SpeakerRecords, HistoryIsBoundedAtFifty) {
    Speaker s("1", std::nullopt, basis(0), 0.0f);
    std::vector<quill::UUID> ids;
    for (int i = 0; i < 60; ++i) {
        ids.emplace_back();
        s.updateMainEmbedding(basis(size_t(i % 5)), ids.back(), 1.0f, 0.9f);
    }
    ASSERT_EQ(s.rawEmbeddings.size(), 50u);
    EXPECT_EQ(s.rawEmbeddings.front().segmentId, ids[10]);
    EXPECT_EQ(s.rawEmbeddings.back().segmentId, ids[59]);
    EXPECT_EQ(s.updateCount, 61);
    EXPECT_FLOAT_EQ(s.duration, 60.0f);
    EXPECT_NEAR(norm(s.currentEmbedding), 1.0, 1e-5);
}

TEST(SpeakerRecords, OverlongDecodedHistoryDropsOneEntryPerAdd) {
    Speaker s("1", std::nullopt, basis(0), 0.0f);
    const auto t0 = std::chrono::system_clock::now();
    for (int i = 0; i < 70; ++i) s.rawEmbeddings.push_back(rawAt(size_t(i), t0));
    const auto second = s.rawEmbeddings[1].segmentId;
    s.addRawEmbedding(rawAt(7, t0));
    ASSERT_EQ(s.rawEmbeddings.size(), 70u);
    EXPECT_EQ(s.rawEmbeddings.front().segmentId, second);
}

TEST(SpeakerRecords, MergeKeepsNewestFiftyOrJoinedOrder) {
    const auto t0 = std::chrono::system_clock::now();
    struct Case {
        int own, other;
        size_t kept;
        bool newestFirst;
    };
    for (const Case c : {Case{30, 30, 50, true}, Case{20, 20, 40, false}}) {
        Speaker a("a", std::nullopt, basis(0), 1.0f);
        Speaker b("b", std::nullopt, basis(1), 2.0f);
        // Timestamps interleave so that newest-first differs from joined order.
        for (int i = 0; i < c.own; ++i) a.rawEmbeddings.push_back(rawAt(0, t0 + std::chrono::seconds(2 * i)));
        for (int i = 0; i < c.other; ++i) b.rawEmbeddings.push_back(rawAt(1, t0 + std::chrono::seconds(2 * i + 1)));
        b.updateCount = 4;
        const auto joinedFirst = a.rawEmbeddings.front().segmentId;
        a.mergeWith(b, std::string("Joined"));
        ASSERT_EQ(a.rawEmbeddings.size(), c.kept);
        EXPECT_EQ(a.name, "Joined");
        EXPECT_FLOAT_EQ(a.duration, 3.0f);
        EXPECT_EQ(a.updateCount, 5);
        if (c.newestFirst) {
            for (size_t i = 1; i < a.rawEmbeddings.size(); ++i)
                EXPECT_GT(a.rawEmbeddings[i - 1].timestamp, a.rawEmbeddings[i].timestamp);
            EXPECT_EQ(a.rawEmbeddings.front().timestamp, t0 + std::chrono::seconds(59));
            EXPECT_EQ(a.rawEmbeddings.back().timestamp, t0 + std::chrono::seconds(10));
        } else {
            EXPECT_EQ(a.rawEmbeddings.front().segmentId, joinedFirst);
            EXPECT_EQ(a.rawEmbeddings[20].timestamp, t0 + std::chrono::seconds(1));
            // Equal halves of two orthogonal axes.
            EXPECT_NEAR(a.currentEmbedding[0], std::sqrt(0.5), 1e-5);
            EXPECT_NEAR(a.currentEmbedding[1], std::sqrt(0.5), 1e-5);
        }
    }
}

TEST(SpeakerRecords, UpdateWithOtherLengthAppendsWithoutAveraging) {
    Speaker s("1", std::nullopt, basis(0), 0.0f);
    s.updateMainEmbedding(basis(0), quill::UUID(), 1.0f, 0.9f);
    s.updateMainEmbedding(basis(2, 192), quill::UUID(), 1.0f, 0.9f);
    ASSERT_EQ(s.rawEmbeddings.size(), 2u);
    EXPECT_EQ(s.rawEmbeddings[1].embedding.size(), 192u);
    EXPECT_EQ(s.currentEmbedding, basis(0)); // the 192-value entry is skipped by the mean
    EXPECT_EQ(s.updateCount, 3);
}

TEST(SpeakerRecords, RemovingOnlyEntryKeepsMainEmbedding) {
    Speaker s("1", std::nullopt, basis(0), 0.0f);
    const quill::UUID segment;
    s.updateMainEmbedding(basis(4), segment, 1.0f, 0.9f);
    const auto main = s.currentEmbedding;
    auto removed = s.removeRawEmbedding(segment);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->segmentId, segment);
    EXPECT_TRUE(s.rawEmbeddings.empty());
    EXPECT_EQ(s.currentEmbedding, main);
    EXPECT_FALSE(s.removeRawEmbedding(quill::UUID()).has_value());
}

TEST(SpeakerRecords, FirstUpdateWithoutHistoryTakesNewEmbedding) {
    Speaker s("1", std::nullopt, basis(0), 0.0f);
    s.updateMainEmbedding(basis(1, 256, 3.0f), quill::UUID(), 1.0f, 0.9f);
    ASSERT_EQ(s.rawEmbeddings.size(), 1u);
    EXPECT_EQ(s.currentEmbedding, basis(1));
}

TEST(SpeakerRecords, JsonRoundTripAndRequiredKeys) {
    Speaker s("speaker-3", "Ann", basis(5), 4.5f, std::nullopt, std::nullopt, true);
    s.updateMainEmbedding(basis(6), quill::UUID(), 1.0f, 0.9f);
    nlohmann::json j = s;
    // Dates are seconds since 2001-01-01.
    const double expected =
        std::chrono::duration<double>(s.createdAt.time_since_epoch()).count() - 978307200.0;
    EXPECT_NEAR(j.at("createdAt").get<double>(), expected, 1e-3);
    EXPECT_EQ(j.at("rawEmbeddings")[0].at("segmentId").get<std::string>(), s.rawEmbeddings[0].segmentId.uuidString());

    Speaker back = speakerFromJson(nlohmann::json::parse(j.dump()));
    EXPECT_EQ(back.id(), "speaker-3");
    EXPECT_EQ(back.name, "Ann");
    EXPECT_EQ(back.currentEmbedding, s.currentEmbedding);
    EXPECT_EQ(back.duration, s.duration);
    EXPECT_EQ(back.updateCount, 2);
    EXPECT_TRUE(back.isPermanent);
    ASSERT_EQ(back.rawEmbeddings.size(), 1u);
    EXPECT_EQ(back.rawEmbeddings[0].segmentId, s.rawEmbeddings[0].segmentId);
    EXPECT_NEAR(std::chrono::duration<double>(back.updatedAt - s.updatedAt).count(), 0.0, 1e-5);

    for (const char* key : {"isPermanent", "rawEmbeddings", "updateCount", "currentEmbedding"}) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(speakerFromJson(missing), nlohmann::json::exception) << key;
    }
    auto wrongType = j;
    wrongType["isPermanent"] = "yes";
    EXPECT_THROW(speakerFromJson(wrongType), nlohmann::json::exception);
}

TEST(SpeakerRecords, DecodingKeepsValuesAsStored) {
    nlohmann::json j = Speaker("1", std::nullopt, basis(0), 1.0f);
    j["currentEmbedding"] = std::vector<float>(256, 2.0f);
    EXPECT_EQ(speakerFromJson(j).currentEmbedding, std::vector<float>(256, 2.0f));
}

TEST(SpeakerRecords, SendableIdsFromNumericTexts) {
    struct Case {
        const char* id;
        int64_t expected;
    };
    for (const Case c : {Case{"42", 42}, Case{"+42", 42}, Case{"-7", -7}, Case{"-9223372036854775808", INT64_MIN}}) {
        Speaker s(std::string(c.id), std::nullopt, basis(0), 0.0f);
        EXPECT_EQ(s.toSendable().id, c.expected) << c.id;
    }
    for (const char* id : {"speaker-3", "+", "4 2", "9223372036854775808", ""}) EXPECT_GE(sendableSpeakerId(id), 0) << id;
}

TEST(SpeakerRecords, SendableIdIsStableAcrossProcesses) {
    const std::string first = runSelf();
    const std::string second = runSelf();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, "sendable=" + std::to_string(sendableSpeakerId("speaker-3")));
    EXPECT_NE(sendableSpeakerId("speaker-3"), sendableSpeakerId("speaker-4"));
}

TEST(SpeakerRecords, SendableEqualityHashAndDisplayName) {
    const auto now = std::chrono::system_clock::now();
    SendableSpeaker a(5, "Ann", 1.0f, basis(0), now, now);
    SendableSpeaker sameOtherEmbedding(5, "Ann", 2.0f, basis(1), now, now);
    SendableSpeaker otherName(5, "Bea", 1.0f, basis(0), now, now);
    EXPECT_EQ(a, sameOtherEmbedding);
    EXPECT_NE(a, otherName);
    EXPECT_EQ(std::hash<SendableSpeaker>{}(a), std::hash<SendableSpeaker>{}(otherName));
    EXPECT_EQ(SendableSpeaker(12, "", 0, {}, now, now).displayName(), "Speaker #12");
    EXPECT_EQ(a.displayName(), "Ann");

    Speaker s1("x", std::nullopt, basis(0), 0), s2("x", std::nullopt, basis(1), 3);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(std::hash<Speaker>{}(s1), std::hash<Speaker>{}(s2));
}
