#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "CaptureTestSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using capturetest::GatedStartEngine;
using quill::sound::InputFormat;

namespace {

// The session queue, the stop and the start all run on the manual main loop; only the stream start and
// the replayed input use threads of their own, and the loop waits for their posts.
class CaptureFixture : public ::testing::Test {
protected:
    explicit CaptureFixture(InputFormat format = {16000, 1},
                            std::shared_ptr<CapturePreviewService> preview = nullptr)
        : engine(std::make_shared<GatedStartEngine>(format)), preview_(std::move(preview)) {
        makeService(VadProfile::standard());
    }
    void makeService(const VadProfile& profile) {
        RealtimeAudioCaptureService::Environment env;
        env.engine = engine;
        env.sessionExecutor = quill::mainExecutor();
        env.forwardingExecutor = quill::mainExecutor();
        env.clock = clock;
        env.streamingPreview = preview_;
        env.vadProfile = profile;
        env.recordingVADInference = detector;
        env.recordingVADExecutor = quill::mainExecutor();
        service = RealtimeAudioCaptureService::make(std::move(env));
    }

    template <typename T>
    T await(quill::Task<T> task) {
        EXPECT_TRUE(loop->runUntil([&] { return task.isDone(); }));
        return task.get();
    }

    quill::Task<void> startTask(RecordingCaptureSessionConfiguration configuration = {}) {
        auto s = service;
        auto levels = &this->levels;
        return quill::spawn(quill::mainExecutor(), [s, configuration, levels]() -> asio::awaitable<void> {
            RealtimeAudioCaptureService::LevelCallback onLevel = [levels](double level) { levels->push_back(level); };
            RealtimeAudioCaptureService::ChunkCallback none;
            co_await s->start(configuration, onLevel, none, none);
        });
    }
    void start(RecordingCaptureSessionConfiguration configuration = {}) { await(startTask(std::move(configuration))); }

    quill::Task<RecordingCaptureStopResult> stopTask(std::optional<CaptureMode> expected = std::nullopt) {
        auto s = service;
        return quill::spawn(quill::mainExecutor(),
                            [s, expected]() -> asio::awaitable<RecordingCaptureStopResult> { co_return co_await s->stop(expected); });
    }
    RecordingCaptureStopResult stop() { return await(stopTask()); }

    RealtimeAudioCaptureService::StateSnapshot state() {
        auto s = service;
        return await(quill::spawn(quill::mainExecutor(), [s] { return s->inspectState(); }));
    }

    // Delivers blocks through the tap, at most eight ring slots at a time (as a live input paces
    // them), and lets the session queue process them.
    void feed(const std::vector<std::vector<float>>& blocks) {
        const size_t channels = static_cast<size_t>(engine->inputFormat()->channelCount);
        const size_t step = 8 * 1024 * channels;
        for (const auto& block : blocks) {
            for (size_t at = 0; at < block.size(); at += step) {
                engine->replay().push(std::vector<float>(block.begin() + static_cast<long>(at),
                                                         block.begin() + static_cast<long>(std::min(block.size(), at + step))));
                ASSERT_TRUE(engine->replay().waitUntilDrained());
                loop->runUntilIdle();
            }
        }
    }
    void startAndWaitForTheEngine() {
        ASSERT_TRUE(loop->runUntil([&] { return engine->isStartWaiting(); }));
    }

    template <typename Body>
    static std::string appErrorText(Body body) {
        try {
            body();
        } catch (const AppError& error) {
            return error.message();
        }
        return "no error";
    }

    void expectIdle() {
        auto s = state();
        EXPECT_FALSE(s.isRecording);
        EXPECT_FALSE(s.isStartingCapture);
        EXPECT_EQ(s.cancelledGenerationCount, 0u);
        EXPECT_EQ(s.captureMode, CaptureMode::fullSessionOnly);
        EXPECT_FALSE(s.hasSessionWriter);
        EXPECT_FALSE(s.hasConverter);
        EXPECT_FALSE(s.hasCaptureFailure);
        EXPECT_FALSE(s.microphoneEngineStarted);
        EXPECT_FALSE(s.hasCallbacks);
        EXPECT_EQ(s.smoothedLevel, 0);
        EXPECT_EQ(s.latestInputSampleRate, 0);
    }

    quill::ScopedManualMainLoop loop;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<capturetest::ScriptedDetector> detector = std::make_shared<capturetest::ScriptedDetector>();
    std::shared_ptr<GatedStartEngine> engine;
    std::shared_ptr<CapturePreviewService> preview_;
    std::shared_ptr<RealtimeAudioCaptureService> service;
    std::vector<double> levels;
    quill::testing::TempDir dir{"quill-capture-"};
};

std::vector<float> constant(size_t frames, float value) { return std::vector<float>(frames, value); }

} // namespace

TEST(CaptureConfiguration, ModesAndEffectiveSettings) {
    RealtimePreviewOptions chunked;
    chunked.silenceThreshold = 0.4;
    FastChunkRecordingOptions fast;
    fast.silenceThreshold = 0.01;
    RealtimePreviewOptions streaming;
    streaming.previewStrategy = RealtimePreviewStrategy::brookStreamingEnglishPreview;

    RecordingCaptureSessionConfiguration both;
    both.previewOptions = chunked;
    both.fastChunkOptions = fast;
    EXPECT_EQ(captureModeFor(both), CaptureMode::fastChunks);
    EXPECT_DOUBLE_EQ(effectiveChunkingConfig(both).silenceThreshold, 0.25); // from the preview options

    RecordingCaptureSessionConfiguration fastOnly;
    fastOnly.fastChunkOptions = fast;
    EXPECT_DOUBLE_EQ(effectiveChunkingConfig(fastOnly).silenceThreshold, 0.02);
    EXPECT_EQ(effectiveChunkingConfig(fastOnly).minimumChunkDurationMilliseconds, 250);

    RecordingCaptureSessionConfiguration streamingOnly;
    streamingOnly.previewOptions = streaming;
    EXPECT_EQ(captureModeFor(streamingOnly), CaptureMode::brookStreamingPreview);
    RecordingCaptureSessionConfiguration chunkedOnly;
    chunkedOnly.previewOptions = chunked;
    EXPECT_EQ(captureModeFor(chunkedOnly), CaptureMode::chunkedPreview);

    RecordingCaptureSessionConfiguration none;
    EXPECT_EQ(captureModeFor(none), CaptureMode::fullSessionOnly);
    EXPECT_EQ(effectiveChunkingConfig(none), (RealtimeChunkingConfig{0.08, 420, 700, 0.75}));

    RealtimePreviewOptions clamped = chunked;
    clamped.requiredSilenceMilliseconds = 50;
    clamped.minimumChunkDurationMilliseconds = 5000;
    RecordingCaptureSessionConfiguration clampedConfig;
    clampedConfig.previewOptions = clamped;
    auto config = effectiveChunkingConfig(clampedConfig);
    EXPECT_EQ(config.requiredSilenceMilliseconds, 120);
    EXPECT_EQ(config.minimumChunkDurationMilliseconds, 2000);

    struct Case {
        double given, expected;
    };
    // Rounded to two decimals (halves away from zero), then within 0.5...0.9.
    for (auto c : {Case{0.756, 0.76}, Case{0.755, 0.76}, Case{0.456, 0.5}, Case{0.95, 0.9}, Case{0.3, 0.5},
                   Case{std::numeric_limits<double>::infinity(), 0.75}, Case{std::nan(""), 0.75}}) {
        EXPECT_DOUBLE_EQ(effectiveSpeechConfidence(c.given), c.expected) << c.given;
    }
}

