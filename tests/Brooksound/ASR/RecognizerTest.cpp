#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/ASR/ChunkProcessor.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"
#include "TinyAsrFamily.hpp"

using namespace brooksound;
using asrtest::ToneClip;
using asrtest::cycle;
using asrtest::cycleIds;
using asrtest::idsOf;

namespace {

class Recognizer : public ::testing::Test {
protected:
    AsrModels family(AsrModelVersion version, bool encoderNeedsFullMel = false, bool preprocessorNeedsFullWindow = false) {
        auto o = asrtest::cycleOptions(version);
        o.encoderNeedsFullMel = encoderNeedsFullMel;
        o.preprocessorNeedsFullWindow = preprocessorNeedsFullWindow;
        auto folder = dir / ("family" + std::to_string(counter++));
        asrtest::writeTinyFamily(folder, o);
        return asrtest::loadTinyFamily(folder, o);
    }
    static std::vector<double> drain(ProgressEmitter::Stream stream) {
        return quill::runBlocking([stream]() -> asio::awaitable<std::vector<double>> {
            std::vector<double> seen;
            for (;;) {
                auto v = co_await stream.next();
                if (!v) break;
                seen.push_back(*v);
            }
            co_return seen;
        });
    }

    quill::testing::TempDir dir{"asr-test-"};
    int counter = 0;
};

} // namespace

TEST_F(Recognizer, ShortClipDecodesToTokensWithTimingsAndWords) {
    AsrManager manager(ASRConfig::defaultConfig(), family(AsrModelVersion::v2));
    ASSERT_TRUE(asrtest::await(manager.isAvailable()));
    auto clip = ToneClip().silence(6400).tone(0, 6400).tone(1, 6400).silence(6400).tone(2, 12800).silence(12800);
    TdtDecoderState state(2);
    auto r = asrtest::await(manager.transcribeSamples(clip.samples, state));
    EXPECT_EQ(r.text, "hello world");
    ASSERT_TRUE(r.tokenTimings);
    ASSERT_EQ(idsOf(r), (std::vector<int>{10, 11, 12}));
    const auto& t = *r.tokenTimings;
    // Tones start at frames 5, 10 and 20; starts are one frame earlier (emission delay), each token lasts 2 frames.
    EXPECT_NEAR(t[0].startTime, 0.32, 1e-9);
    EXPECT_NEAR(t[0].endTime, 0.48, 1e-9);
    EXPECT_NEAR(t[1].startTime, 0.72, 1e-9);
    EXPECT_NEAR(t[2].startTime, 1.52, 1e-9);
    EXPECT_EQ(t[0].token, " hel");
    for (const auto& x : t) EXPECT_GT(x.confidence, 0.99f);
    EXPECT_GT(r.confidence, 0.99f);
    EXPECT_NEAR(r.duration, double(clip.samples.size()) / 16000.0, 1e-12);
    auto words = WordTiming::fromTokenTimings(t);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "hello");
    EXPECT_NEAR(words[0].startTime, 0.32, 1e-9);
    EXPECT_NEAR(words[0].endTime, 0.88, 1e-9);
    EXPECT_EQ(words[1].word, "world");
    // The single-window path leaves the state at the end of the audio.
    EXPECT_EQ(state.lastToken, 12);
    EXPECT_FALSE(state.timeJump.has_value());
}

