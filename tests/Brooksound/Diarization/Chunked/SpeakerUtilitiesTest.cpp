#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Brooksound/Diarization/SpeakerUtilities.hpp"
#include "EmbeddingFixtures.hpp"
#include "../../Models/FakeHub.hpp"

using namespace brooksound;
using namespace chunkedtest;
using U = SpeakerUtilities;

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<RawEmbedding> history(int count, SpeakerTimestamp start, int stride, int offset, size_t axis) {
    std::vector<RawEmbedding> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(quill::UUID(), basis(axis), start + std::chrono::seconds(stride * i + offset));
    return out;
}
} // namespace

TEST(SpeakerUtilities, CosineDistanceOfKnownPairs) {
    std::vector<float> minus0 = basis(0);
    minus0[0] = -1;
    EXPECT_FLOAT_EQ(U::cosineDistance(basis(0), basis(0)), 0.0f);
    EXPECT_FLOAT_EQ(U::cosineDistance(basis(0), minus0), 2.0f);
    EXPECT_FLOAT_EQ(U::cosineDistance(basis(0), basis(1)), 1.0f);
    // Not unit length: the square-root path gives the same answer.
    EXPECT_NEAR(U::cosineDistance(basis(0, 256, 3.0f), atDistance(0.3f)), 0.3f, 1e-5);
}

TEST(SpeakerUtilities, CosineDistanceFailuresAreInfinityWithTheirLine) {
    quill::testing::LogCapture log;
    EXPECT_EQ(U::cosineDistance(basis(0), basis(0, 192)), kInf);
    EXPECT_TRUE(log.contains("Invalid embeddings: a.count=256, b.count=192"));
    EXPECT_EQ(U::cosineDistance({}, {}), kInf);
    EXPECT_TRUE(log.contains("Invalid embeddings: a.count=0, b.count=0"));
    EXPECT_EQ(U::cosineDistance(std::vector<float>(256, 0.0f), basis(0)), kInf);
    EXPECT_EQ(log.count("Zero magnitude embedding detected"), 1u);
}

TEST(SpeakerUtilities, ValidationLinesAndStrictMagnitude) {
    std::vector<float> withInf = basis(0);
    withInf[3] = std::numeric_limits<float>::infinity();
    std::vector<float> withNan = basis(0);
    withNan[3] = std::nanf("");
    struct Case {
        std::vector<float> v;
        float minimum;
        bool valid;
        const char* line;
    };
    const Case cases[] = {
        {{}, 0.1f, false, "Empty embedding"},
        {std::vector<float>(256, 0.0f), 0.1f, false, "Low magnitude embedding: 0.0"},
        {withInf, 0.1f, false, "Embedding contains NaN or Inf"},
        {withNan, 0.1f, false, "Low magnitude embedding: nan"},
        {{3.0f, 4.0f}, 5.0f, false, "Low magnitude embedding: 5.0"}, // equal to the minimum fails
        {{3.0f, 4.0f}, 4.99f, true, nullptr},
    };
    for (const auto& c : cases) {
        quill::testing::LogCapture log;
        EXPECT_EQ(U::validateEmbedding(c.v, c.minimum), c.valid) << (c.line ? c.line : "valid");
        EXPECT_EQ(U::isValidEmbedding(c.v, c.minimum), c.valid);
        if (c.line) EXPECT_TRUE(log.contains(c.line)) << c.line;
        else EXPECT_TRUE(log.lines("SpeakerUtilities").empty());
    }
}

TEST(SpeakerUtilities, DecisionTable) {
    const auto& st = U::AssignmentConfig::standard;
    const auto& strict = U::AssignmentConfig::strict;
    struct Case {
        float d, t;
        const U::AssignmentConfig* config;
        bool assign, update;
        const char* reason;
    };
    const Case cases[] = {
        {0.1f, 0.5f, &st, true, false, "Very high confidence match"},
        {0.1f, 4.0f, &st, true, true, "Very high confidence match"},
        {0.5f, 2.0f, &st, true, false, "Sufficient confidence and duration"},
        {0.4f, 5.0f, &st, true, true, "Sufficient confidence and duration"},
        {0.5f, 5.0f, &st, true, false, "Sufficient confidence and duration"}, // above the update distance
        {0.6f, 0.5f, &st, false, false, "Duration too short"},
        {0.7f, 9.0f, &st, false, false, "Distance too far"},
        {0.6f, 2.0f, &strict, false, false, "Distance too far"},
        {std::nanf(""), 9.0f, &st, false, false, "Duration too short"},
    };
    for (const auto& c : cases) {
        auto d = U::makeAssignmentDecision(c.d, c.t, *c.config);
        EXPECT_EQ(d.shouldAssign, c.assign) << c.d << " " << c.t;
        EXPECT_EQ(d.shouldUpdate, c.update) << c.d << " " << c.t;
        EXPECT_EQ(d.reason, c.reason) << c.d << " " << c.t;
        if (!std::isnan(c.d)) EXPECT_NEAR(d.confidence, 1 - c.d, 1e-6);
    }
}