TEST_F(CaptureFixture, SessionFileHoldsEverySampleAtSixteenKilohertz) {
    start();
    EXPECT_TRUE(state().isRecording);
    std::vector<float> expected;
    for (int i = 0; i < 5; ++i) {
        auto block = constant(3000, 0.01f * static_cast<float>(i + 1));
        expected.insert(expected.end(), block.begin(), block.end());
        feed({block});
    }
    auto result = stop();
    ASSERT_TRUE(result.fullSessionAudioURL);
    EXPECT_TRUE(result.previewFlushedChunks.empty());
    EXPECT_TRUE(result.fastChunkFlushedChunks.empty());
    EXPECT_FALSE(result.fullSessionDurationSeconds);
    EXPECT_FALSE(result.recordingVADStats);
    EXPECT_EQ(result.captureStoppedAt, clock->wallNow());
    const auto path = *result.fullSessionAudioURL;
    EXPECT_EQ(path.parent_path(), quill::privateTemporaryDirectory());
    EXPECT_TRUE(path.filename().string().starts_with("quillmere-realtime-session-"));
    EXPECT_EQ(path.extension(), ".wav");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(capturetest::readMono(path), expected);
    std::filesystem::remove(path);
    expectIdle();
}

TEST_F(CaptureFixture, NoAudioLeavesNoFileAndAGivenURLIsCreatedOrReplaced) {
    start();
    auto silent = stop();
    EXPECT_FALSE(silent.fullSessionAudioURL);

    const auto nested = dir / "a/b/session.wav";
    RecordingCaptureSessionConfiguration config;
    config.fullSessionAudioURL = nested;
    start(config);
    feed({constant(800, 0.1f)});
    EXPECT_EQ(stop().fullSessionAudioURL, nested);
    EXPECT_EQ(capturetest::readMono(nested).size(), 800u);

    start(config);
    feed({constant(160, 0.2f)});
    stop();
    EXPECT_EQ(capturetest::readMono(nested), constant(160, 0.2f));
}

class ResamplingFixture : public CaptureFixture {
protected:
    ResamplingFixture() : CaptureFixture({48000, 2}) {}
};

TEST_F(ResamplingFixture, FortyEightKilohertzGivesAThirdPlusTheTailAtStop) {
    RecordingCaptureSessionConfiguration config;
    config.fastChunkOptions = FastChunkRecordingOptions{};
    start(config);
    const size_t frames = 48000;
    feed({constant(frames * 2, 0.25f)});
    auto running = state();
    EXPECT_TRUE(running.hasConverter);
    EXPECT_LT(running.sessionFrameCount, 16000);
    EXPECT_GT(running.sessionFrameCount, 15000);
    auto result = stop();
    ASSERT_TRUE(result.fullSessionDurationSeconds);
    const auto samples = capturetest::readMono(*result.fullSessionAudioURL);
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 2.0);
    EXPECT_DOUBLE_EQ(*result.fullSessionDurationSeconds, static_cast<double>(samples.size()) / 16000.0);
    ASSERT_TRUE(result.recordingVADStats);
    // The detector saw every written sample, the converter's tail included.
    EXPECT_EQ(result.recordingVADStats->unknownSampleCount, 0);
    EXPECT_EQ(result.recordingVADStats->analyzedSampleCount + result.recordingVADStats->provisionalSampleCount,
              static_cast<int64_t>(samples.size()));
    std::filesystem::remove(*result.fullSessionAudioURL);
}

TEST_F(CaptureFixture, NearSixteenKilohertzIsNotConverted) {
    engine->replay().setFormat({16000.4, 1});
    start();
    feed({constant(1234, 0.1f)});
    EXPECT_FALSE(state().hasConverter);
    auto result = stop();
    EXPECT_EQ(capturetest::readMono(*result.fullSessionAudioURL).size(), 1234u);
    std::filesystem::remove(*result.fullSessionAudioURL);
}

TEST_F(CaptureFixture, LevelIsSmoothedPerFourBuffersAndDrivesTheSpeechState) {
    struct Case {
        const char* name;
        double firstWindowLevel; // the smoothed level after one window from 0
        bool speech;
    };
    // Silence threshold 0.08: speech from 0.084, silence up to 0.072.
    for (auto c : {Case{"above speech threshold", 0.085, true}, Case{"between", 0.075, false},
                   Case{"below silence boundary", 0.07, false}}) {
        levels.clear();
        start();
        // Four buffers of 400 frames: one level window of 0.1 s (past the 0.08 s activation).
        const float amplitude = static_cast<float>(c.firstWindowLevel / 0.22 / 12.0);
        for (int i = 0; i < 4; ++i) feed({constant(400, amplitude)});
        auto s = state();
        EXPECT_NEAR(s.smoothedLevel, c.firstWindowLevel, 1e-6) << c.name;
        EXPECT_EQ(s.isLikelySpeech, c.speech) << c.name;
        EXPECT_EQ(s.latestSpeechEvent.has_value(), c.speech) << c.name;
        ASSERT_EQ(levels.size(), 1u) << c.name;
        std::filesystem::remove(*stop().fullSessionAudioURL);
    }

    // A level above 1 counts as 1; silence ends speech only after 0.16 s.
    levels.clear();
    start();
    for (int i = 0; i < 4; ++i) feed({constant(400, 0.5f)});
    EXPECT_NEAR(state().smoothedLevel, 0.22, 1e-9);
    // The smoothed level decays: the fourth silent window (0.081) still continues speech, the fifth
    // (0.064) is the first silent one, and the sixth makes 0.2 s of silence.
    for (int i = 0; i < 5 * 4; ++i) feed({constant(400, 0.0f)});
    EXPECT_TRUE(state().isLikelySpeech);
    EXPECT_NEAR(state().consecutiveSilenceDuration, 0.1, 1e-9);
    for (int i = 0; i < 4; ++i) feed({constant(400, 0.0f)});
    auto s = state();
    EXPECT_FALSE(s.isLikelySpeech);
    EXPECT_EQ(s.latestSpeechEvent, AudioProcessingSpeechEvent::speechEnd);
    std::filesystem::remove(*stop().fullSessionAudioURL);
}

TEST_F(CaptureFixture, StartWhileRecordingOrStartingIsRefused) {
    engine->holdStart();
    auto first = startTask();
    startAndWaitForTheEngine();
    auto second = startTask();
    EXPECT_EQ(appErrorText([&] { await(second); }), "Realtime recorder is already starting");
    engine->releaseStart();
    await(first);
    EXPECT_EQ(appErrorText([&] { await(startTask()); }), "Realtime recorder is already active");
    EXPECT_TRUE(state().isRecording);
    stop();
}

TEST_F(CaptureFixture, StopDuringStartCancelsItAndLeavesNothingRunning) {
    engine->holdStart();
    auto starting = startTask();
    startAndWaitForTheEngine();
    EXPECT_EQ(appErrorText([&] { await(stopTask()); }), "Realtime recorder is still starting");
    engine->releaseStart();
    EXPECT_EQ(appErrorText([&] { await(starting); }),
              "Unable to start realtime recorder: Recording was cancelled before capture started");
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(engine->hasTap.load());
    expectIdle();
    start();
    EXPECT_TRUE(state().isRecording);
    stop();
}