TEST_F(Recognizer, MinimumLengthAndEmptyAudio) {
    AsrManager manager(ASRConfig::defaultConfig(), family(AsrModelVersion::v2));
    TdtDecoderState state(2);
    try {
        asrtest::await(manager.transcribeSamples(std::vector<float>(4799, 0.1f), state));
        FAIL() << "4799 samples must be refused";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::invalidAudioData);
        EXPECT_STREQ(e.what(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    }
    EXPECT_THROW(asrtest::await(manager.transcribeSamples({}, state)), ASRError);

    auto r = asrtest::await(manager.transcribeSamples(ToneClip().tone(0, 4800).samples, state));
    EXPECT_EQ(idsOf(r), std::vector<int>{10});
    EXPECT_NEAR(r.duration, 0.3, 1e-12);

    auto silent = asrtest::await(manager.transcribeSamples(std::vector<float>(48000, 0.0f), state));
    EXPECT_EQ(silent.text, "");
    EXPECT_FLOAT_EQ(silent.confidence, 0.1f);
    EXPECT_TRUE(silent.tokenTimings->empty());
}

TEST_F(Recognizer, NotInitializedBeforeModelsAndAfterCleanup) {
    AsrManager empty;
    TdtDecoderState state(2);
    EXPECT_FALSE(asrtest::await(empty.isAvailable()));
    try {
        asrtest::await(empty.transcribeSamples(std::vector<float>(16000, 0.1f), state));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
    AsrManager manager(ASRConfig::defaultConfig(), family(AsrModelVersion::v2));
    asrtest::await(manager.cleanup());
    EXPECT_FALSE(asrtest::await(manager.isAvailable()));
    EXPECT_THROW(asrtest::await(manager.transcribeSamples(std::vector<float>(16000, 0.1f), state)), ASRError);
}

TEST_F(Recognizer, AvailabilityDependsOnTheVersionsFrontEnd) {
    struct Case {
        AsrModelVersion version;
        bool dropEncoder, dropPreprocessor, dropJoint;
        bool available;
        int layers;
    };
    const auto base = family(AsrModelVersion::v3);
    for (const auto& c : {Case{AsrModelVersion::v3, false, false, false, true, 2},
                          Case{AsrModelVersion::v3, true, false, false, false, 2},
                          Case{AsrModelVersion::tdtCtc110m, true, false, false, true, 1},
                          Case{AsrModelVersion::tdtCtc110m, true, true, false, false, 1},
                          Case{AsrModelVersion::v2, false, false, true, false, 2}}) {
        auto models = base;
        models.version = c.version;
        if (c.dropEncoder) models.encoder = nullptr;
        if (c.dropPreprocessor) models.preprocessor = nullptr;
        if (c.dropJoint) models.joint = nullptr;
        AsrManager manager(ASRConfig::defaultConfig(), models);
        EXPECT_EQ(asrtest::await(manager.isAvailable()), c.available) << versionCaseName(c.version);
        EXPECT_EQ(manager.decoderLayerCount(), c.layers) << versionCaseName(c.version);
    }
}

TEST_F(Recognizer, WindowBoundaryTakesSingleOrLongPath) {
    AsrManager manager(ASRConfig::defaultConfig(), family(AsrModelVersion::v2));
    TdtDecoderState state(2);
    auto stream = asrtest::await(manager.progressStream());  // the creation session
    auto exact = cycle(15);
    ASSERT_EQ(exact.samples.size(), 240000u);
    auto single = asrtest::await(manager.transcribeSamples(exact.samples, state));
    EXPECT_EQ(idsOf(single), cycleIds(15));
    EXPECT_FALSE(stream.isTerminated());  // untouched by the single window

    auto longer = exact;
    longer.samples.push_back(0.0f);
    auto viaChunks = asrtest::await(manager.transcribeSamples(longer.samples, state));
    EXPECT_EQ(idsOf(viaChunks), cycleIds(15));
    auto seen = drain(stream);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
}

TEST_F(Recognizer, LongAudioParallelChunksMergeDeterministically) {
    auto models = family(AsrModelVersion::v2);
    auto clip = cycle(40);  // 640000 samples: three chunks
    std::vector<std::vector<int>> runs;
    std::vector<std::string> texts;
    for (int64_t concurrency : {1, 4}) {
        auto config = ASRConfig::defaultConfig();
        config.parallelChunkConcurrency = concurrency;
        AsrManager manager(config, models);
        TdtDecoderState state(2);
        auto stream = asrtest::await(manager.progressStream());
        auto r = asrtest::await(manager.transcribeSamples(clip.samples, state));
        runs.push_back(idsOf(r));
        texts.push_back(r.text);
        auto progress = drain(stream);
        ASSERT_EQ(progress.size(), 4u);
        EXPECT_NEAR(progress[1], 0.372, 1e-12);
        EXPECT_NEAR(progress[2], 0.694, 1e-12);
        EXPECT_EQ(progress[3], 1.0);
        EXPECT_NEAR(r.duration, 40.0, 1e-12);
        const auto& t = *r.tokenTimings;
        for (size_t i = 0; i < t.size(); ++i) {
            // Each token lies on its tone's start (one frame of emission delay, one of tolerance).
            double toneStart = double(i) * 1.0;
            EXPECT_NEAR(t[i].startTime, toneStart - 0.08, 0.081) << i;
        }
    }
    EXPECT_EQ(runs[0], cycleIds(40));
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(texts[0], texts[1]);
}

TEST_F(Recognizer, LongAudioOnV3UsesQuietPointStartsAndTrim) {
    AsrManager manager(ASRConfig::defaultConfig(), family(AsrModelVersion::v3));
    TdtDecoderState state(2);
    auto clip = cycle(40);
    clip.silence(48000);
    auto r = asrtest::await(manager.transcribeSamples(clip.samples, state));
    EXPECT_EQ(idsOf(r), cycleIds(40));
}

TEST_F(Recognizer, ChunkPlanOf640000Samples) {
    auto source = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(640000, 0.0f));
    ChunkProcessor p(source, 640000, 2.0, 1280, 0);
    auto plan = p.chunkPlan(true, AsrModelVersion::v2);
    EXPECT_EQ(plan.chunkSamples, 238080);
    EXPECT_EQ(plan.strideSamples, 206080);
    auto jobs = p.planJobs(true, AsrModelVersion::v2);
    ASSERT_EQ(jobs.size(), 3u);
    struct Want { int64_t start, readStart, readEnd, context; bool last; };
    std::vector<Want> want{{0, 0, 238080, 0, false}, {206080, 204800, 444160, 1280, false}, {412160, 410880, 640000, 1280, true}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(jobs[i].startSample, want[i].start);
        EXPECT_EQ(jobs[i].readStart, want[i].readStart);
        EXPECT_EQ(jobs[i].readEnd, want[i].readEnd);
        EXPECT_EQ(jobs[i].contextSamples, want[i].context);
        EXPECT_EQ(jobs[i].isLastChunk, want[i].last);
        EXPECT_FALSE(jobs[i].keepFromFrame);
    }
    auto noContext = p.chunkPlan(false, AsrModelVersion::v3);
    EXPECT_EQ(noContext.chunkSamples, 239360);
    EXPECT_EQ(noContext.strideSamples, 207360);
    EXPECT_EQ(noContext.planMelContextSamples, 0);
    ChunkProcessor wide(source, 640000, 10.0, 1280, 0);
    EXPECT_EQ(wide.chunkPlan(true, AsrModelVersion::v2).strideSamples, 119040);
}

TEST_F(Recognizer, LastChunkBackfillWithSpeechEndTrim) {
    // The silence scan walks back in whole frames from the end, so speech ending at 480000 of
    // 500000 samples is found at 480800 (the first frame from the end that holds some of it).
    std::vector<float> audio = ToneClip().noise(480000, 0.01f).silence(20000).samples;
    auto source = std::make_shared<ArrayAudioSampleSource>(audio);
    ChunkProcessor p(source, 500000, 2.0, 1280, 0);
    EXPECT_EQ(p.trimmedEndSample(), 480800);
    auto jobs = p.planJobs(true, AsrModelVersion::tdtJa);
    ASSERT_EQ(jobs.size(), 3u);
    // remaining 68640, backfill prefix (238080 - 68640) / 1280 * 1280 = 168960, window end 481280.
    EXPECT_EQ(jobs[2].readStart, 243200);
    EXPECT_EQ(jobs[2].readEnd, 481280);
    EXPECT_EQ(jobs[2].startSample, 243200);
    EXPECT_EQ(jobs[2].keepFromFrame, 322);
    EXPECT_FALSE(jobs[2].isLastChunk);

    auto full = std::make_shared<ArrayAudioSampleSource>(ToneClip().noise(500000, 0.01f).samples);
    ChunkProcessor q(full, 500000, 2.0, 1280, 0);
    auto jobs2 = q.planJobs(true, AsrModelVersion::tdtJa);
    ASSERT_EQ(jobs2.size(), 3u);
    EXPECT_EQ(jobs2[2].readStart, 262400);
    EXPECT_EQ(jobs2[2].readEnd, 500000);
    EXPECT_TRUE(jobs2[2].isLastChunk);

    ChunkProcessor silent(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(50000, 0.0f)), 50000, 2.0, 1280, 0);
    EXPECT_EQ(silent.trimmedEndSample(), 50000);
    EXPECT_EQ(silent.quietPointChunkStarts(239360, 207360, false).size(), 1u);
}