TEST(SpeakerUtilities, RunningUpdateAndMean) {
    auto keepOld = U::updateEmbedding(basis(0, 256, 2.0f), basis(1), 1.0f);
    auto takeNew = U::updateEmbedding(basis(0), basis(1, 256, 2.0f), 0.0f);
    ASSERT_TRUE(keepOld && takeNew);
    EXPECT_EQ(*keepOld, basis(0));
    EXPECT_EQ(*takeNew, basis(1));
    quill::testing::LogCapture log;
    EXPECT_FALSE(U::updateEmbedding(basis(0), basis(1, 192), 0.5f));
    EXPECT_FALSE(U::blendEmbedding({}, basis(1), 0.5f));
    EXPECT_EQ(log.count("Invalid embeddings for update"), 2u);

    auto mean = U::averageEmbeddings({{1, 0}, {0, 1}, {1, 1, 1}});
    ASSERT_TRUE(mean);
    ASSERT_EQ(mean->size(), 2u);
    EXPECT_NEAR((*mean)[0], 0.7071, 1e-4);
    EXPECT_NEAR((*mean)[1], 0.7071, 1e-4);
    EXPECT_FALSE(U::meanEmbedding({}));
    EXPECT_FALSE(U::averageEmbeddings({{}, {1, 2}}));
}

TEST(SpeakerUtilities, ClosestSpeakerPrefersEarlierOnTies) {
    std::vector<Speaker> speakers{Speaker("a", std::nullopt, basis(1), 0), Speaker("b", std::nullopt, basis(2), 0),
                                  Speaker("c", std::nullopt, basis(0, 192), 0)};
    auto [index, distance] = U::findClosestSpeaker(basis(0), speakers);
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, 0u);
    EXPECT_FLOAT_EQ(distance, 1.0f);
    auto none = U::findClosestSpeaker(basis(0), {});
    EXPECT_FALSE(none.first);
    EXPECT_EQ(none.second, kInf);
}

TEST(SpeakerUtilities, CreationValidates) {
    const auto& st = U::AssignmentConfig::standard;
    auto shortOne = U::prepareSpeakerCreation("7", std::nullopt, basis(0), 2.0f, st);
    ASSERT_TRUE(std::holds_alternative<U::CreationFailure>(shortOne));
    EXPECT_EQ(std::get<U::CreationFailure>(shortOne).message, "Duration 2.0 < minimum 4.0");
    auto weak = U::prepareSpeakerCreation("7", std::nullopt, basis(0, 256, 0.05f), 5.0f, st);
    EXPECT_EQ(std::get<U::CreationFailure>(weak).message, "Invalid embedding: failed quality checks");
    auto ok = U::prepareSpeakerCreation("7", std::nullopt, basis(0, 256, 3.0f), 5.0f, st);
    const auto& params = std::get<U::SpeakerCreationParams>(ok);
    EXPECT_EQ(params.name, "Speaker 7");
    EXPECT_EQ(params.embedding, basis(0));

    quill::testing::LogCapture log;
    EXPECT_FALSE(U::createSpeaker("8", std::nullopt, basis(0), 1.0f, st));
    EXPECT_TRUE(log.contains("Failed to create speaker: Duration 1.0 < minimum 4.0"));
    auto speaker = U::createSpeaker("8", std::string("Eve"), basis(1, 256, 2.0f), 4.0f, st);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->name, "Eve");
    EXPECT_EQ(speaker->currentEmbedding, basis(1));
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
}