TEST_F(CaptureFixture, AFailedEngineStartResetsTheService) {
    engine->replay().failNextStart();
    EXPECT_EQ(appErrorText([&] { start(); }),
              "Unable to start realtime recorder: The replayed input refused to start");
    expectIdle();
    EXPECT_EQ(appErrorText([&] { stop(); }), "Realtime recorder is not active");
    start();
    stop();
}

TEST_F(CaptureFixture, ModeMismatchKeepsTheCaptureRunning) {
    start();
    EXPECT_EQ(appErrorText([&] { await(stopTask(CaptureMode::fastChunks)); }),
              "Recorder mode mismatch while stopping capture");
    EXPECT_TRUE(state().isRecording);
    feed({constant(100, 0.1f)});
    auto result = await(stopTask(CaptureMode::fullSessionOnly));
    EXPECT_TRUE(result.fullSessionAudioURL);
    std::filesystem::remove(*result.fullSessionAudioURL);
}

TEST_F(CaptureFixture, OverrunFailsTheSessionOnceAndKeepsWhatWasWritten) {
    start();
    // Seventeen buffers before the session queue runs: the ring holds sixteen.
    for (int i = 0; i < 18; ++i) engine->replay().push(constant(1024, 0.1f));
    ASSERT_TRUE(engine->replay().waitUntilDrained());
    loop->runUntilIdle();
    auto s = state();
    EXPECT_TRUE(s.hasCaptureFailure);
    EXPECT_FALSE(s.microphoneEngineStarted);
    EXPECT_EQ(s.sessionFrameCount, 16 * 1024);
    bool threw = false;
    try {
        stop();
    } catch (const AppError& error) {
        threw = true;
        EXPECT_EQ(error, AppError::recordingOverrun());
    }
    EXPECT_TRUE(threw);
    expectIdle();
    start();
    feed({constant(10, 0.1f)});
    auto result = stop();
    EXPECT_EQ(capturetest::readMono(*result.fullSessionAudioURL).size(), 10u);
    std::filesystem::remove(*result.fullSessionAudioURL);
}

TEST_F(CaptureFixture, ALostInputFailsTheCaptureWithTheDisconnectionText) {
    RecordingCaptureSessionConfiguration config;
    config.fullSessionAudioURL = dir / "lost.wav";
    start(config);
    feed({constant(2000, 0.3f)});
    engine->replay().simulateConfigurationChange();
    ASSERT_TRUE(quill::testing::waitUntil([&] {
        loop->runUntilIdle();
        return !engine->hasTap.load();
    }));
    EXPECT_EQ(appErrorText([&] { stop(); }), "Audio input device was disconnected.");
    EXPECT_EQ(capturetest::readMono(dir / "lost.wav"), constant(2000, 0.3f));
}

TEST_F(CaptureFixture, DiagnosticsAreThrottledUnlessForced) {
    std::vector<AudioProcessingDiagnosticsSnapshot> snapshots;
    service->setDiagnosticsHandler([&](const AudioProcessingDiagnosticsSnapshot& s) { snapshots.push_back(s); });
    start();
    ASSERT_EQ(snapshots.size(), 1u); // forced at the session's start
    EXPECT_DOUBLE_EQ(snapshots[0].speechThreshold, 0.08 * 1.05);
    feed({constant(100, 0.1f)});
    clock->advance(std::chrono::milliseconds(50));
    feed({constant(100, 0.1f)});
    EXPECT_EQ(snapshots.size(), 1u);
    clock->advance(std::chrono::milliseconds(60));
    feed({constant(100, 0.1f)});
    EXPECT_EQ(snapshots.size(), 2u);
    EXPECT_TRUE(snapshots.back().isRecording);
    std::filesystem::remove(*stop().fullSessionAudioURL);
}

namespace {

// A preview service whose manager records what it is given, and can stall or fail on request.
class FakeStreamingPreview final : public CapturePreviewService,
                                   public CapturePreviewManaging,
                                   public std::enable_shared_from_this<FakeStreamingPreview> {
public:
    asio::awaitable<std::shared_ptr<CapturePreviewManaging>> prepareManager() override {
        if (auto gate = std::exchange(prepareGate, nullptr)) {
            co_await gate->waitIgnoringCancellation();
            throw std::runtime_error("the preview model went away");
        }
        co_return shared_from_this();
    }
    void setLastAccessedAt(quill::Clock::WallTime) override { ++accesses; }
    void scheduleIdleRelease() override { ++idleReleases; }
    asio::awaitable<void> appendAudio(std::vector<float> samples, double sampleRate) override {
        if (failAppend) throw std::runtime_error("the recognizer refused the audio");
        EXPECT_EQ(sampleRate, 16000);
        EXPECT_FALSE(samples.empty());
        appended.push_back(std::move(samples));
        co_return;
    }
    asio::awaitable<void> processAppendedAudio() override {
        if (processGate) co_await processGate->wait();
        ++processed;
    }

    std::vector<std::vector<float>> appended;
    int processed = 0;
    int accesses = 0;
    int idleReleases = 0;
    bool failAppend = false;
    std::shared_ptr<quill::OneShot> processGate; // stalls every processing while set
    std::shared_ptr<quill::OneShot> prepareGate; // the next prepare waits for it, then fails
};

class ForwardingFixture : public CaptureFixture {
protected:
    ForwardingFixture() : ForwardingFixture(std::make_shared<FakeStreamingPreview>()) {}
    explicit ForwardingFixture(std::shared_ptr<FakeStreamingPreview> fake)
        : CaptureFixture({16000, 1}, fake), preview(std::move(fake)) {}

    RecordingCaptureSessionConfiguration streaming(bool immediately) {
        RecordingCaptureSessionConfiguration config;
        RealtimePreviewOptions options;
        options.previewStrategy = RealtimePreviewStrategy::brookStreamingEnglishPreview;
        config.previewOptions = options;
        config.shouldForwardStreamingPreviewImmediately = immediately;
        return config;
    }
    void setForwarding(bool enabled) {
        service->setStreamingPreviewForwardingEnabled(enabled);
        loop->runUntilIdle();
    }
    void stopAndClean() {
        auto result = stop();
        if (result.fullSessionAudioURL) std::filesystem::remove(*result.fullSessionAudioURL);
    }

    std::shared_ptr<FakeStreamingPreview> preview;
};

} // namespace

TEST_F(ForwardingFixture, HeldBackUntilEnabledThenEveryBufferIsForwarded) {
    start(streaming(false));
    feed({constant(320, 0.1f), constant(320, 0.2f)});
    EXPECT_TRUE(preview->appended.empty());
    EXPECT_FALSE(state().hasForwardingTask);
    setForwarding(true);
    feed({constant(160, 0.3f)});
    ASSERT_EQ(preview->appended.size(), 1u);
    EXPECT_EQ(preview->appended[0], constant(160, 0.3f));
    EXPECT_EQ(preview->idleReleases, 1);
    stopAndClean();
}

TEST_F(ForwardingFixture, TheSwitchDoesNothingWithoutAStreamingStrategy) {
    for (bool chunked : {true, false}) {
        RecordingCaptureSessionConfiguration config;
        if (chunked) config.previewOptions = RealtimePreviewOptions{};
        start(config);
        setForwarding(true);
        feed({constant(160, 0.3f)});
        EXPECT_FALSE(state().streamingPreviewForwardingEnabled);
        EXPECT_FALSE(state().hasForwardingTask);
        stopAndClean();
    }
    EXPECT_TRUE(preview->appended.empty());
}

