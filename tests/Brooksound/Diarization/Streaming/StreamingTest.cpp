#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <set>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/Diarization/SortformerDiarizer.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/MLRuntime/MLError.hpp"
#include "Support/TempDir.hpp"
#include "TinySortformer.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;

namespace {

class SortformerStreamingTest : public ::testing::Test {
protected:
    std::shared_ptr<SortformerDiarizer> make(TinySortformerOptions options = {},
                                             const DiarizerTimelineConfig& timeline = DiarizerTimelineConfig::defaults()) {
        const fs::path folder = dir.path() / ("model" + std::to_string(models++) + ".mlmodelc");
        writeTinySortformer(folder, options);
        auto diarizer = std::make_shared<SortformerDiarizer>(options.shape, timeline);
        diarizer->initialize(SortformerModels::load(options.shape, folder, quill::ml::MLComputeUnits::cpuOnly));
        return diarizer;
    }

    // Speaker A, a pause, speaker B, both at once, then a short tail.
    static std::vector<float> conversation() {
        return Clip().tone(kToneA, 1.2).silence(0.5).tone(kToneB, 1.0).both(0.6).silence(0.3).tone(kToneA, 0.37).samples;
    }

    static int64_t expectedFrames(int64_t samples) { return ((samples + 112) / 160 + 1 + 7) / 8; }

    quill::testing::TempDir dir{"wt-diar-streaming-"};
    int models = 0;
};

// Active slots over a span of frames (more than half of the frames above 0.5).
std::set<int64_t> activeSlots(const std::vector<float>& predictions, int64_t from, int64_t to) {
    std::set<int64_t> out;
    for (int64_t s = 0; s < 4; ++s) {
        int64_t above = 0;
        for (int64_t f = from; f < to; ++f) above += predictions[size_t(f * 4 + s)] > 0.5f;
        if (above * 2 > to - from) out.insert(s);
    }
    return out;
}

} // namespace

TEST_F(SortformerStreamingTest, PieceSizesAndProcessCadenceGiveTheSamePredictionsAsTheWholeRecording) {
    const auto audio = conversation();
    struct Feed {
        const char* name;
        size_t piece;
        bool processEveryPiece;
    };
    std::vector<std::vector<float>> results;
    for (const auto& feed : {Feed{"one piece", audio.size(), false}, Feed{"1 sample, process once", 1, false},
                             Feed{"1 sample, process each", 1, true}, Feed{"20 ms, process each", 320, true}}) {
        SCOPED_TRACE(feed.name);
        auto diarizer = make();
        for (size_t at = 0; at < audio.size(); at += feed.piece) {
            std::span piece(audio.data() + at, std::min(feed.piece, audio.size() - at));
            if (feed.processEveryPiece) diarizer->process(piece);
            else diarizer->addAudio(piece);
        }
        if (!feed.processEveryPiece) diarizer->process();
        diarizer->finalizeSession();
        auto timeline = diarizer->timeline();
        EXPECT_EQ(timeline->numFinalizedFrames(), expectedFrames(int64_t(audio.size())));
        EXPECT_EQ(diarizer->numFramesProcessed(), timeline->numFinalizedFrames());
        EXPECT_EQ(timeline->numTentativeFrames(), 0);
        results.push_back(timeline->finalizedPredictions());
    }
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << i;

    // The whole-recording pass gives the same predictions, tail included.
    auto whole = make();
    auto timeline = whole->processComplete(audio, std::nullopt, false, true);
    EXPECT_EQ(timeline->finalizedPredictions(), results[0]);

    // The tone bands land in their slots: A alone, B alone, both.
    const auto& p = results[0];
    EXPECT_EQ(activeSlots(p, 2, 13), (std::set<int64_t>{0}));
    EXPECT_EQ(activeSlots(p, 23, 33), (std::set<int64_t>{1}));
    EXPECT_EQ(activeSlots(p, 36, 40), (std::set<int64_t>{0, 1}));
    EXPECT_EQ(activeSlots(p, int64_t(p.size() / 4) - 3, int64_t(p.size() / 4) - 1), (std::set<int64_t>{0}));
    auto speakers = timeline->speakers();
    EXPECT_FALSE(speakers.count(2));
    EXPECT_FALSE(speakers.count(3));
}

