// The sliding-window recognizer over the tiny batch family and the real batch recognizer: window
// scheduling, the end-of-stream flush, failures, the update stream and the transcript merge rules.
#include <gtest/gtest.h>

#include "../ASR/TinyAsrFamily.hpp"
#include "../Models/FakeHub.hpp"
#include "../Vocabulary/TinyCtcFamily.hpp"
#include "Brooksound/ASR/Live/SlidingWindowAsrManager.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "LiveTestSupport.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using Window = SlidingWindowAsrManager::WindowRecord;
using asrtest::await;

namespace {

struct SlidingWindowFixture : ::testing::Test {
    quill::testing::TempDir dir{"wt-cluster-sliding-"};
    asrtest::TinyFamilyOptions options = asrtest::cycleOptions(AsrModelVersion::v3);
    AsrModels models;

    void SetUp() override {
        asrtest::writeTinyFamily(dir / "tdt", options);
        models = asrtest::loadTinyFamily(dir / "tdt", options);
    }

    std::shared_ptr<SlidingWindowAsrManager> started(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig()) {
        auto manager = std::make_shared<SlidingWindowAsrManager>(config);
        await(manager->loadModels(models));
        await(manager->start(AudioSource::microphone));
        return manager;
    }

    // Streams the samples in 20 ms buffers.
    static void stream(SlidingWindowAsrManager& manager, const std::vector<float>& samples, size_t block = 320) {
        for (size_t i = 0; i < samples.size(); i += block) {
            std::vector<float> part(samples.begin() + long(i), samples.begin() + long(std::min(samples.size(), i + block)));
            manager.streamAudio(livetest::monoBuffer(part));
        }
    }

    static SlidingWindowAsrManager::Counters counters(SlidingWindowAsrManager& manager) {
        return await(manager.counters());
    }

    // Windows that ended, decoded or failed.
    static bool windowsReach(SlidingWindowAsrManager& manager, int count) {
        return livetest::eventually([&] {
            auto c = counters(manager);
            return c.processedChunks + c.failedWindowCount >= count;
        });
    }
};

std::vector<float> silence(size_t n) { return std::vector<float>(n, 0.0f); }

TEST_F(SlidingWindowFixture, DefaultPresetSchedulesOverlappingWindows) {
    auto manager = started();
    stream(*manager, silence(207999));
    stream(*manager, silence(1));
    ASSERT_TRUE(windowsReach(*manager, 1));
    stream(*manager, silence(384000 - 208000));
    ASSERT_TRUE(windowsReach(*manager, 2));
    auto c = counters(*manager);
    EXPECT_EQ(c.recentWindows, (std::vector<Window>{{0, 208000, false}, {144000, 240000, false}}));
    EXPECT_EQ(c.nextWindowCenterStart, 352000);
    // The buffer keeps one chunk more than the next window's left context.
    EXPECT_EQ(c.bufferStartIndex, 352000 - 32000 - 176000);
    await(manager->finish());
}

TEST_F(SlidingWindowFixture, TwentySecondsGiveOneWindowThenAFlushWindowMarkedLast) {
    auto manager = started();
    stream(*manager, silence(320000));
    EXPECT_EQ(await(manager->finish()), "");
    EXPECT_EQ(counters(*manager).recentWindows,
              (std::vector<Window>{{0, 208000, false}, {112000, 208000, true}}));
}

TEST_F(SlidingWindowFixture, ShortStreamIsOneLastWindowAtFinishAndNeverConfirms) {
    quill::testing::LogCapture logs;
    auto manager = started();
    auto updates = await(manager->transcriptionUpdates());
    stream(*manager, asrtest::cycle(5).samples);  // 5 s
    // Nothing is decoded while the right context of the first window is missing.
    EXPECT_TRUE(await(manager->counters()).recentWindows.empty());
    const std::string text = await(manager->finish());
    EXPECT_EQ(counters(*manager).recentWindows, (std::vector<Window>{{0, 80000, true}}));
    auto update = await(updates.next());
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->isConfirmed);
    EXPECT_EQ(update->text, text);
    EXPECT_EQ(update->tokenIds, asrtest::cycleIds(5));
    EXPECT_TRUE(logs.contains("insufficient context (5.0s) - updated volatile '" + text + "'"));
    EXPECT_EQ(await(manager->volatileTranscript()), text);
    EXPECT_EQ(await(manager->confirmedTranscript()), "");
    // Timings count from the stream's start: segment i's tone starts at i seconds.
    ASSERT_EQ(update->tokenTimings.size(), update->tokenIds.size());
    for (size_t i = 1; i < update->tokenTimings.size(); ++i)
        EXPECT_GT(update->tokenTimings[i].startTime, update->tokenTimings[i - 1].startTime);
}

