#include <gtest/gtest.h>

#include <numeric>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/Offline/OfflineSegmentationProcessor.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Support/TempDir.hpp"
#include "TinyOfflineModels.hpp"

using namespace brooksound;
using namespace offlinetest;
namespace fs = std::filesystem;

namespace {

class OfflineSegmentationTest : public ::testing::Test {
protected:
    quill::ml::MLModelPtr model(SegmentationOptions options = {}) {
        const fs::path folder = dir.path() / ("seg" + std::to_string(options.classes) + (options.rankTwo ? "r2" : "") +
                                              (options.failOnMarker ? "m" : ""));
        if (!fs::exists(folder)) writeToneSegmentation(folder, options);
        return quill::ml::MLModel::load(folder);
    }
    quill::testing::TempDir dir{"wt-diar-offline-seg-"};
    OfflineDiarizerConfig::Segmentation settings;
};

// The set of active local speakers of every frame, as a string per frame ("", "0", "01", ...).
std::string speakersOf(const std::vector<float>& weights) {
    std::string out;
    for (size_t s = 0; s < weights.size(); ++s)
        if (weights[s] == 1.0f) out += char('0' + s);
        else EXPECT_EQ(weights[s], 0.0f);
    return out;
}

} // namespace

TEST_F(OfflineSegmentationTest, WindowsAreScheduledWhileTheirStartIsInsideTheRecording) {
    struct Case {
        double seconds;
        double stepRatio;
        int64_t windows;
    };
    const auto m = model();
    for (const auto& c : std::vector<Case>{{60, 0.2, 30}, {100, 0.1, 100}, {1.5, 0.2, 1}, {3, 0.2, 2}, {10.0001, 1.0, 2}}) {
        settings.stepRatio = c.stepRatio;
        ArrayAudioSampleSource source(Clip().tone(kToneA, c.seconds).samples);
        int handled = 0;
        const auto out = OfflineSegmentationProcessor().segment(source, *m, settings, [&](const SegmentationChunk& chunk) {
            EXPECT_EQ(chunk.chunkIndex, handled);
            ++handled;
            return false;
        });
        EXPECT_EQ(out.numChunks, c.windows) << c.seconds << " s at step " << c.stepRatio;
        EXPECT_EQ(handled, c.windows);
        ASSERT_EQ(out.chunkOffsets.size(), size_t(c.windows));
        EXPECT_DOUBLE_EQ(out.chunkOffsets.back(), double(c.windows - 1) * c.stepRatio * 10.0);
        EXPECT_EQ(out.numFrames, 589);
        EXPECT_EQ(out.numSpeakers, 3);
        EXPECT_DOUBLE_EQ(out.frameDuration, 10.0 / 589.0);
    }
}

TEST_F(OfflineSegmentationTest, ShortRecordingIsOneZeroPaddedWindow) {
    ArrayAudioSampleSource source(Clip().tone(kToneB, 1.5).samples);
    const auto out = OfflineSegmentationProcessor().segment(source, *model(), settings);
    ASSERT_EQ(out.numChunks, 1);
    // Frames inside the 1.5 s of tone B are speaker 1; frames past the end are padding, class 0.
    EXPECT_EQ(speakersOf(out.speakerWeights[0][10]), "1");
    EXPECT_EQ(speakersOf(out.speakerWeights[0][80]), "1");
    EXPECT_EQ(speakersOf(out.speakerWeights[0][300]), "");
    EXPECT_EQ(speakersOf(out.speakerWeights[0][588]), "");
}

TEST_F(OfflineSegmentationTest, ThirtyThreeWindowsTakeTwoCallsWithTwoPoolKeys) {
    ArrayAudioSampleSource source(Clip().tone(kToneA, 66).samples);
    const OfflineSegmentationProcessor processor;
    const auto out = processor.segment(source, *model(), settings);
    EXPECT_EQ(out.numChunks, 33);
    // The warm-up array, the 32-window array and the 1-window array.
    EXPECT_EQ(processor.memoryOptimizer->pooledBufferCount(), 3u);
}

TEST_F(OfflineSegmentationTest, ShiftedFillEqualsFreshFill) {
    std::vector<float> samples(1000);
    std::iota(samples.begin(), samples.end(), 1.0f);
    ArrayAudioSampleSource source(samples);
    for (int64_t step : {10, 64, 99}) {
        std::vector<float> shifted(100), fresh(100);
        OfflineSegmentationProcessor::fillWindowFresh(shifted, source, 0);
        for (int64_t start = step; start < 1000 + 100; start += step) {
            OfflineSegmentationProcessor::fillWindowShifted(shifted, source, start, step);
            OfflineSegmentationProcessor::fillWindowFresh(fresh, source, start);
            ASSERT_EQ(shifted, fresh) << "step " << step << " start " << start;
        }
    }
}