TEST_F(SortformerStreamingTest, HalfASecondIsDiarizedOnlyWhenTheSessionIsFinalized) {
    auto diarizer = make();
    const auto audio = Clip().tone(kToneA, 0.5).samples;
    EXPECT_FALSE(diarizer->process(audio));
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    auto update = diarizer->finalizeSession();
    ASSERT_TRUE(update);
    EXPECT_EQ(diarizer->numFramesProcessed(), expectedFrames(8000));
    // The region is still open when the audio ends: the update gives it as tentative, and finalizing the
    // timeline makes it final.
    ASSERT_FALSE(update->tentativeSegments.empty());
    EXPECT_EQ(update->tentativeSegments[0].speakerIndex, 0);
    EXPECT_EQ(update->tentativeSegments[0].startFrame, 0);
    const auto finals = diarizer->timeline()->speakers().at(0)->finalizedSegments();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_TRUE(finals[0].isFinalized);
    EXPECT_EQ(finals[0].startFrame, 0);
    EXPECT_FALSE(diarizer->finalizeSession());
}

TEST_F(SortformerStreamingTest, AudioAfterFinalizingIsDroppedWithOneWarningUntilReset) {
    auto diarizer = make();
    diarizer->process(Clip().tone(kToneA, 1.5).samples);
    diarizer->finalizeSession();
    const auto frames = diarizer->numFramesProcessed();
    quill::testing::LogCapture logs;
    const auto more = Clip().tone(kToneB, 2.0).samples;
    diarizer->addAudio(more);
    diarizer->addAudio(more);
    EXPECT_FALSE(diarizer->process(more));
    EXPECT_FALSE(diarizer->process());
    EXPECT_EQ(logs.count("Audio added after finalizeSession is ignored; call reset() to start a new session"), 1u);
    EXPECT_EQ(diarizer->numFramesProcessed(), frames);

    auto timeline = diarizer->timeline();
    diarizer->reset();
    EXPECT_EQ(diarizer->timeline(), timeline); // never replaced
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_TRUE(diarizer->process(more));

    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    try {
        diarizer->process();
        FAIL() << "processed without a model";
    } catch (const SortformerError& e) {
        EXPECT_EQ(e.code(), SortformerError::Code::notInitialized);
    }
    EXPECT_THROW(diarizer->finalizeSession(), SortformerError);
}

TEST_F(SortformerStreamingTest, FortyEightKilohertzInputIsConverted) {
    auto at16 = make(), at48 = make();
    std::vector<float> high(48000);
    for (size_t i = 0; i < high.size(); ++i) high[i] = 0.3f * float(std::sin(2 * M_PI * kToneA * double(i) / 48000.0));
    at48->process(high, 48000.0);
    at48->finalizeSession();
    at16->process(Clip().tone(kToneA, 1.0).samples);
    at16->finalizeSession();
    EXPECT_NEAR(double(at48->numFramesProcessed()), double(at16->numFramesProcessed()), 1.0);
    const auto p = at48->timeline()->finalizedPredictions();
    EXPECT_EQ(activeSlots(p, 2, 10), (std::set<int64_t>{0}));
}

TEST_F(SortformerStreamingTest, AFailingChunkLeavesStateAndTimelineInStep) {
    TinySortformerOptions options;
    options.failWhenFifoLengthIs = 18; // the fourth chunk
    auto diarizer = make(options);
    EXPECT_THROW(diarizer->process(Clip().tone(kToneA, 4.0).samples), quill::ml::MLModelError);
    const auto state = diarizer->state();
    EXPECT_EQ(state.fifoLength, 18);
    EXPECT_EQ(diarizer->numFramesProcessed(), 18);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 18);
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 7);
}

TEST_F(SortformerStreamingTest, CancellationStopsBetweenChunks) {
    auto diarizer = make();
    std::atomic<bool> cancelled{false};
    quill::detail::PlainCancellationScope scope(&cancelled);
    int64_t chunks = 0;
    EXPECT_THROW(diarizer->processComplete(Clip().tone(kToneA, 4.0).samples, std::nullopt, false, true,
                                           [&](int64_t, int64_t, int64_t n) {
                                               chunks = n;
                                               if (n == 2) cancelled = true;
                                           }),
                 quill::CancellationError);
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    // Streaming stops the same way, before the first chunk.
    EXPECT_THROW(diarizer->process(Clip().tone(kToneA, 2.0).samples), quill::CancellationError);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 0);
}

// MARK: enrollment