TEST_F(Recognizer, EmptyDecodeRecoveryPicksTheFirstConfidentPolicy) {
    struct Case { bool encoderGate; bool preprocessorGate; std::string policy; };
    for (const auto& c : {Case{true, false, "encoderFull"}, Case{false, true, "preprocessorFull"}}) {
        AsrManager manager(ASRConfig::defaultConfig(), family(AsrModelVersion::v3, c.encoderGate, c.preprocessorGate));
        auto clip = ToneClip().tone(0, 16000).tone(2, 16000).tone(3, 16000);
        audiotest::LogCapture logs;
        TdtDecoderState state(2);
        auto r = asrtest::await(manager.transcribeSamples(clip.samples, state));
        EXPECT_EQ(idsOf(r), (std::vector<int>{10, 12, 13})) << c.policy;
        EXPECT_EQ(logs.messages("ASR", quill::LogType::info).back(),
                  "Empty decode of 3.0 s of speech recovered with the " + c.policy + " length policy (#909): 3 tokens");
    }
}

TEST_F(Recognizer, NoRecoveryForQuietWindowsOrOtherVersions) {
    AsrManager quiet(ASRConfig::defaultConfig(), family(AsrModelVersion::v3, true));
    TdtDecoderState state(2);
    EXPECT_EQ(asrtest::await(quiet.transcribeSamples(ToneClip().tone(0, 48000, 0.002f).samples, state)).text, "");
    AsrManager v2(ASRConfig::defaultConfig(), family(AsrModelVersion::v2, true));
    EXPECT_EQ(asrtest::await(v2.transcribeSamples(ToneClip().tone(0, 16000).tone(2, 32000).samples, state)).text, "");
    // Too short for the speech gate, even after rounding up to whole frames (30720 samples).
    EXPECT_EQ(asrtest::await(quiet.transcribeSamples(ToneClip().tone(0, 16000).tone(2, 14000).samples, state)).text, "");
}