TEST_F(ForwardingFixture, AStalledPreviewFallsBehindAtTheHundredSixtyFirstBatch) {
    preview->processGate = quill::OneShot::make();
    start(streaming(true));
    feed({constant(16, 0.1f)}); // taken by the task, which then stalls
    const auto generation = state().streamingPreviewForwardingGeneration;
    for (int i = 0; i < 160; ++i) feed({constant(16, 0.1f)});
    EXPECT_TRUE(state().streamingPreviewForwardingEnabled);
    feed({constant(16, 0.1f)}); // the 161st waiting batch
    auto s = state();
    EXPECT_FALSE(s.streamingPreviewForwardingEnabled);
    EXPECT_FALSE(s.hasForwardingTask);
    EXPECT_GT(s.streamingPreviewForwardingGeneration, generation);
    EXPECT_EQ(preview->appended.size(), 1u);
    // Capture goes on; nothing more is offered.
    feed({constant(16, 0.1f)});
    EXPECT_TRUE(state().isRecording);
    EXPECT_EQ(preview->processed, 0);
    auto result = stop();
    EXPECT_EQ(capturetest::readMono(*result.fullSessionAudioURL).size(), 163u * 16);
    std::filesystem::remove(*result.fullSessionAudioURL);
}

TEST_F(ForwardingFixture, AManagerErrorEndsForwardingButNotTheCapture) {
    preview->failAppend = true;
    start(streaming(true));
    feed({constant(16, 0.1f)});
    auto s = state();
    EXPECT_FALSE(s.streamingPreviewForwardingEnabled);
    EXPECT_FALSE(s.hasForwardingTask);
    EXPECT_TRUE(s.isRecording);
    preview->failAppend = false;
    feed({constant(16, 0.1f)});
    EXPECT_TRUE(preview->appended.empty());
    stopAndClean();
}

TEST_F(ForwardingFixture, ReEnablingStartsANewGenerationAndTheOldTasksLateReportIsIgnored) {
    preview->prepareGate = quill::OneShot::make();
    auto oldTaskGate = preview->prepareGate;
    start(streaming(true));
    feed({constant(16, 0.1f)}); // the first task waits in prepare, then fails
    setForwarding(false);
    setForwarding(true);
    const auto generation = state().streamingPreviewForwardingGeneration;
    oldTaskGate->wake();
    loop->runUntilIdle();
    auto s = state();
    EXPECT_TRUE(s.streamingPreviewForwardingEnabled);
    EXPECT_TRUE(s.hasForwardingTask);
    EXPECT_EQ(s.streamingPreviewForwardingGeneration, generation);
    feed({constant(16, 0.4f)});
    ASSERT_EQ(preview->appended.size(), 1u);
    EXPECT_EQ(preview->appended[0], constant(16, 0.4f));
    stopAndClean();
}

TEST_F(ForwardingFixture, BatchesStillQueuedAtStopAreDeliveredBeforeTheResult) {
    preview->processGate = quill::OneShot::make();
    start(streaming(true));
    feed({constant(16, 0.1f), constant(16, 0.2f), constant(16, 0.3f)});
    auto stopping = stopTask();
    loop->runUntilIdle();
    EXPECT_FALSE(stopping.isDone());
    auto gate = std::exchange(preview->processGate, nullptr);
    gate->wake();
    auto result = await(stopping);
    EXPECT_EQ(preview->appended.size(), 3u);
    EXPECT_EQ(preview->processed, 3);
    std::filesystem::remove(*result.fullSessionAudioURL);
}

namespace {

class FastChunkFixture : public CaptureFixture {
protected:
    RecordingCaptureSessionConfiguration fast(double target, double hardMax) {
        FastChunkRecordingOptions options;
        options.targetChunkDurationSeconds = target;
        options.hardMaxChunkDurationSeconds = hardMax;
        RecordingCaptureSessionConfiguration config;
        config.fastChunkOptions = options;
        return config;
    }
    void startFast(double target, double hardMax) { startCollecting(fast(target, hardMax)); }
    // Starts with callbacks that collect the preview and the fast chunks.
    void startCollecting(RecordingCaptureSessionConfiguration config) {
        auto s = service;
        auto fastChunks = &emitted;
        auto previewChunks = &previews;
        await(quill::spawn(quill::mainExecutor(), [s, config, fastChunks, previewChunks]() -> asio::awaitable<void> {
            RealtimeAudioCaptureService::LevelCallback none;
            RealtimeAudioCaptureService::ChunkCallback onPreview = [previewChunks](const RealtimeAudioChunk& c) {
                previewChunks->push_back(c);
            };
            RealtimeAudioCaptureService::ChunkCallback onFast = [fastChunks](const RealtimeAudioChunk& c) {
                fastChunks->push_back(c);
            };
            co_await s->start(config, none, onPreview, onFast);
        }));
    }
    // Feeds `seconds` of a constant in 1024-sample buffers.
    void feedSeconds(double seconds, float value) {
        auto total = static_cast<size_t>(seconds * 16000);
        std::vector<std::vector<float>> blocks;
        for (size_t at = 0; at < total; at += 1024) blocks.push_back(constant(std::min<size_t>(1024, total - at), value));
        feed(blocks);
    }
    std::vector<RealtimeAudioChunk> emitted;
    std::vector<RealtimeAudioChunk> previews;
};

} // namespace

TEST(FastChunkReserveCapacity, TargetBoundedByTheHardMaximum) {
    FastChunkRecordingOptions options;
    options.targetChunkDurationSeconds = 6;
    options.hardMaxChunkDurationSeconds = 4;
    EXPECT_EQ(fastChunkReserveCapacity(options, 16000), 64000);
    options.hardMaxChunkDurationSeconds = -1;
    EXPECT_EQ(fastChunkReserveCapacity(options, 16000), 0);
    EXPECT_EQ(fastChunkReserveCapacity(std::nullopt, 16000), 128000);
    EXPECT_EQ(fastChunkReserveCapacity(std::nullopt, 0), 0);
}

TEST_F(FastChunkFixture, StopFlushesTheOpenChunkOverTheWholeSessionFile) {
    startFast(8, 60);
    feedSeconds(3.5, 0.5f);
    auto result = stop();
    ASSERT_TRUE(result.fullSessionDurationSeconds);
    EXPECT_DOUBLE_EQ(*result.fullSessionDurationSeconds, 3.5);
    ASSERT_EQ(result.fastChunkFlushedChunks.size(), 1u);
    const auto& chunk = result.fastChunkFlushedChunks[0];
    EXPECT_EQ(chunk.metadata.closeReason, RealtimeChunkCloseReason::stopFlush);
    EXPECT_EQ(chunk.startSamplePosition, 0);
    EXPECT_EQ(chunk.endSamplePosition, 56000);
    EXPECT_EQ(chunk.samples, capturetest::readMono(*result.fullSessionAudioURL));
    EXPECT_TRUE(emitted.empty());
    std::filesystem::remove(*result.fullSessionAudioURL);
}

TEST_F(FastChunkFixture, HardMaximumClosesAndContinuesWithATail) {
    startFast(8, 2);
    feedSeconds(2.1, 0.5f);
    ASSERT_EQ(emitted.size(), 1u);
    const auto& first = emitted[0];
    EXPECT_EQ(first.metadata.closeReason, RealtimeChunkCloseReason::hardMax);
    EXPECT_EQ(first.startSamplePosition, 0);
    EXPECT_EQ(first.endSamplePosition, 32 * 1024); // the first buffer end at or past 2 s
    auto s = state();
    ASSERT_TRUE(s.fastChunkStart);
    EXPECT_EQ(*s.fastChunkStart, 32 * 1024 - 2560);
    EXPECT_EQ(s.emittedFastChunkCount, 1);
    auto result = stop();
    ASSERT_EQ(result.fastChunkFlushedChunks.size(), 1u);
    const auto& rest = result.fastChunkFlushedChunks[0];
    EXPECT_TRUE(rest.metadata.usedContinuationTail);
    EXPECT_EQ(rest.metadata.continuationOverlapSampleCount, 2560);
    EXPECT_EQ(rest.endSamplePosition, static_cast<int64_t>(2.1 * 16000));
    std::filesystem::remove(*result.fullSessionAudioURL);
}