TEST_F(SortformerStreamingTest, EnrollmentNamesTheSlotOfTheVoice) {
    auto diarizer = make();
    quill::testing::LogCapture logs;
    EXPECT_FALSE(diarizer->enrollSpeaker({}, std::nullopt, "Ada", false));
    EXPECT_TRUE(logs.contains("Failed to enroll speaker named 'Ada' because no speech detected"));
    EXPECT_FALSE(diarizer->enrollSpeaker({}, std::nullopt, std::nullopt, false));
    EXPECT_TRUE(logs.contains("Failed to enroll speaker (no name) because no speech detected"));

    auto ada = diarizer->enrollSpeaker(Clip().tone(kToneA, 2.0).samples, std::nullopt, "Ada", false);
    ASSERT_TRUE(ada);
    EXPECT_EQ(ada->index(), 0);
    EXPECT_EQ(ada->name(), "Ada");
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    auto timeline = diarizer->timeline();
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_FALSE(timeline->hasSegments());
    EXPECT_EQ(timeline->speakers().size(), 1u);
    const auto state = diarizer->state();
    EXPECT_GT(state.fifoLength, 0);
    EXPECT_TRUE(logs.contains("Enrolled speaker named 'Ada' with 32000 samples (2.0s), spkcache="));

    // The same voice again: refused without permission, renamed with it.
    EXPECT_FALSE(diarizer->enrollSpeaker(Clip().tone(kToneA, 2.0).samples, std::nullopt, "Bob", false));
    EXPECT_TRUE(logs.contains("Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Ada' at index 0 "
                              "and overwritingAssignedSpeakerName=false"));
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Ada");
    auto bob = diarizer->enrollSpeaker(Clip().tone(kToneA, 2.0).samples, std::nullopt, "Bob", true);
    ASSERT_TRUE(bob);
    EXPECT_TRUE(logs.contains("Newly-enrolled speaker named 'Bob' will overwrite the old one named Ada at index 0"));
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Bob");

    // Without a name: the slot is kept, unnamed.
    auto unnamed = diarizer->enrollSpeaker(Clip().tone(kToneB, 2.0).samples, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->index(), 1);
    EXPECT_FALSE(unnamed->name());
    EXPECT_EQ(timeline->speakers().size(), 2u);
    EXPECT_EQ(diarizer->timeline(), timeline);
}

TEST_F(SortformerStreamingTest, TooShortAnEnrollmentWarnsWithTheMinimum) {
    auto diarizer = make();
    diarizer->timeline()->nameSpeaker("Kept", 3);
    diarizer->process(Clip().tone(kToneA, 2.0).samples);
    ASSERT_TRUE(diarizer->timeline()->hasSegments());
    quill::testing::LogCapture logs;
    EXPECT_FALSE(diarizer->enrollSpeaker(Clip().tone(kToneB, 0.5).samples, std::nullopt, "Cy", false));
    EXPECT_TRUE(logs.contains("Trying to enroll a speaker while timeline has segments; timeline will be reset"));
    EXPECT_TRUE(logs.contains("Failed to enroll speaker named 'Cy': not enough audio was provided. Please provide at least "
                              "1.04 seconds of speech."));
    auto timeline = diarizer->timeline();
    EXPECT_FALSE(timeline->hasSegments());
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_TRUE(timeline->speakers().count(3));
    EXPECT_TRUE(timeline->speakers().count(0)); // it was there before the enrollment
}

TEST_F(SortformerStreamingTest, EnrollmentOverSegmentsDropsSlotsOnlyTheEnrollmentMade) {
    auto diarizer = make();
    diarizer->process(Clip().tone(kToneB, 2.0).samples); // slot 1 appears
    quill::testing::LogCapture logs;
    auto ada = diarizer->enrollSpeaker(Clip().both(2.0).samples, std::nullopt, "Ada", false);
    ASSERT_TRUE(ada);
    EXPECT_TRUE(logs.contains("timeline will be reset"));
    auto speakers = diarizer->timeline()->speakers();
    EXPECT_TRUE(speakers.count(1));
    EXPECT_EQ(speakers.size(), 2u); // slot 1 from before, slot 0 enrolled
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
}

// MARK: whole recordings

