#include <gtest/gtest.h>

#include <limits>

#include "Brooksound/Diarization/SpeakerManager.hpp"
#include "EmbeddingFixtures.hpp"
#include "../../Models/FakeHub.hpp"

using namespace brooksound;
using namespace chunkedtest;
using Mode = SpeakerInitializationMode;

namespace {
// The chunked diarizer's thresholds for its default base of 0.7.
SpeakerManager chunkedManager() { return SpeakerManager(0.7f * 1.2f, 0.7f * 0.8f, 1.0f, 2.0f); }

Speaker known(const std::string& id, size_t axis, bool permanent = false) {
    Speaker s(id, std::nullopt, basis(axis), 1.0f, std::nullopt, std::nullopt, permanent);
    s.addRawEmbedding(RawEmbedding(quill::UUID(), basis(axis), std::chrono::system_clock::now()));
    return s;
}
} // namespace

TEST(SpeakerManager, FirstAssignmentCreatesSpeakerOne) {
    quill::testing::LogCapture log;
    auto m = chunkedManager();
    auto s = m.assignSpeaker(basis(0, 256, 4.0f), 2.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id(), "1");
    EXPECT_EQ(s->name, "Speaker 1");
    EXPECT_EQ(s->rawEmbeddings.size(), 1u);
    EXPECT_EQ(s->updateCount, 1);
    EXPECT_EQ(s->currentEmbedding, basis(0));
    EXPECT_EQ(m.nextSpeakerId(), 2);
    EXPECT_EQ(m.highestSpeakerId(), 1);
    EXPECT_TRUE(log.contains("Created new speaker 1 (distance to closest: inf)"));

    auto again = m.assignSpeaker(basis(0), 1.5f);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), "1");
    EXPECT_EQ(again->rawEmbeddings.size(), 2u);
    EXPECT_EQ(again->updateCount, 2);
    EXPECT_FLOAT_EQ(again->duration, 3.5f);
    EXPECT_EQ(m.speakerCount(), 1);
}