TEST_F(FastChunkFixture, LevelSilenceAfterTheTargetClosesAndRollsOver) {
    // Level decisions close chunks when voice activity runs only near the target.
    VadProfile adaptive = VadProfile::standard();
    adaptive.fastChunkActivation = FastChunkVADActivation::adaptiveBeforeTarget;
    makeService(adaptive);
    startFast(1, 60);
    feedSeconds(1.5, 0.5f);
    EXPECT_TRUE(emitted.empty());
    // The smoothed level needs about 2.5 s to decay below the silence boundary.
    feedSeconds(4.0, 0.0f);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].metadata.closeReason, RealtimeChunkCloseReason::degradedLevelOnly);
    EXPECT_EQ(emitted[0].metadata.boundaryMode, RealtimeChunkBoundaryMode::levelOnly);
    auto s = state();
    ASSERT_TRUE(s.fastChunkStart);
    EXPECT_EQ(*s.fastChunkStart, emitted[0].endSamplePosition - 2560);
    std::filesystem::remove(*stop().fullSessionAudioURL);
}

TEST_F(FastChunkFixture, ChunksWithoutSpeechAreDroppedAndVoicedOnesRecorded) {
    struct Case {
        double quietSeconds; // of low but voiced energy (RMS 0.004), the rest silence
        double totalSeconds;
        std::vector<FastChunkDroppedSpan> spans;
    };
    for (const auto& c : {Case{0.5, 3.0, {{0.0, 3.0, 0.5}}}, Case{0.5, 0.8, {}}, Case{0.2, 3.0, {}}}) {
        emitted.clear();
        startFast(8, 60);
        feedSeconds(c.quietSeconds, 0.004f);
        feedSeconds(c.totalSeconds - c.quietSeconds, 0.0f);
        auto result = stop();
        EXPECT_TRUE(result.fastChunkFlushedChunks.empty());
        ASSERT_EQ(result.fastChunkDroppedSpans.size(), c.spans.size()) << c.totalSeconds;
        for (size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_NEAR(result.fastChunkDroppedSpans[i].possibleSpeechSeconds, c.spans[i].possibleSpeechSeconds, 0.03);
            EXPECT_DOUBLE_EQ(result.fastChunkDroppedSpans[i].endTimeSeconds, c.spans[i].endTimeSeconds);
        }
        std::filesystem::remove(*result.fullSessionAudioURL);
    }
}

namespace {

using Step = capturetest::ScriptedDetector::Step;
using EventKind = brooksound::VadStreamEvent::Kind;

class SileroCaptureFixture : public FastChunkFixture {
protected:
    // Every window stalls until released when `stallFirstOnly` is false; otherwise only the first.
    void stallWindows(bool stallFirstOnly) {
        detector->script = [stallFirstOnly](size_t index, std::int64_t) {
            Step step;
            step.stall = !stallFirstOnly || index == 0;
            return step;
        };
    }
    void removeSessionFile(const RecordingCaptureStopResult& result) {
        if (result.fullSessionAudioURL) std::filesystem::remove(*result.fullSessionAudioURL);
    }
};

} // namespace

TEST_F(SileroCaptureFixture, ABacklogAboveTwoSecondsDegradesAndTheStaleResultChangesNothing) {
    struct Case {
        size_t backlog;
        RealtimeChunkBoundaryMode mode;
        std::int64_t failures;
        std::int64_t windowsAfterRelease;
        std::int64_t unknownAtStop;
    };
    for (const auto& c : {Case{32000, RealtimeChunkBoundaryMode::silero, 0, 8, 0},
                          Case{32001, RealtimeChunkBoundaryMode::levelOnly, 1, 0, 4096 + 32001}}) {
        stallWindows(true);
        startFast(8, 60);
        feed({constant(4096, 0.5f), constant(c.backlog, 0.5f)});
        auto s = state();
        EXPECT_EQ(s.boundaryMode, c.mode) << c.backlog;
        EXPECT_EQ(s.vadStats.failureCount, c.failures);
        EXPECT_EQ(s.vadStats.maximumPendingSampleCount, std::int64_t(c.backlog));
        if (c.failures > 0) {
            EXPECT_EQ(s.vadStats.health.degradedReason, "Silero backlog exceeded the bounded audio deadline");
            EXPECT_EQ(s.sileroPendingSampleCount, 0);
        }
        detector->releaseStalls();
        loop->runUntilIdle();
        EXPECT_EQ(state().vadStats.windowCount, c.windowsAfterRelease) << c.backlog;
        auto result = stop();
        ASSERT_TRUE(result.recordingVADStats);
        EXPECT_EQ(result.recordingVADStats->unknownSampleCount, c.unknownAtStop) << c.backlog;
        removeSessionFile(result);
        detector->windowSizes.clear();
    }
}

TEST_F(SileroCaptureFixture, APartialWindowWaitsForTheStopFlush) {
    startFast(8, 60);
    feed({constant(4095, 0.5f)});
    EXPECT_TRUE(detector->windowSizes.empty());
    EXPECT_EQ(state().sileroPendingSampleCount, 4095);
    feed({constant(1, 0.5f)});
    EXPECT_EQ(detector->windowSizes, std::vector<size_t>{4096});
    feed({constant(100, 0.5f)});
    auto result = stop();
    EXPECT_EQ(detector->windowSizes, (std::vector<size_t>{4096, 100}));
    ASSERT_TRUE(result.recordingVADStats);
    EXPECT_EQ(result.recordingVADStats->windowCount, 2);
    EXPECT_EQ(result.recordingVADStats->unknownSampleCount, 0);
    EXPECT_TRUE(result.recordingVADStats->health.isHealthy());
    removeSessionFile(result);
}

TEST_F(SileroCaptureFixture, ADetectorFailureMarksItsWindowUnknownAndDegrades) {
    detector->script = [](size_t, std::int64_t) {
        Step step;
        step.fail = true;
        return step;
    };
    startFast(8, 60);
    feed({constant(4096 + 1000, 0.5f)});
    auto s = state();
    EXPECT_EQ(s.boundaryMode, RealtimeChunkBoundaryMode::levelOnly);
    EXPECT_FALSE(s.sileroBoundaryChecksEnabled);
    EXPECT_EQ(s.vadStats.failureCount, 1);
    EXPECT_EQ(s.vadStats.health.degradedReason, "silero processing failed: scripted detector failure");
    EXPECT_GE(s.vadStats.unknownSampleCount, 4096); // the failed window at least
    EXPECT_EQ(detector->windowSizes.size(), 1u);
    auto result = stop();
    ASSERT_TRUE(result.recordingVADStats);
    EXPECT_EQ(result.recordingVADStats->unknownSampleCount, 4096 + 1000);
    EXPECT_EQ(result.recordingVADStats->windowCount, 0);
    removeSessionFile(result);
}