TEST_F(SlidingWindowFixture, FinishWithoutAudioReturnsEmptyAndLogsTheCount) {
    quill::testing::LogCapture logs;
    auto manager = started();
    EXPECT_EQ(await(manager->finish()), "");
    EXPECT_TRUE(logs.contains("Final transcription: 0 characters"));
    EXPECT_TRUE(logs.contains("Recognition task completed"));
}

TEST_F(SlidingWindowFixture, WindowGeometryIsValidatedAtStart) {
    struct Case {
        double left, chunk, right;
        std::string error;  // empty: accepted
    } cases[] = {
        {2.0, 11.0, 2.0, ""},
        {2.0, 11.0, 2.1,
         "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.1s (241600 samples) "
         "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        {2.0, std::nan(""), 2.0, "Invalid configuration: chunkSeconds must be a finite number"},
        {std::numeric_limits<double>::infinity(), 11.0, 2.0,
         "Invalid configuration: leftContextSeconds must be a finite number"},
        {2.0, 0.00001, 2.0, "Invalid configuration: chunkSeconds = 1e-05s is shorter than one sample at 16 kHz"},
    };
    for (const auto& c : cases) {
        SlidingWindowAsrConfig config;
        config.leftContextSeconds = c.left;
        config.chunkSeconds = c.chunk;
        config.rightContextSeconds = c.right;
        auto manager = std::make_shared<SlidingWindowAsrManager>(config);
        await(manager->loadModels(models));
        if (c.error.empty()) {
            EXPECT_NO_THROW(await(manager->start(AudioSource::system)));
            EXPECT_EQ(await(manager->audioSource()), AudioSource::system);
            await(manager->cancel());
            continue;
        }
        try {
            await(manager->start(AudioSource::microphone));
            ADD_FAILURE() << "accepted " << c.chunk;
        } catch (const SlidingWindowAsrError& e) {
            EXPECT_EQ(e.code(), SlidingWindowAsrError::Code::invalidConfiguration);
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_FALSE(counters(*manager).recognitionRunning);
    }
}

TEST_F(SlidingWindowFixture, StartNeedsModelsAndRunsOnce) {
    auto bare = std::make_shared<SlidingWindowAsrManager>();
    EXPECT_THROW(await(bare->start(AudioSource::microphone)), ASRError);
    auto manager = started();
    try {
        await(manager->start(AudioSource::system));
        ADD_FAILURE() << "second start accepted";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.code(), SlidingWindowAsrError::Code::streamAlreadyExists);
        EXPECT_EQ(std::string(e.what()), "A stream already exists for source: system");
    }
    EXPECT_EQ(await(manager->audioSource()), AudioSource::microphone);
    await(manager->finish());
}

TEST_F(SlidingWindowFixture, BuffersStreamedBeforeStartAreProcessed) {
    auto manager = std::make_shared<SlidingWindowAsrManager>();
    await(manager->loadModels(models));
    stream(*manager, asrtest::cycle(4).samples);
    await(manager->start(AudioSource::microphone));
    EXPECT_EQ(await(manager->finish()), "hello world w3");
}

TEST_F(SlidingWindowFixture, OnlyTheLatestUpdateReaderReceivesUpdates) {
    auto manager = started();
    auto first = await(manager->transcriptionUpdates());
    auto second = await(manager->transcriptionUpdates());
    stream(*manager, asrtest::cycle(4).samples);
    await(manager->finish());
    auto update = await(second.next());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->text, "hello world w3");
    EXPECT_TRUE(first.isTerminated());
    EXPECT_FALSE(await(first.next()).has_value());
}