TEST(SpeakerManager, JoinBetweenThresholdsChangesOnlyDurationAndTime) {
    auto m = chunkedManager();
    m.assignSpeaker(basis(0), 2.0f);
    const auto before = *m.getSpeaker("1");
    auto s = m.assignSpeaker(atDistance(0.7f), 1.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id(), "1");
    EXPECT_EQ(s->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(s->rawEmbeddings.size(), 1u);
    EXPECT_EQ(s->updateCount, 1);
    EXPECT_FLOAT_EQ(s->duration, 3.0f);
    EXPECT_GE(s->updatedAt, before.updatedAt);
    // Beyond 0.84 a long segment makes a second speaker.
    EXPECT_EQ(m.assignSpeaker(atDistance(0.9f), 1.0f)->id(), "2");
}

TEST(SpeakerManager, RefusalsAndSkips) {
    quill::testing::LogCapture log;
    auto m = chunkedManager();
    EXPECT_FALSE(m.assignSpeaker(basis(0), 0.5f));
    EXPECT_TRUE(log.contains("Audio segment too short (0.5s) to create new speaker"));
    EXPECT_EQ(m.nextSpeakerId(), 1);
    EXPECT_FALSE(m.assignSpeaker(basis(0, 192), 5.0f));
    EXPECT_TRUE(log.contains("Invalid embedding size: 192"));
    EXPECT_EQ(m.speakerCount(), 0);

    // A stored speaker of another length is never matched.
    m.upsertSpeaker("odd", std::nullopt, basis(0, 192), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    auto s = m.assignSpeaker(basis(0), 2.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id(), "1");
    EXPECT_TRUE(log.contains("Invalid embeddings: a.count=256, b.count=192"));
}

TEST(SpeakerManager, ExplicitThresholdsZeroAndAboveTwo) {
    auto m = chunkedManager();
    m.assignSpeaker(basis(0), 2.0f);
    EXPECT_EQ(m.assignSpeaker(basis(0), 2.0f, 0.0f)->id(), "2");
    std::vector<float> opposite = basis(0);
    opposite[0] = -1;
    EXPECT_EQ(m.assignSpeaker(basis(5), 2.0f, 2.5f)->id(), "1"); // ties at distance 1 go to the first id
    EXPECT_EQ(m.assignSpeaker(opposite, 2.0f, 2.5f)->id(), "1");
    EXPECT_EQ(m.speakerCount(), 2);
}

TEST(SpeakerManager, FindSpeakerAtExactThresholdUnlikeAssignment) {
    auto m = chunkedManager();
    m.assignSpeaker(basis(0), 2.0f);
    const auto probe = atDistance(0.5f);
    const float d = m.findClosestSpeaker(probe).second;
    EXPECT_EQ(m.findSpeaker(probe, d), std::optional<std::string>("1"));
    EXPECT_FALSE(m.findSpeaker(probe, std::nextafter(d, 0.0f)));
    auto matches = m.findMatchingSpeakers(probe, d);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(m.assignSpeaker(probe, 2.0f, d)->id(), "2");
}

TEST(SpeakerManager, ZeroEmbeddingCreatesSpeakerWithoutHistory) {
    auto m = chunkedManager();
    m.assignSpeaker(basis(0), 2.0f);
    auto s = m.assignSpeaker(std::vector<float>(256, 0.0f), 1.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id(), "2");
    EXPECT_TRUE(s->rawEmbeddings.empty());
    EXPECT_FALSE(m.assignSpeaker(std::vector<float>(256, 0.0f), 0.2f));
}

TEST(SpeakerManager, LoadingModesAndCounters) {
    quill::testing::LogCapture log;
    auto m = chunkedManager();
    m.initializeKnownSpeakers({known("2", 2), known("5", 5)}, Mode::skip, true);
    EXPECT_EQ(m.nextSpeakerId(), 6);
    EXPECT_TRUE(log.contains("Initialized with 2 known speakers, next ID will be: 6"));
    m.initializeKnownSpeakers({known("3", 3)}, Mode::merge, true);
    EXPECT_EQ(m.nextSpeakerId(), 6);
    EXPECT_EQ(m.highestSpeakerId(), 5);

    Speaker first = known("7", 7), second = known("7", 8);
    second.name = "Second";
    second.duration = 2.0f;
    second.updateCount = 3;
    {
        auto skip = chunkedManager();
        skip.initializeKnownSpeakers({first, second}, Mode::skip, true);
        EXPECT_EQ(skip.getSpeaker("7")->currentEmbedding, basis(7));
        EXPECT_TRUE(log.contains("Speaker 7 is already initialized. Skipping new speaker."));
    }
    {
        auto over = chunkedManager();
        over.initializeKnownSpeakers({first, second}, Mode::overwrite, true);
        EXPECT_EQ(over.getSpeaker("7")->currentEmbedding, basis(8));
        EXPECT_TRUE(log.contains("Speaker 7 is already initialized. Overwriting old speaker."));
    }
    {
        auto merged = chunkedManager();
        merged.initializeKnownSpeakers({first, second}, Mode::merge, true);
        const auto s = *merged.getSpeaker("7");
        EXPECT_EQ(s.rawEmbeddings.size(), 2u);
        EXPECT_EQ(s.name, "Second");
        EXPECT_FLOAT_EQ(s.duration, 3.0f);
        EXPECT_EQ(s.updateCount, 4);
        EXPECT_TRUE(log.contains("Speaker 7 is already initialized. Merging with old speaker."));
    }
    m.initializeKnownSpeakers({known("bad", 1)}, Mode::skip, true);
    Speaker shortOne("bad", std::nullopt, basis(0, 10), 1.0f);
    m.initializeKnownSpeakers({shortOne}, Mode::skip, true);
    EXPECT_TRUE(log.contains("Skipping speaker bad - invalid embedding size: 10"));
}

TEST(SpeakerManager, PermanenceSurvivesResetAndRefusesChanges) {
    quill::testing::LogCapture log;
    auto m = chunkedManager();
    m.initializeKnownSpeakers({known("4", 4, true), known("9", 9)}, Mode::skip, true);
    m.initializeKnownSpeakers({known("4", 1)}, Mode::reset, true);
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"4"}));
    EXPECT_EQ(m.getSpeaker("4")->currentEmbedding, basis(4));
    EXPECT_TRUE(log.contains("Failed to overwrite Speaker 4 because it is permanent. Skipping"));
    EXPECT_EQ(m.nextSpeakerId(), 5);
    m.initializeKnownSpeakers({known("4", 1)}, Mode::merge, true);
    EXPECT_TRUE(log.contains("Failed to merge Speaker 4 into Speaker 4 because the existing speaker is permanent. Skipping"));
    m.reset(false);
    EXPECT_EQ(m.speakerCount(), 0);
    EXPECT_EQ(m.nextSpeakerId(), 1);
    m.markPermanent("x");
    EXPECT_TRUE(log.contains("Failed to mark speaker x as permanent (speaker not found)."));
    m.revokePermanence("x");
    EXPECT_TRUE(log.contains("Failed to revoke permanence from speaker x (speaker not found)."));
}