TEST_F(Recognizer, DualDecodeWindowLoopForTheDefaultModel) {
    auto config = ASRConfig::defaultConfig();
    config.melChunkContextOverride = false;
    config.dualDecodeArbitration = true;
    AsrManager manager(config, family(AsrModelVersion::v3));
    audiotest::LogCapture logs;
    TdtDecoderState state(2);
    auto stream = asrtest::await(manager.progressStream());
    auto r = asrtest::await(manager.transcribeSamples(cycle(40).samples, state));
    EXPECT_EQ(idsOf(r), cycleIds(40));
    auto probe = logs.messages("ChunkProcessor", quill::LogType::debug);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].rfind("[dual-decode probe] A=(n=", 0), 0u) << probe[0];
    auto progress = drain(stream);
    // Four windows of 207360-sample stride: 0.25 after window 0, 1.0 after the probe of windows 1-3.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_NEAR(progress[1], 0.25, 1e-12);
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(Recognizer, FailedChunkEndsTheRunAndItsProgressWithTheError) {
    auto models = family(AsrModelVersion::v2);
    models.joint = models.decoder;  // every joint step fails: the decoder model lacks the joint's inputs
    AsrManager manager(ASRConfig::defaultConfig(), models);
    TdtDecoderState state(2);
    auto stream = asrtest::await(manager.progressStream());
    EXPECT_ANY_THROW(asrtest::await(manager.transcribeSamples(cycle(40).samples, state)));
    EXPECT_ANY_THROW(drain(stream));
    // The manager stays usable for the next run.
    models.joint = family(AsrModelVersion::v2).joint;
    asrtest::await(manager.initialize(models));
    EXPECT_EQ(idsOf(asrtest::await(manager.transcribeSamples(cycle(4).samples, state))), cycleIds(4));
}