TEST_F(SlidingWindowFixture, ResetDuringStreamingSchedulesFromSampleZero) {
    auto manager = started();
    stream(*manager, silence(208000));
    ASSERT_TRUE(windowsReach(*manager, 1));
    stream(*manager, silence(100000));
    // Wait until the queued audio is in the buffer, then start over.
    ASSERT_TRUE(livetest::eventually([&] { return counters(*manager).bufferedSamples + counters(*manager).bufferStartIndex == 308000; }));
    await(manager->reset());
    auto c = counters(*manager);
    EXPECT_EQ(c.bufferStartIndex + c.bufferedSamples, 0);
    EXPECT_EQ(c.nextWindowCenterStart, 0);
    EXPECT_EQ(c.processedChunks, 0);
    stream(*manager, asrtest::cycle(13).samples);
    ASSERT_TRUE(windowsReach(*manager, 1));  // counted from the reset
    EXPECT_EQ(counters(*manager).recentWindows.back(), (Window{0, 208000, false}));
    EXPECT_EQ(await(manager->finish()), "hello world w3 w4 w5 w6 w7 hello world w3 w4");
}

TEST_F(SlidingWindowFixture, EveryBufferFailingConversionMakesFinishThrow) {
    auto manager = started();
    // A rate so low that the converted buffer would not fit: the converter refuses it.
    manager->streamAudio(livetest::monoBuffer(silence(1000), 0.001));
    try {
        await(manager->finish());
        ADD_FAILURE() << "finish succeeded";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.code(), SlidingWindowAsrError::Code::audioBufferProcessingFailed);
        EXPECT_TRUE(std::string(e.what()).starts_with("Audio buffer processing failed: "));
    }
    // One good buffer among bad ones is a normal transcript.
    auto other = started();
    other->streamAudio(livetest::monoBuffer(silence(1000), 0.001));
    stream(*other, asrtest::cycle(2).samples);
    EXPECT_EQ(await(other->finish()), "hello");
}

TEST_F(SlidingWindowFixture, AllWindowsFailingThrowsTheLastError) {
    quill::testing::LogCapture logs;
    auto manager = std::make_shared<SlidingWindowAsrManager>();
    // A set without models loads into the recognizer, whose every decode then fails.
    await(manager->loadModels(AsrModels{}));
    await(manager->start(AudioSource::microphone));
    stream(*manager, asrtest::cycle(3).samples);
    try {
        await(manager->finish());
        ADD_FAILURE() << "finish succeeded";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.code(), SlidingWindowAsrError::Code::modelProcessingFailed);
        EXPECT_TRUE(std::string(e.what()).starts_with("Model processing failed: ")) << e.what();
    }
    EXPECT_TRUE(logs.contains(
        "All 1 window(s) failed to process; throwing last error instead of returning an empty transcript"));
    EXPECT_TRUE(logs.contains("Model processing error (window failure #1): Model processing failed: "));
    EXPECT_TRUE(logs.contains("Recovering from model processing error - resetting decoder state"));
    EXPECT_EQ(counters(*manager).failedWindowCount, 1);
}

TEST_F(SlidingWindowFixture, SomeWindowsFailingIsAWarningAndTheNextWindowDecodes) {
    quill::testing::LogCapture logs;
    auto manager = std::make_shared<SlidingWindowAsrManager>();
    await(manager->loadModels(AsrModels{}));
    await(manager->start(AudioSource::microphone));
    stream(*manager, silence(208000));
    ASSERT_TRUE(livetest::eventually([&] { return counters(*manager).failedWindowCount == 1; }));
    // Working models arrive; the failed window's decoder state was replaced by a fresh one.
    await(manager->loadModels(models));
    stream(*manager, asrtest::cycle(4).samples);
    EXPECT_EQ(await(manager->finish()), "hello world w3");
    EXPECT_TRUE(logs.contains("1 window(s) failed during streaming; transcript may be missing segments"));
    auto c = counters(*manager);
    EXPECT_EQ(c.failedWindowCount, 1);
    EXPECT_EQ(c.processedChunks, 1);
}