TEST(SpeakerManager, NonNumericAndPaddedIds) {
    auto m = chunkedManager();
    m.initializeKnownSpeakers({known("alice", 1), known("S1", 2)}, Mode::skip, true);
    EXPECT_EQ(m.nextSpeakerId(), 1);
    m.initializeKnownSpeakers({known("+7", 3)}, Mode::skip, true);
    EXPECT_EQ(m.nextSpeakerId(), 8);
    auto other = chunkedManager();
    other.upsertSpeaker(known("007", 4));
    EXPECT_EQ(other.nextSpeakerId(), 8);
    EXPECT_EQ(other.highestSpeakerId(), 7);
    other.upsertSpeaker(known("alice", 5));
    EXPECT_EQ(other.nextSpeakerId(), 8);
}

TEST(SpeakerManager, IdsAreInStringOrder) {
    auto m = chunkedManager();
    for (const char* id : {"2", "10", "1"}) m.upsertSpeaker(known(id, 1));
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    m.markPermanent("2");
    EXPECT_EQ(m.permanentSpeakerIds(), (std::vector<std::string>{"2"}));
}

TEST(SpeakerManager, MergeablePairsKeepPermanentSpeaker) {
    quill::testing::LogCapture log;
    auto m = chunkedManager();
    m.upsertSpeaker(known("1", 0, true));
    m.upsertSpeaker("2", std::nullopt, atDistance(0.1f), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    m.upsertSpeaker(known("3", 9));
    auto pairs = m.findMergeablePairs(0.3f, true);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"2", "1"}));
    m.markPermanent("2");
    EXPECT_TRUE(m.findMergeablePairs(0.3f, true).empty());
    EXPECT_TRUE(log.contains("findMergeablePairs: Skipping 1 and 2 as both are permanent"));
    EXPECT_EQ(m.findMergeablePairs(0.3f, false).size(), 1u);
}

TEST(SpeakerManager, MergeSpeaker) {
    auto m = chunkedManager();
    m.upsertSpeaker(known("1", 0, true));
    m.upsertSpeaker(known("2", 1));
    quill::testing::LogCapture log;
    m.mergeSpeaker("1", "1", std::nullopt, true);
    m.mergeSpeaker("1", "2", std::nullopt, true); // permanent source
    m.mergeSpeaker("1", "nobody", std::nullopt, false);
    EXPECT_EQ(m.speakerCount(), 2);
    EXPECT_TRUE(log.lines("SpeakerManager").empty());
    m.mergeSpeaker("2", "1", std::string("Both"), true);
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"1"}));
    EXPECT_EQ(m.getSpeaker("1")->name, "Both");
    EXPECT_EQ(m.getSpeaker("1")->rawEmbeddings.size(), 2u);
}