TEST_F(SileroCaptureFixture, AStopWaitsTwoSecondsForTheDetectorThenDegradesAsATimeout) {
    stallWindows(false);
    startFast(8, 60);
    feed({constant(5000, 0.5f)});
    auto task = stopTask();
    ASSERT_TRUE(loop->runUntil([&] { return clock->sleeperCount() > 0; }));
    clock->advance(std::chrono::milliseconds(1900));
    loop->runUntilIdle();
    EXPECT_FALSE(task.isDone());
    clock->advance(std::chrono::milliseconds(100));
    auto result = await(std::move(task));
    ASSERT_TRUE(result.recordingVADStats);
    EXPECT_EQ(result.recordingVADStats->timeoutCount, 1);
    EXPECT_EQ(result.recordingVADStats->failureCount, 0);
    EXPECT_EQ(result.recordingVADStats->health.degradedReason, "stop drain deadline expired before recording VAD finished");
    EXPECT_EQ(result.recordingVADStats->unknownSampleCount, 5000);
    ASSERT_EQ(result.fastChunkFlushedChunks.size(), 1u);
    EXPECT_EQ(result.fastChunkFlushedChunks[0].endSamplePosition, 5000);
    removeSessionFile(result);
    detector->releaseStalls();
    loop->runUntilIdle();
}

TEST_F(SileroCaptureFixture, ASpeechEndCutsTheFastChunkOnceItReachesItsTarget) {
    struct Case {
        std::int64_t speechEnd;
        std::int64_t cut;
    };
    // 9 s: the cut follows the speech end by one window; 5 s: it waits for the 8 s minimum.
    for (const auto& c : {Case{144000, 148096}, Case{80000, 128000}}) {
        emitted.clear();
        const std::int64_t end = c.speechEnd;
        detector->script = [end](size_t, std::int64_t position) {
            Step step;
            const std::int64_t windowEnd = position + 4096;
            step.speechActive = windowEnd <= end;
            step.probability = windowEnd <= end ? 0.9f : 0.05f;
            if (position == 0) step.event = EventKind::speechStart;
            if (position <= end && end < windowEnd) {
                step.event = EventKind::speechEnd;
                step.eventOffset = end - position;
            }
            return step;
        };
        startFast(8, 60);
        feedSeconds(10, 0.5f);
        ASSERT_EQ(emitted.size(), 1u) << end;
        const auto& chunk = emitted[0];
        EXPECT_EQ(chunk.startSamplePosition, 0);
        EXPECT_EQ(chunk.endSamplePosition, c.cut);
        EXPECT_EQ(std::int64_t(chunk.samples.size()), c.cut);
        EXPECT_EQ(chunk.metadata.closeReason, RealtimeChunkCloseReason::speechEnd);
        EXPECT_TRUE(chunk.metadata.hadSpeechStartEvent);
        EXPECT_TRUE(chunk.metadata.hadSpeechEndEvent);
        EXPECT_EQ(chunk.metadata.boundaryMode, RealtimeChunkBoundaryMode::silero);
        auto s = state();
        ASSERT_TRUE(s.fastChunkStart);
        EXPECT_EQ(*s.fastChunkStart, c.cut); // the rest is the next chunk, from exactly the cut
        auto result = stop();
        ASSERT_EQ(result.fastChunkFlushedChunks.size(), 1u);
        EXPECT_EQ(result.fastChunkFlushedChunks[0].startSamplePosition, c.cut);
        EXPECT_EQ(result.fastChunkFlushedChunks[0].endSamplePosition, 160000);
        removeSessionFile(result);
    }
}

TEST_F(SileroCaptureFixture, AdaptiveActivationFeedsTheDetectorFromOneAndAHalfSecondsBeforeTheTarget) {
    VadProfile adaptive = VadProfile::standard();
    adaptive.fastChunkActivation = FastChunkVADActivation::adaptiveBeforeTarget;
    makeService(adaptive);
    startFast(8, 60);
    feedSeconds(6.4, 0.5f);
    auto before = state();
    EXPECT_FALSE(before.adaptiveFastChunkVADWindowActive);
    EXPECT_TRUE(detector->windowSizes.empty());
    feedSeconds(1.0, 0.5f);
    auto after = state();
    EXPECT_TRUE(after.adaptiveFastChunkVADWindowActive);
    ASSERT_FALSE(after.vadWindows.empty());
    // The first buffer that takes the chunk to 6.5 s starts at 101 × 1024 samples of the second feed's grid.
    EXPECT_EQ(after.vadWindows.front().sampleRange.lowerBound, 102400 + 1024);
    EXPECT_EQ(after.vadStats.unknownSampleCount, 0); // no windows existed before the gap
    removeSessionFile(stop());
}

namespace {

class PreviewChunkFixture : public SileroCaptureFixture {
protected:
    void startPreview(std::int64_t minimumMilliseconds = 700) {
        RealtimePreviewOptions options;
        options.minimumChunkDurationMilliseconds = minimumMilliseconds;
        RecordingCaptureSessionConfiguration config;
        config.previewOptions = options;
        startCollecting(config);
    }
    // Speech starts reported by the detector at the given session samples; the level stays silent.
    void speechStartsAt(std::vector<std::int64_t> onsets) {
        detector->script = [onsets](size_t, std::int64_t position) {
            Step step;
            for (auto onset : onsets) {
                if (position <= onset && onset < position + 4096) {
                    step.event = EventKind::speechStart;
                    step.eventOffset = onset - position;
                    step.speechActive = true;
                    step.probability = 0.9f;
                }
            }
            return step;
        };
    }
};

} // namespace

TEST_F(PreviewChunkFixture, ASpeechStartOpensWithPrerollAndThreeSecondsCloseWithHardMax) {
    speechStartsAt({10000});
    startPreview();
    feedSeconds(1.024, 0.0f);
    auto s = state();
    ASSERT_TRUE(s.previewChunkStart);
    EXPECT_EQ(*s.previewChunkStart, 10000 - 3840);
    feedSeconds(3.0, 0.0f);
    ASSERT_EQ(previews.size(), 1u);
    const auto& chunk = previews[0];
    EXPECT_EQ(chunk.metadata.closeReason, RealtimeChunkCloseReason::hardMax);
    EXPECT_EQ(chunk.startSamplePosition, 6160);
    EXPECT_EQ(chunk.endSamplePosition, 54272); // the first buffer end at least 3 s after the start
    EXPECT_TRUE(chunk.metadata.usedPreroll);
    EXPECT_TRUE(chunk.metadata.hadSpeechStartEvent);
    EXPECT_FALSE(chunk.metadata.prerollTruncated);
    EXPECT_EQ(std::int64_t(chunk.samples.size()), 54272 - 6160);
    EXPECT_FALSE(chunk.vadWindows.empty());
    auto result = stop();
    EXPECT_TRUE(result.previewFlushedChunks.empty());
    EXPECT_FALSE(result.fullSessionDurationSeconds); // only fast chunks report the duration
    removeSessionFile(result);
}