TEST_F(SlidingWindowFixture, CancelStopsIntakeWithoutCountingFailures) {
    quill::testing::LogCapture logs;
    auto manager = started();
    auto updates = await(manager->transcriptionUpdates());
    stream(*manager, silence(400000));
    await(manager->cancel());
    EXPECT_TRUE(livetest::eventually([&] { return !counters(*manager).recognitionRunning; }));
    EXPECT_EQ(counters(*manager).failedWindowCount, 0);
    EXPECT_FALSE(counters(*manager).hasLastWindowError);
    EXPECT_TRUE(updates.isTerminated());
    EXPECT_TRUE(logs.contains("SlidingWindowAsrManager cancelled"));
}

TEST_F(SlidingWindowFixture, ForwardStreamOfWindowsGivesTheWholeTranscriptAndWindowOnlyUpdates) {
    auto manager = started();
    auto updates = await(manager->transcriptionUpdates());
    const int seconds = 40;
    stream(*manager, asrtest::cycle(seconds).samples);
    const std::string text = await(manager->finish());
    auto c = counters(*manager);
    std::vector<int> expected = asrtest::cycleIds(seconds);
    EXPECT_EQ(c.accumulatedTokens, expected);
    std::string words;
    for (int i = 0; i < seconds; ++i) {
        static const char* names[] = {" hel", "lo", " world", " w3", " w4", " w5", " w6", " w7"};
        words += names[i % 8];
    }
    EXPECT_EQ(text, words.substr(1));
    ASSERT_EQ(c.accumulatedTokenTimestamps.size(), c.accumulatedTokens.size());
    for (size_t i = 1; i < c.accumulatedTokenTimestamps.size(); ++i)
        EXPECT_GT(c.accumulatedTokenTimestamps[i], c.accumulatedTokenTimestamps[i - 1]) << i;
    // One update per decoded window; the stream itself stays open after finish.
    std::vector<SlidingWindowTranscriptionUpdate> all;
    for (int i = 0; i < c.processedChunks; ++i) all.push_back(*await(updates.next()));
    EXPECT_EQ(updates.bufferedCount(), 0u);
    EXPECT_EQ(size_t(c.processedChunks), c.recentWindows.size());
    ASSERT_GE(all.size(), 3u);
    for (const auto& u : all) EXPECT_LT(u.text.size(), text.size());
    EXPECT_FALSE(all.front().ctcDetectedTerms.has_value());
}

