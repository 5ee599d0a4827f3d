#include <gtest/gtest.h>

#include "CaptureTestSupport.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;

namespace {

struct FakeStreamState {
    std::shared_ptr<quill::OneShot> startGate; // when set, the stream start waits for it
    bool stopCompletes = true;
    int stopRequests = 0;
    SystemAudioStream::ChunkHandler onChunk;
    SystemAudioStream::EndHandler onEnd;
};

class FakeSystemAudioStream final : public SystemAudioStream {
public:
    explicit FakeSystemAudioStream(std::shared_ptr<FakeStreamState> state) : state_(std::move(state)) {}
    asio::awaitable<void> startCapture(ChunkHandler onChunk, EndHandler onEnd) override {
        state_->onChunk = std::move(onChunk);
        state_->onEnd = std::move(onEnd);
        if (state_->startGate) co_await state_->startGate->wait();
    }
    void stopCapture(std::function<void(std::exception_ptr)> completion) override {
        ++state_->stopRequests;
        if (state_->stopCompletes) completion(nullptr);
    }

private:
    std::shared_ptr<FakeStreamState> state_;
};

class FakeSystemAudioSource final : public SystemAudioStreamSource {
public:
    asio::awaitable<std::unique_ptr<SystemAudioStream>> makeStream() override {
        ++requests;
        if (contentGate) co_await contentGate->wait();
        co_return std::make_unique<FakeSystemAudioStream>(stream);
    }
    std::shared_ptr<quill::OneShot> contentGate;
    std::shared_ptr<FakeStreamState> stream = std::make_shared<FakeStreamState>();
    int requests = 0;
};

class SystemAudioFixture : public ::testing::Test {
protected:
    SystemAudioFixture() {
        RealtimeAudioCaptureService::Environment env;
        env.engine = std::make_shared<quill::testing::ReplayInputEngine>(quill::sound::InputFormat{16000, 1});
        env.sessionExecutor = quill::mainExecutor();
        env.systemAudioExecutor = quill::mainExecutor();
        env.clock = clock;
        env.systemAudio = source;
        service = RealtimeAudioCaptureService::make(std::move(env));
        config.inputSource = SoundInputSource::systemAudio;
        config.fullSessionAudioURL = dir / "system.wav";
    }

    template <typename T>
    T await(quill::Task<T> task) {
        EXPECT_TRUE(loop->runUntil([&] { return task.isDone(); }));
        return task.get();
    }
    quill::Task<void> startTask() {
        auto s = service;
        auto c = config;
        return quill::spawn(quill::mainExecutor(), [s, c]() -> asio::awaitable<void> {
            RealtimeAudioCaptureService::LevelCallback none;
            RealtimeAudioCaptureService::ChunkCallback noChunks;
            co_await s->start(c, none, noChunks, noChunks);
        });
    }
    quill::Task<void> stopStreamTask() {
        auto s = service;
        return quill::spawn(quill::mainExecutor(), [s] { return s->stopSystemAudioStreamIfNeeded(); });
    }
    RecordingCaptureStopResult stop() {
        auto s = service;
        return await(quill::spawn(quill::mainExecutor(), [s] { return s->stop(); }));
    }
    RealtimeAudioCaptureService::StateSnapshot state() {
        auto s = service;
        return await(quill::spawn(quill::mainExecutor(), [s] { return s->inspectState(); }));
    }
    static std::string errorText(const std::function<void()>& body) {
        try {
            body();
        } catch (const AppError& error) {
            return error.message();
        }
        return "no error";
    }
    void deliver(const std::vector<float>& samples) {
        auto chunk = quill::audio::AudioBuffer::make(quill::audio::AudioFormat::monoFloat(16000),
                                                     static_cast<uint32_t>(samples.size()));
        const float* data = samples.data();
        chunk->storePlanarFloat(&data, static_cast<uint32_t>(samples.size()));
        chunk->setFrameLength(static_cast<uint32_t>(samples.size()));
        source->stream->onChunk(*chunk);
    }

    quill::ScopedManualMainLoop loop;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<FakeSystemAudioSource> source = std::make_shared<FakeSystemAudioSource>();
    std::shared_ptr<RealtimeAudioCaptureService> service;
    quill::testing::TempDir dir{"quill-system-audio-"};
    RecordingCaptureSessionConfiguration config;
};

} // namespace