TEST_F(OfflineSegmentationTest, PowersetClassesDecodeToLocalSpeakers) {
    // 1.6 s each of: silence, A, B, C, A+B, A+B+C (the last only has a class of its own in the 8-class model).
    Clip clip;
    clip.silence(1.6).tone(kToneA, 1.6).tone(kToneB, 1.6).tone(kToneC, 1.6).both(1.6);
    Clip all;
    all.both(1.6, 0.3f);
    const auto c = Clip().tone(kToneC, 1.6).samples;
    for (size_t i = 0; i < all.samples.size(); ++i) all.samples[i] += c[i];
    clip.samples.insert(clip.samples.end(), all.samples.begin(), all.samples.end());
    ArrayAudioSampleSource source(clip.samples);
    auto frameAt = [](double seconds) { return size_t(seconds * 589.0 / 10.0); };
    struct Case {
        int classes;
        std::vector<std::string> expected;
    };
    for (const auto& k : std::vector<Case>{{7, {"", "0", "1", "2", "01"}}, {8, {"", "0", "1", "2", "01", "012"}}}) {
        const auto out = OfflineSegmentationProcessor().segment(source, *model({k.classes}), settings);
        ASSERT_EQ(out.logProbs[0][0].size(), size_t(k.classes));
        for (size_t part = 0; part < k.expected.size(); ++part)
            EXPECT_EQ(speakersOf(out.speakerWeights[0][frameAt(1.6 * double(part) + 0.8)]), k.expected[part])
                << k.classes << " classes, part " << part << " row " << ::testing::PrintToString(out.logProbs[0][frameAt(1.6 * double(part) + 0.8)]);
        // Rows are normalized log-probabilities.
        for (const auto& row : out.logProbs[0]) {
            double sum = 0;
            for (float v : row) sum += std::exp(double(v));
            ASSERT_NEAR(sum, 1.0, 1e-4);
        }
    }
}

TEST_F(OfflineSegmentationTest, HandlerThatStopsStillLeavesEveryWindowInTheOutput) {
    ArrayAudioSampleSource source(Clip().tone(kToneA, 20).samples);
    int calls = 0;
    const auto out = OfflineSegmentationProcessor().segment(source, *model(), settings, [&](const SegmentationChunk&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.numChunks, 10);
    EXPECT_EQ(out.speakerWeights.size(), 10u);
}

TEST_F(OfflineSegmentationTest, EmptySourceThrowsBeforeAnyModelCall) {
    ArrayAudioSampleSource source({});
    quill::testing::LogCapture logs;
    try {
        OfflineSegmentationProcessor().segment(source, *model({7, false, true}), settings);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.code(), OfflineDiarizationError::Code::noSpeechDetected);
        EXPECT_STREQ(e.what(), "No speech detected in audio");
    }
    EXPECT_FALSE(logs.contains("Offline segmentation: chunkSize"));
}

TEST_F(OfflineSegmentationTest, RankTwoOutputIsRefusedForSeveralWindows) {
    const auto m = model({7, true});
    ArrayAudioSampleSource one(Clip().tone(kToneA, 1).samples);
    EXPECT_EQ(OfflineSegmentationProcessor().segment(one, *m, settings).numChunks, 1);
    ArrayAudioSampleSource several(Clip().tone(kToneA, 5).samples);
    try {
        OfflineSegmentationProcessor().segment(several, *m, settings);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_STREQ(e.what(), "Processing failed: Unexpected segmentation output shape [589, 7]");
    }
}

TEST_F(OfflineSegmentationTest, ModelErrorsPassThroughUnchanged) {
    auto samples = Clip().tone(kToneA, 30).samples;
    samples[size_t(20 * 16000)] = 1.0f;  // the window starting at 20 s
    ArrayAudioSampleSource source(samples);
    EXPECT_THROW(OfflineSegmentationProcessor().segment(source, *model({7, false, true}), settings), quill::ml::MLModelError);
}

TEST_F(OfflineSegmentationTest, TimingLinesGoToStandardError) {
    ArrayAudioSampleSource source(Clip().tone(kToneA, 4).silence(2).samples);
    quill::testing::LogCapture logs;
    testing::internal::CaptureStderr();
    OfflineSegmentationProcessor().segment(source, *model(), settings);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Profiling] Segmentation timings: windows=3 prepareTotal="), std::string::npos) << err;
    EXPECT_TRUE(logs.contains("Offline segmentation: chunkSize=160000, stepSize=32000, totalSamples=96000"));
    EXPECT_TRUE(logs.contains("Segmentation histogram: speechFrames="));
}