TEST_F(PreviewChunkFixture, AnOnsetSoonAfterAHardMaxRepeatsTheTailOtherwiseStartsAtTheLastEnd) {
    struct Case {
        std::int64_t afterEnd;
        std::int64_t startFromEnd;
        bool usedTail;
        std::int64_t overlap;
    };
    const std::int64_t end = 54272;
    for (const auto& c : {Case{1000, -2560, true, 2560}, Case{4000, 160, false, 0}}) {
        previews.clear();
        speechStartsAt({10000, end + c.afterEnd});
        startPreview();
        feedSeconds(4.5, 0.0f);
        ASSERT_EQ(previews.size(), 1u);
        ASSERT_EQ(previews[0].endSamplePosition, end);
        auto result = stop();
        ASSERT_EQ(result.previewFlushedChunks.size(), 1u) << c.afterEnd;
        const auto& flushed = result.previewFlushedChunks[0];
        EXPECT_EQ(flushed.metadata.closeReason, RealtimeChunkCloseReason::stopFlush);
        EXPECT_EQ(flushed.startSamplePosition, end + c.startFromEnd) << c.afterEnd;
        EXPECT_EQ(flushed.endSamplePosition, 72000);
        EXPECT_EQ(flushed.metadata.usedContinuationTail, c.usedTail);
        EXPECT_EQ(flushed.metadata.continuationOverlapSampleCount, c.overlap);
        removeSessionFile(result);
    }
}

TEST_F(PreviewChunkFixture, TheStopFlushCapsTheMinimumAndDegradationTurnsTheOpenChunkLevelOnly) {
    struct Case {
        bool degrade;
        std::int64_t fed;
        RealtimeChunkBoundaryMode mode;
    };
    // The chunk opens at 4096 - 3840 = 256; 0.496 s flushed at stop is below the 0.5 s minimum,
    // which a stop flush caps at 0.14 s.
    for (const auto& c : {Case{false, 8192, RealtimeChunkBoundaryMode::silero},
                          Case{true, 12288, RealtimeChunkBoundaryMode::levelOnly}}) {
        detector->script = [c](size_t, std::int64_t position) {
            Step step;
            if (position == 4096) {
                step.event = EventKind::speechStart;
                step.speechActive = true;
                step.probability = 0.9f;
            }
            step.fail = c.degrade && position == 8192;
            return step;
        };
        startPreview(500);
        feed({constant(size_t(c.fed), 0.0f)});
        auto s = state();
        ASSERT_TRUE(s.previewBoundary);
        EXPECT_EQ(s.previewBoundary->boundaryMode, c.mode);
        auto result = stop();
        ASSERT_EQ(result.previewFlushedChunks.size(), 1u) << c.degrade;
        const auto& chunk = result.previewFlushedChunks[0];
        EXPECT_EQ(chunk.metadata.closeReason, RealtimeChunkCloseReason::stopFlush);
        EXPECT_EQ(chunk.startSamplePosition, 256);
        EXPECT_EQ(chunk.endSamplePosition, c.fed);
        EXPECT_EQ(chunk.metadata.boundaryMode, c.mode);
        EXPECT_TRUE(previews.empty()); // flushed chunks go to the result only
        removeSessionFile(result);
    }
}

namespace {

// Level speech throughout; the detector starts speech at 0 and ends it at `end`.
std::function<Step(size_t, std::int64_t)> speechUntil(std::int64_t end) {
    return [end](size_t, std::int64_t position) {
        Step step;
        const bool before = position + 4096 <= end;
        step.speechActive = before;
        step.probability = before ? 0.9f : 0.05f;
        if (position == 0) step.event = EventKind::speechStart;
        if (position <= end && end < position + 4096) {
            step.event = EventKind::speechEnd;
            step.eventOffset = end - position;
        }
        return step;
    };
}

} // namespace

TEST_F(PreviewChunkFixture, AConfirmedSpeechEndIsCutOneWindowLater) {
    detector->script = speechUntil(20000);
    startPreview();
    feed({constant(32768, 0.5f)});
    ASSERT_FALSE(previews.empty());
    const auto& chunk = previews[0];
    EXPECT_EQ(chunk.metadata.closeReason, RealtimeChunkCloseReason::speechEnd);
    EXPECT_EQ(chunk.startSamplePosition, 0);
    EXPECT_EQ(chunk.endSamplePosition, 20000 + 4096);
    EXPECT_TRUE(chunk.metadata.hadSpeechStartEvent);
    EXPECT_TRUE(chunk.metadata.hadSpeechEndEvent);
    EXPECT_EQ(chunk.metadata.vadEvidence.coverage, VadCoverageStatus::complete);
    // The level still hears speech: the next chunk starts exactly at the cut, not in its preroll.
    auto s = state();
    ASSERT_TRUE(s.previewChunkStart);
    EXPECT_EQ(*s.previewChunkStart, 20000 + 4096);
    removeSessionFile(stop());
}

TEST_F(PreviewChunkFixture, ASpeechEndFromAPaddedWindowClosesTheWholeChunk) {
    // The last window, sent by the stop, holds 1000 samples and reports the end.
    detector->script = speechUntil(4096 * 4 + 500);
    startPreview();
    feed({constant(4096 * 4 + 1000, 0.5f)});
    EXPECT_TRUE(previews.empty());
    auto result = stop();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].metadata.closeReason, RealtimeChunkCloseReason::speechEnd);
    EXPECT_EQ(previews[0].endSamplePosition, 4096 * 4 + 1000);
    EXPECT_TRUE(result.previewFlushedChunks.empty());
    removeSessionFile(result);
}

TEST_F(PreviewChunkFixture, AnOnsetOlderThanTheHistoryOpensAtItsOldestSampleAndLogsTheTruncation) {
    // The history keeps 44032 samples: after 52032 it starts at 8000. The stop's partial window reports
    // a speech start at 10000, whose preroll (6160) the history no longer holds.
    detector->script = [](size_t, std::int64_t position) {
        Step step;
        if (position == 12 * 4096) {
            step.event = EventKind::speechStart;
            step.eventOffset = 10000 - position;
            step.speechActive = true;
            step.probability = 0.9f;
        }
        return step;
    };
    audiotest::LogCapture log;
    startPreview();
    feed({constant(52032, 0.0f)});
    auto result = stop();
    ASSERT_EQ(result.previewFlushedChunks.size(), 1u);
    const auto& chunk = result.previewFlushedChunks[0];
    EXPECT_EQ(chunk.startSamplePosition, 8000);
    EXPECT_EQ(chunk.endSamplePosition, 52032);
    EXPECT_TRUE(chunk.metadata.prerollTruncated);
    EXPECT_TRUE(chunk.metadata.usedPreroll); // it still starts before the onset
    const auto lines = log.messages("realtime-capture", quill::LogType::debug);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "preview preroll truncated onset=10000 retainedStart=8000"), 1);
    removeSessionFile(result);
}

TEST_F(PreviewChunkFixture, LevelOnlyChunksNeedTheLongerSilenceAndLastAtLeastOneSecond) {
    // The detector fails at once, so boundaries are level-only from the first window on.
    detector->script = [](size_t, std::int64_t) {
        Step step;
        step.fail = true;
        return step;
    };
    struct Case {
        std::int64_t requiredSilenceMilliseconds; // 50 is raised to 120: 0.192 s of level silence
        std::int64_t silentBuffersAfterSpeechEnds; // 0.064 s each, counting the one that ends it
    };
    for (const auto& c : {Case{50, 3}, Case{250, 7}}) {
        previews.clear();
        RealtimePreviewOptions options;
        options.minimumChunkDurationMilliseconds = 300;
        options.requiredSilenceMilliseconds = c.requiredSilenceMilliseconds;
        RecordingCaptureSessionConfiguration config;
        config.previewOptions = options;
        startCollecting(config);
        feed({constant(4096, 0.1f)}); // one loud level window
        std::int64_t speechEnded = -1;
        for (int i = 0; i < 80 && previews.empty(); ++i) {
            feed({constant(1024, 0.0f)});
            auto s = state();
            if (speechEnded < 0 && !s.isLikelySpeech) speechEnded = s.sessionFrameCount;
        }
        ASSERT_GT(speechEnded, 0);
        ASSERT_EQ(previews.size(), 1u) << c.requiredSilenceMilliseconds;
        const auto& chunk = previews[0];
        EXPECT_EQ(chunk.metadata.closeReason, RealtimeChunkCloseReason::degradedLevelOnly);
        EXPECT_EQ(chunk.metadata.boundaryMode, RealtimeChunkBoundaryMode::levelOnly);
        EXPECT_EQ(chunk.startSamplePosition, 0);
        EXPECT_EQ(chunk.endSamplePosition, speechEnded + (c.silentBuffersAfterSpeechEnds - 1) * 1024)
            << c.requiredSilenceMilliseconds;
        removeSessionFile(stop());
    }
}