TEST_F(SortformerStreamingTest, CompleteRecordingsKeepEnrolledSpeakersByRule) {
    auto diarizer = make();
    const auto audio = conversation();
    ASSERT_TRUE(diarizer->enrollSpeaker(Clip().tone(kToneA, 2.0).samples, std::nullopt, "Ada", false));
    auto timeline = diarizer->processComplete(audio, std::nullopt, std::nullopt, true);
    EXPECT_EQ(timeline, diarizer->timeline());
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Ada");

    // After streaming, the default starts fresh; true keeps the speakers anyway.
    diarizer->reset();
    ASSERT_TRUE(diarizer->enrollSpeaker(Clip().tone(kToneA, 2.0).samples, std::nullopt, "Ada", false));
    diarizer->process(Clip().tone(kToneB, 1.5).samples);
    diarizer->processComplete(audio, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(diarizer->timeline()->speakers().at(0)->name());
    diarizer->reset();
    ASSERT_TRUE(diarizer->enrollSpeaker(Clip().tone(kToneA, 2.0).samples, std::nullopt, "Ada", false));
    diarizer->process(Clip().tone(kToneB, 1.5).samples);
    diarizer->processComplete(audio, std::nullopt, true, true);
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Ada");
    diarizer->reset();
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
}

TEST_F(SortformerStreamingTest, ProgressFinalizationAndRefusedCallbacks) {
    auto diarizer = make();
    const auto audio = conversation();
    std::vector<std::array<int64_t, 3>> calls;
    auto open = diarizer->processComplete(audio, std::nullopt, false, false,
                                          [&](int64_t done, int64_t total, int64_t chunks) { calls.push_back({done, total, chunks}); });
    ASSERT_GE(calls.size(), 3u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i][1], int64_t(audio.size()));
        EXPECT_EQ(calls[i][2], int64_t(i + 1));
        EXPECT_EQ(calls[i][0], std::min<int64_t>(int64_t(audio.size()), int64_t(i + 1) * 6 * 8 * 160));
    }
    // Not finalized: the region still open at the end stays tentative.
    EXPECT_EQ(open->speakers().at(0)->tentativeSegmentCount(), 1);
    EXPECT_EQ(diarizer->numFramesProcessed(), expectedFrames(int64_t(audio.size())));
    auto closed = diarizer->processComplete(audio, std::nullopt, false, true);
    EXPECT_EQ(closed->speakers().at(0)->tentativeSegmentCount(), 0);
    EXPECT_TRUE(closed->speakers().at(0)->finalizedSegments().back().isFinalized);

    // A chunk's worth of samples past the end is capped at the total.
    std::vector<int64_t> done;
    diarizer->processComplete(Clip().tone(kToneA, 0.4).samples, std::nullopt, false, true,
                              [&](int64_t d, int64_t total, int64_t) {
                                  done.push_back(d);
                                  EXPECT_EQ(total, 6400);
                              });
    EXPECT_EQ(done, (std::vector<int64_t>{6400}));
    // A call back into the diarizer from the callback fails instead of deadlocking; the diarizer stays usable.
    try {
        diarizer->processComplete(audio, std::nullopt, false, true, [&](int64_t, int64_t, int64_t) { diarizer->numFramesProcessed(); });
        FAIL() << "no error";
    } catch (const SortformerError& e) {
        EXPECT_EQ(e.code(), SortformerError::Code::invalidState);
    }
    EXPECT_TRUE(diarizer->isAvailable());
}

TEST_F(SortformerStreamingTest, FilesAreReadBeforeAnythingChanges) {
    auto diarizer = make();
    diarizer->process(Clip().tone(kToneA, 2.0).samples);
    const auto frames = diarizer->timeline()->numFrames();
    const fs::path bad = dir.path() / "not-audio.wav";
    std::ofstream(bad) << "this is not audio";
    EXPECT_ANY_THROW(diarizer->processComplete(bad, std::nullopt, true));
    EXPECT_EQ(diarizer->timeline()->numFrames(), frames);

    const fs::path wav = dir.path() / "conversation.wav";
    const auto audio = conversation();
    const auto bytes = AudioWAV::makeData(audio, false, 16000);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto fromFile = diarizer->processComplete(wav, std::nullopt, true);
    EXPECT_EQ(fromFile->numFinalizedFrames(), expectedFrames(int64_t(audio.size())));
    const auto p = fromFile->finalizedPredictions();
    EXPECT_EQ(activeSlots(p, 2, 13), (std::set<int64_t>{0}));
    EXPECT_EQ(activeSlots(p, 23, 33), (std::set<int64_t>{1}));
}