TEST(SpeakerManager, Removals) {
    quill::testing::LogCapture log;
    auto m = chunkedManager();
    m.upsertSpeaker(known("1", 0, true));
    m.upsertSpeaker(known("2", 1));
    m.upsertSpeaker(known("3", 2));
    m.removeSpeaker("nobody", true);
    EXPECT_TRUE(log.contains("Failed to remove speaker: nobody (Speaker not found)"));
    m.removeSpeaker("1", true);
    EXPECT_TRUE(log.contains("Failed to remove speaker: 1 (Speaker is permanent)"));
    m.removeSpeaker("3", true);
    EXPECT_TRUE(log.contains("Removing speaker: 3"));
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"1", "2"}));

    auto byPredicate = m;
    byPredicate.removeSpeakersMatching([](const Speaker&) { return true; });
    EXPECT_EQ(byPredicate.speakerIds(), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(log.contains("Removing speaker 2 based on predicate"));

    auto kept = m;
    kept.removeInactiveSpeakers(0, true);
    EXPECT_EQ(kept.speakerIds(), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(log.contains("Removing speaker 2 due to inactivity"));
    m.removeInactiveSpeakers(0, false);
    EXPECT_EQ(m.speakerCount(), 0);
    // Counters are not rewound by removal.
    EXPECT_EQ(m.nextSpeakerId(), 4);
}

TEST(SpeakerManager, ReassignSegment) {
    quill::testing::LogCapture log;
    auto m = chunkedManager();
    m.upsertSpeaker(known("1", 0));
    m.upsertSpeaker(known("2", 1));
    const auto segment = m.getSpeaker("1")->rawEmbeddings[0].segmentId;
    EXPECT_FALSE(m.reassignSegment(segment, "1", "9"));
    EXPECT_TRUE(log.contains("One or both speakers not found: from=1, to=9"));
    const quill::UUID unknown;
    EXPECT_FALSE(m.reassignSegment(unknown, "1", "2"));
    EXPECT_TRUE(log.contains("Segment " + unknown.uuidString() + " not found in speaker 1"));

    EXPECT_TRUE(m.reassignSegment(segment, "1", "1"));
    EXPECT_EQ(m.getSpeaker("1")->rawEmbeddings.size(), 1u);

    EXPECT_TRUE(m.reassignSegment(segment, "1", "2"));
    EXPECT_TRUE(m.getSpeaker("1")->rawEmbeddings.empty());
    ASSERT_EQ(m.getSpeaker("2")->rawEmbeddings.size(), 2u);
    EXPECT_EQ(m.getSpeaker("2")->rawEmbeddings[1].segmentId, segment);
    EXPECT_EQ(m.getSpeaker("1")->currentEmbedding, basis(0));
    EXPECT_EQ(m.getSpeaker("2")->currentEmbedding, basis(1));
    EXPECT_TRUE(log.contains("Reassigned segment " + segment.uuidString() + " from 1 to 2"));
}

TEST(SpeakerManager, GlobalStats) {
    quill::testing::LogCapture log;
    auto m = chunkedManager();
    auto empty = m.globalStats();
    EXPECT_EQ(empty.speakerCount, 0);
    EXPECT_TRUE(log.lines("SpeakerManager").empty());

    auto a = known("1", 0), b = known("2", 1);
    a.updateCount = 3;
    b.updateCount = 5;
    b.rawEmbeddings.clear();
    m.upsertSpeaker(a);
    m.upsertSpeaker(b);
    auto stats = m.globalStats();
    EXPECT_EQ(stats.speakerCount, 2);
    EXPECT_EQ(stats.speakersWithHistory, 1);
    EXPECT_FLOAT_EQ(stats.averageConfidence, 0.4f);
    EXPECT_TRUE(log.contains("Global stats - Speakers: 2, Duration: 2.0s, Avg confidence: 0.40, With history: 1"));

    auto one = chunkedManager();
    auto busy = known("1", 0);
    busy.updateCount = 100;
    one.upsertSpeaker(busy);
    EXPECT_FLOAT_EQ(one.globalStats().averageConfidence, 1.0f);
    EXPECT_TRUE(log.contains("Avg confidence: 10.00"));
}