TEST_F(SlidingWindowFixture, VocabularyBoostingRescoresEachWindow) {
    const std::string M = "\u2581";
    quill::setApplicationSupportOverride(dir.path() / "Support");
    struct Restore {
        ~Restore() { quill::setApplicationSupportOverride(std::nullopt); }
    } restore;
    const auto ctcFolder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    vocabtest::writeTinyCtcFamily(ctcFolder);
    auto ctc = CtcModels::loadDirectBlocking(ctcFolder, CtcModelVariant::ctc110m);
    // The batch family hears the tones the CTC family knows as "ku ber net es" as "cu ber net es".
    asrtest::TinyFamilyOptions heard;
    heard.version = AsrModelVersion::v3;
    heard.tokenIds = {20, 21, 22, 23, 24, 25, 26, 27};
    heard.pieces = {M + "de", "ploy", M + "to", M + "cu", "ber", M + "net", "es", M + "now"};
    asrtest::writeTinyFamily(dir / "heard", heard);

    quill::testing::LogCapture logs;
    auto manager = std::make_shared<SlidingWindowAsrManager>();
    CustomVocabularyContext vocabulary({CustomVocabularyTerm("Kubernetes")}, 0.5f, -12.0f, 0.52f, 0.54f, 3);
    await(manager->configureVocabularyBoosting(vocabulary, ctc, std::nullopt));
    EXPECT_TRUE(logs.contains("Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
    await(manager->loadModels(asrtest::loadTinyFamily(dir / "heard", heard)));
    await(manager->start(AudioSource::microphone));
    auto updates = await(manager->transcriptionUpdates());
    stream(*manager, vocabtest::clipOf({M + "de", "ploy", M + "to", M + "ku", "ber", "net", "es"}).samples);
    // With boosting on, the transcript is the rescored text, not the tokens rendered again.
    EXPECT_EQ(await(manager->finish()), "deploy to Kubernetes");
    auto update = await(updates.next());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->text, "deploy to Kubernetes");
    EXPECT_EQ(update->ctcDetectedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(update->ctcAppliedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(asrtest::idsOf(ASRResult{"", 0, 0, 0, update->tokenTimings}), (std::vector<int>{20, 21, 22, 23, 24, 25, 26}));
    EXPECT_EQ(counters(*manager).lastWindowRenderedLastWord, "Kubernetes");
}

// ---- transcript merge rules, without models ----

std::string render(const std::vector<int>& ids) {
    static const std::map<int, std::string> words{{1, "hello"}, {2, "world"}, {3, "again"}};
    std::string out;
    for (int id : ids) out += (out.empty() ? "" : " ") + words.at(id);
    return out;
}

TEST(SlidingWindowTranscriptTest, TakeBackTable) {
    const std::function<std::string(const std::vector<int>&)> renderer = render;
    struct Case {
        std::string volatileText, confirmedText;
        int dropped;
        std::string volatileAfter, confirmedAfter;
        size_t tokensAfter;
    } cases[] = {
        {"hello world", "", 1, "hello", "", 1},
        {"world", "hello", 1, "", "hello", 1},
        {"", "hello world", 1, "", "hello", 1},
        {"hello there", "hi", 1, "hello there", "hi", 1},  // no match: nothing removed
        {"hello world", "", 2, "hello world", "", 2},       // every token: nothing taken back
        {"hello world", "", 0, "hello world", "", 2},
    };
    for (const auto& c : cases) {
        SlidingWindowTranscript t;
        t.accumulatedTokens = {1, 2};
        t.accumulatedTokenTimestamps = {3, 9};
        t.volatileTranscript = c.volatileText;
        t.confirmedTranscript = c.confirmedText;
        t.takeBack(c.dropped, &renderer);
        EXPECT_EQ(t.volatileTranscript, c.volatileAfter) << c.volatileText << " / " << c.dropped;
        EXPECT_EQ(t.confirmedTranscript, c.confirmedAfter) << c.volatileText << " / " << c.dropped;
        EXPECT_EQ(t.accumulatedTokens.size(), c.tokensAfter);
        EXPECT_EQ(t.accumulatedTokenTimestamps.size(), c.tokensAfter);
    }
    // The previous window's rendered last word is the second candidate.
    SlidingWindowTranscript t;
    t.accumulatedTokens = {1, 2};
    t.volatileTranscript = "hello Kubernetes";
    t.lastWindowRenderedLastWord = "Kubernetes";
    t.takeBack(1, &renderer);
    EXPECT_EQ(t.volatileTranscript, "hello");
    EXPECT_TRUE(t.accumulatedTokenTimestamps.empty());
}

TEST(SlidingWindowTranscriptTest, MissingFramesArePaddedAndLastFrameTracked) {
    SlidingWindowTranscript t;
    t.appendWindow({1, 2, 3}, {40, 45});
    EXPECT_EQ(t.accumulatedTokenTimestamps, (std::vector<int>{40, 45, -1}));
    t.appendWindow({1}, {30, 99});
    EXPECT_EQ(t.accumulatedTokenTimestamps, (std::vector<int>{40, 45, -1, 30}));
    EXPECT_EQ(t.lastProcessedFrame, 99);
}

TEST(SlidingWindowTranscriptTest, ConfirmationRule) {
    // Exactly at the threshold with enough audio confirms; less audio or less confidence does not.
    EXPECT_TRUE(SlidingWindowTranscript::shouldConfirm(160000, 0.75f, 10.0, 0.75));
    EXPECT_FALSE(SlidingWindowTranscript::shouldConfirm(159999, 0.99f, 10.0, 0.75));
    EXPECT_FALSE(SlidingWindowTranscript::shouldConfirm(320000, 0.5f, 10.0, 0.75));

    SlidingWindowTranscript t;
    t.volatileTranscript = "one";
    EXPECT_EQ(t.updateTranscript("two", 0.5f, false, 5.0, 10.0),
              "VOLATILE (0.5): insufficient context (5.0s) - updated volatile 'two'");
    EXPECT_EQ(t.volatileTranscript, "one two");
    EXPECT_EQ(t.updateTranscript("", 0.1f, false, 12.0, 10.0), "VOLATILE (0.1): low confidence - updated volatile ''");
    EXPECT_EQ(t.volatileTranscript, "one two");
    // A confirming window promotes what was volatile and becomes the new volatile text itself.
    EXPECT_EQ(t.updateTranscript("three", 0.9f, true, 13.0, 10.0),
              "CONFIRMED (0.9, 13.0s context): promoted to confirmed; new volatile 'three'");
    EXPECT_EQ(t.confirmedTranscript, "one two");
    EXPECT_EQ(t.volatileTranscript, "three");
    t.updateTranscript("", 0.9f, true, 24.0, 10.0);
    EXPECT_EQ(t.confirmedTranscript, "one two three");
    EXPECT_EQ(t.volatileTranscript, "");
}

TEST(SlidingWindowTranscriptTest, LastRenderedWordFollowsAppliedReplacements) {
    using R = VocabularyRescorer::RescoringResult;
    R kube{"kubernetis,", -3.0f, "Kubernetes", -1.0f, true, "ctc"};
    EXPECT_EQ(SlidingWindowTranscript::lastRenderedWord("deploy to Kubernetis,", "deploy to Kubernetes,", {kube}),
              "Kubernetes");
    R notApplied = kube;
    notApplied.shouldReplace = false;
    EXPECT_EQ(SlidingWindowTranscript::lastRenderedWord("deploy to Kubernetis,", "deploy to cluster", {notApplied}),
              "cluster");
    R empty = kube;
    empty.replacementWord = "";
    EXPECT_EQ(SlidingWindowTranscript::lastRenderedWord("to Kubernetis", "to  final ", {empty}), "final");
    EXPECT_FALSE(SlidingWindowTranscript::lastRenderedWord("  ", "x", {}).has_value());
    EXPECT_FALSE(SlidingWindowTranscript::lastRenderedWord("a", "", {}).has_value());
}

TEST(SlidingWindowConfigTest, PresetsAndDerivedValues) {
    const auto& d = SlidingWindowAsrConfig::defaultConfig();
    EXPECT_EQ(d.totalWindowSamples(), 240000);
    EXPECT_EQ(SlidingWindowAsrConfig::lowLatency().confirmationThreshold, 0.8);
    auto c = SlidingWindowAsrConfig::custom(1.5, 0.7);
    EXPECT_EQ(c.hypothesisChunkSeconds, 0.75);
    EXPECT_EQ(SlidingWindowAsrConfig::custom(4.0, 0.7).hypothesisChunkSeconds, 1.0);
    EXPECT_EQ(SlidingWindowAsrConfig::customThresholdFirst(0.7, 4.0).chunkSeconds, 4.0);
    // Each product is truncated on its own: 3 x 0.00006 s is 0 + 0 + 0 samples.
    SlidingWindowAsrConfig tiny;
    tiny.leftContextSeconds = tiny.rightContextSeconds = 0.00006;
    tiny.chunkSeconds = 0.00019;
    EXPECT_EQ(tiny.totalWindowSamples(), 3);
    EXPECT_EQ(d.withLanguage(Language::german).language, Language::german);
    EXPECT_EQ(d.asrConfig().tdtConfig.blankId, TdtConfig::defaultConfig().blankId);
}

}  // namespace