TEST(SpeakerUtilities, HistoryAppendAndRemove) {
    const auto t0 = std::chrono::system_clock::now();
    auto full = history(50, t0, 1, 0, 0);
    auto appended = U::appendRawEmbedding(full, quill::UUID(), basis(1, 256, 2.0f), t0, 50);
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->first.size(), 50u);
    EXPECT_EQ(appended->first.front().segmentId, full[1].segmentId);
    EXPECT_EQ(appended->first.back().embedding, basis(1));
    EXPECT_FALSE(U::appendRawEmbedding(history(1, t0, 1, 0, 0), quill::UUID(), basis(1), t0, 50)->second);
    EXPECT_TRUE(U::appendRawEmbedding(history(2, t0, 1, 0, 0), quill::UUID(), basis(1), t0, 50)->second);
    quill::testing::LogCapture log;
    const quill::UUID weakId;
    EXPECT_FALSE(U::appendRawEmbedding({}, weakId, std::vector<float>(4, 0.0f), t0, 50));
    EXPECT_TRUE(log.contains("Invalid embedding for segment " + weakId.uuidString()));

    auto twice = history(3, t0, 1, 0, 0);
    twice[2].segmentId = twice[0].segmentId;
    auto removed = U::removeRawEmbedding(twice, twice[0].segmentId);
    ASSERT_TRUE(removed.removed);
    EXPECT_EQ(removed.list.size(), 2u);
    EXPECT_EQ(removed.list[1].segmentId, twice[0].segmentId);
    EXPECT_TRUE(removed.shouldRecalculate);
    auto last = U::removeRawEmbedding(history(1, t0, 1, 0, 0), twice[0].segmentId);
    EXPECT_FALSE(last.removed);
    auto one = history(1, t0, 1, 0, 0);
    auto emptied = U::removeRawEmbedding(one, one[0].segmentId);
    EXPECT_TRUE(emptied.list.empty());
    EXPECT_FALSE(emptied.shouldRecalculate);
}

TEST(SpeakerUtilities, SpeakerUpdateWithOtherLengthKeepsHistoryAndDuration) {
    const auto t0 = std::chrono::system_clock::now();
    quill::testing::LogCapture log;
    auto result = U::computeSpeakerUpdate(basis(0, 192), history(2, t0, 1, 0, 0), basis(1, 256, 2.0f), quill::UUID(),
                                          3.0f, 2.0f, 0.9f, 1.0f);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->updatedMainEmbedding);
    EXPECT_TRUE(log.contains("Invalid embeddings for update"));
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 3u);
    EXPECT_FLOAT_EQ(result->updatedDuration, 5.0f);
    EXPECT_TRUE(result->shouldRecalculate);
    EXPECT_FALSE(U::computeSpeakerUpdate(basis(0), {}, basis(1), quill::UUID(), 0, 0.5f, 0.9f, 1.0f));
    auto same = U::computeSpeakerUpdate(basis(0), {}, basis(1), quill::UUID(), 0, 1.0f, 0.0f, 1.0f);
    ASSERT_TRUE(same && same->updatedMainEmbedding);
    EXPECT_EQ(*same->updatedMainEmbedding, basis(1));
}

TEST(SpeakerUtilities, MergeSpeakerData) {
    const auto t0 = std::chrono::system_clock::now();
    auto a = history(30, t0, 2, 0, 0);
    auto b = history(30, t0, 2, 1, 1);
    auto big = U::mergeSpeakerData(a, b, 50, 1.0f, 2.0f);
    ASSERT_EQ(big.rawEmbeddings.size(), 50u);
    EXPECT_EQ(big.rawEmbeddings.front().timestamp, t0 + std::chrono::seconds(59));
    EXPECT_EQ(big.rawEmbeddings.back().timestamp, t0 + std::chrono::seconds(10));
    EXPECT_FLOAT_EQ(big.duration, 3.0f);
    ASSERT_TRUE(big.mainEmbedding);

    auto small = U::mergeSpeakerData(history(20, t0, 2, 0, 0), history(20, t0, 2, 1, 1), 50, 0, 0);
    ASSERT_EQ(small.rawEmbeddings.size(), 40u);
    EXPECT_EQ(small.rawEmbeddings[19].timestamp, t0 + std::chrono::seconds(38));
    EXPECT_EQ(small.rawEmbeddings[20].timestamp, t0 + std::chrono::seconds(1));
    EXPECT_NEAR((*small.mainEmbedding)[0], std::sqrt(0.5), 1e-5);
    EXPECT_FALSE(U::mergeSpeakerData({}, {}, 50, 0, 0).mainEmbedding);
}