TEST_F(PreviewChunkFixture, APendingSpeechEndAfterDegradationNeedsTheLevelOnlyMinimum) {
    // Speech ends at 8000; the window after it either confirms the cut or fails and degrades, which
    // leaves a 0.768 s chunk below the level-only minimum of 1.0 s (0.3 s configured).
    for (bool degrade : {false, true}) {
        previews.clear();
        auto speech = speechUntil(8000);
        detector->script = [speech, degrade](size_t index, std::int64_t position) {
            Step step = speech(index, position);
            step.fail = degrade && position == 2 * 4096;
            return step;
        };
        audiotest::LogCapture log;
        startPreview(300);
        feed({constant(3 * 4096, 0.5f)});
        auto result = stop();
        const auto lines = log.messages("realtime-capture", quill::LogType::debug);
        const bool droppedShort = std::count(lines.begin(), lines.end(),
                                             "drop short in-memory chunk duration=0.768s min=1.000s") == 1;
        if (degrade) {
            EXPECT_TRUE(previews.empty());
            EXPECT_TRUE(result.previewFlushedChunks.empty());
            EXPECT_TRUE(droppedShort);
        } else {
            ASSERT_EQ(previews.size(), 1u);
            EXPECT_EQ(previews[0].metadata.closeReason, RealtimeChunkCloseReason::speechEnd);
            EXPECT_EQ(previews[0].endSamplePosition, 8000 + 4096);
            EXPECT_FALSE(droppedShort);
        }
        removeSessionFile(result);
    }
}

TEST_F(SileroCaptureFixture, NoSpeechEndCutWhileTheStopDrainsTheDetector) {
    // Target 1 s; speech ends at 20580 in window 5, which stalls until window 6 is queued. Released
    // during capture the chunk is cut at 20580 + 4096; released while a stop drains, the stop flush
    // takes the whole chunk.
    const std::int64_t end = 5 * 4096 + 100;
    for (bool duringStop : {false, true}) {
        emitted.clear();
        auto speech = speechUntil(end);
        detector->script = [speech](size_t index, std::int64_t position) {
            Step step = speech(index, position);
            step.stall = position == 5 * 4096;
            return step;
        };
        startFast(1, 60);
        feed({constant(7 * 4096, 0.5f)});
        RecordingCaptureStopResult result;
        if (duringStop) {
            auto task = stopTask();
            ASSERT_TRUE(loop->runUntil([&] { return clock->sleeperCount() > 0; }));
            EXPECT_TRUE(state().stopDrainRequested);
            detector->releaseStalls();
            result = await(std::move(task));
            EXPECT_TRUE(emitted.empty());
            ASSERT_EQ(result.fastChunkFlushedChunks.size(), 1u);
            EXPECT_EQ(result.fastChunkFlushedChunks[0].metadata.closeReason, RealtimeChunkCloseReason::stopFlush);
            EXPECT_EQ(result.fastChunkFlushedChunks[0].startSamplePosition, 0);
            EXPECT_EQ(result.fastChunkFlushedChunks[0].endSamplePosition, 7 * 4096);
            EXPECT_TRUE(result.fastChunkFlushedChunks[0].metadata.hadSpeechEndEvent);
        } else {
            detector->releaseStalls();
            loop->runUntilIdle();
            ASSERT_EQ(emitted.size(), 1u);
            EXPECT_EQ(emitted[0].metadata.closeReason, RealtimeChunkCloseReason::speechEnd);
            EXPECT_EQ(emitted[0].endSamplePosition, end + 4096);
            result = stop();
        }
        removeSessionFile(result);
        detector->windowSizes.clear();
    }
}

TEST_F(PreviewChunkFixture, FastChunksAreCutAtASpeechEndWhilePreviewChunksAreCutAsWell) {
    // Both option sets: the detector's results drive the preview chunk first, then the fast chunk.
    detector->script = speechUntil(144000);
    RealtimePreviewOptions preview;
    preview.minimumChunkDurationMilliseconds = 300; // the preview chunk ending at the cut lasts 0.648 s
    RecordingCaptureSessionConfiguration config = fast(8, 60);
    config.previewOptions = preview;
    startCollecting(config);
    feedSeconds(10, 0.5f);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].metadata.closeReason, RealtimeChunkCloseReason::speechEnd);
    EXPECT_EQ(emitted[0].startSamplePosition, 0);
    EXPECT_EQ(emitted[0].endSamplePosition, 148096);
    // Preview chunks of at most 3 s cover the speech; the one holding its end (opened with the tail of
    // the hard maximum before it) is cut at the same place.
    ASSERT_FALSE(previews.empty());
    auto atEnd = std::find_if(previews.begin(), previews.end(),
                              [](const RealtimeAudioChunk& c) { return c.metadata.closeReason == RealtimeChunkCloseReason::speechEnd; });
    ASSERT_NE(atEnd, previews.end());
    EXPECT_EQ(atEnd->endSamplePosition, 148096);
    EXPECT_LE(atEnd->endSamplePosition - atEnd->startSamplePosition, 48000 + 1024);
    for (const auto& chunk : previews) EXPECT_LE(chunk.endSamplePosition - chunk.startSamplePosition, 48000 + 1024);
    auto s = state();
    ASSERT_TRUE(s.fastChunkStart);
    EXPECT_EQ(*s.fastChunkStart, 148096);
    removeSessionFile(stop());
}

TEST_F(SileroCaptureFixture, AGapAfterTheDetectorWasResetCountsAsUnknownOnlyOnceWindowsExist) {
    // Adaptive activation: the detector sees a chunk from 0.5 s before its 2 s target. Level speech
    // never stops, so the chunk closes at its 4 s maximum and continues with a 2560-sample tail; the
    // reset stream starts at the session's end, 64512. The first chunk's feed starts at its first
    // window (no windows yet: nothing unknown); the second's starts 5120 samples after the reset.
    VadProfile adaptive = VadProfile::standard();
    adaptive.fastChunkActivation = FastChunkVADActivation::adaptiveBeforeTarget;
    makeService(adaptive);
    startFast(2, 4);
    feed({constant(56 * 1024, 0.5f)});
    auto first = state();
    EXPECT_GT(first.vadStats.windowCount, 0);
    EXPECT_EQ(first.vadStats.unknownSampleCount, 0);
    feed({constant(24 * 1024, 0.5f)});
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].endSamplePosition, 64512);
    auto second = state();
    ASSERT_TRUE(second.fastChunkStart);
    EXPECT_EQ(*second.fastChunkStart, 64512 - 2560);
    EXPECT_TRUE(second.adaptiveFastChunkVADWindowActive);
    EXPECT_EQ(second.vadStats.unknownSampleCount, 5120);
    removeSessionFile(stop());
}