TEST_F(SystemAudioFixture, ChunksReachTheSessionFileAndTheStopDrainsThemFirst) {
    await(startTask());
    EXPECT_TRUE(state().isRecording);
    deliver(std::vector<float>(800, 0.25f));
    deliver(std::vector<float>(400, -0.25f));
    // The coordinator's order: the stream first, then the capture.
    await(stopStreamTask());
    EXPECT_EQ(source->stream->stopRequests, 1);
    await(stopStreamTask()); // a second call finds nothing to stop
    EXPECT_EQ(source->stream->stopRequests, 1);
    auto result = stop();
    ASSERT_EQ(result.fullSessionAudioURL, dir / "system.wav");
    auto samples = capturetest::readMono(dir / "system.wav");
    ASSERT_EQ(samples.size(), 1200u);
    EXPECT_EQ(samples[0], 0.25f);
    EXPECT_EQ(samples[1199], -0.25f);
}

TEST_F(SystemAudioFixture, StopDuringTheContentStepCancelsBeforeAnyStream) {
    source->contentGate = quill::OneShot::make();
    auto starting = startTask();
    loop->runUntil([&] { return source->requests == 1; });
    EXPECT_EQ(errorText([&] { stop(); }), "Realtime recorder is still starting");
    source->contentGate->wake();
    EXPECT_EQ(errorText([&] { await(starting); }), "Recording was cancelled before capture started");
    EXPECT_FALSE(source->stream->onChunk); // the stream was never started
    auto s = state();
    EXPECT_FALSE(s.isStartingCapture);
    EXPECT_FALSE(s.isRecording);
    EXPECT_EQ(s.cancelledGenerationCount, 0u);
    source->contentGate.reset();
    await(startTask());
    EXPECT_TRUE(state().isRecording);
}

TEST_F(SystemAudioFixture, StopDuringTheStreamStartStopsTheStream) {
    source->stream->startGate = quill::OneShot::make();
    auto starting = startTask();
    loop->runUntil([&] { return static_cast<bool>(source->stream->onChunk); });
    EXPECT_EQ(errorText([&] { stop(); }), "Realtime recorder is still starting");
    source->stream->startGate->wake();
    EXPECT_EQ(errorText([&] { await(starting); }), "Recording was cancelled before capture started");
    EXPECT_EQ(source->stream->stopRequests, 1);
    EXPECT_FALSE(state().isStartingCapture);
}

TEST_F(SystemAudioFixture, AStopThatNeverCompletesEndsAfterOneAndAHalfSeconds) {
    source->stream->stopCompletes = false;
    await(startTask());
    auto stopping = stopStreamTask();
    loop->runUntil([&] { return source->stream->stopRequests == 1; });
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::milliseconds(1499));
    loop->runUntilIdle();
    EXPECT_FALSE(stopping.isDone());
    clock->advance(std::chrono::milliseconds(1));
    await(stopping); // logged, never thrown
    stop();
}

TEST_F(SystemAudioFixture, ATimeoutOfZeroWaitsATenthOfASecond) {
    auto stream = std::make_shared<FakeSystemAudioStream>(source->stream);
    source->stream->stopCompletes = false;
    auto s = service;
    auto stopping = quill::spawn(quill::mainExecutor(), [s, stream] { return s->stopSystemAudioStream(stream, 0); });
    loop->runUntilIdle();
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::milliseconds(99));
    loop->runUntilIdle();
    EXPECT_FALSE(stopping.isDone());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(errorText([&] { await(stopping); }), "Timed out stopping system audio capture");
}

TEST_F(SystemAudioFixture, StopStreamDuringMicrophoneCaptureDoesNothing) {
    config.inputSource = SoundInputSource::microphone;
    await(startTask());
    await(stopStreamTask());
    EXPECT_EQ(source->requests, 0);
    EXPECT_TRUE(state().isRecording);
    stop();
}

TEST_F(SystemAudioFixture, AStreamEndedByTheServerFailsTheCapture) {
    await(startTask());
    deliver(std::vector<float>(320, 0.5f));
    loop->runUntilIdle();
    EXPECT_EQ(state().sessionFrameCount, 320);
    source->stream->onEnd();
    loop->runUntilIdle();
    EXPECT_TRUE(state().hasCaptureFailure);
    await(stopStreamTask());
    EXPECT_EQ(errorText([&] { stop(); }), "Audio input device was disconnected.");
    EXPECT_EQ(capturetest::readMono(dir / "system.wav").size(), 320u);
}
