#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"
#include "SoundTestSupport.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;

namespace {

class CaptureOnServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setProcessTemporaryDirectoryOverride(temp.path());
        server = soundtest::connectedServer();
        RealtimeAudioCaptureService::Environment env;
        env.engine = std::make_shared<quill::sound::SoundServerInputEngine>(server);
        env.server = server;
        env.systemAudio = makeSoundServerSystemAudioSource(server);
        service = RealtimeAudioCaptureService::make(std::move(env));
    }
    void TearDown() override { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }

    void start(RecordingCaptureSessionConfiguration configuration) {
        auto s = service;
        quill::runBlocking([s, configuration]() -> asio::awaitable<void> {
            RealtimeAudioCaptureService::LevelCallback none;
            RealtimeAudioCaptureService::ChunkCallback noChunks;
            co_await s->start(configuration, none, noChunks, noChunks);
        });
    }
    RecordingCaptureStopResult stop() {
        auto s = service;
        return quill::runBlocking([s]() -> asio::awaitable<RecordingCaptureStopResult> {
            co_await s->stopSystemAudioStreamIfNeeded();
            co_return co_await s->stop();
        });
    }
    std::int64_t framesWritten() {
        auto s = service;
        return quill::runBlocking([s] { return s->inspectState(); }).sessionFrameCount;
    }
    // Plays the file into the output and waits until it has come through.
    void playWhole(const std::filesystem::path& file) {
        auto player = quill::testing::PulseAudioEnvironment::instance()->play(file);
        ASSERT_TRUE(player->waitForExit());
        // What is still on its way through the server.
        quill::testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    quill::testing::TempDir temp{"quill-capture-server-"};
    std::shared_ptr<quill::sound::SoundServer> server;
    std::shared_ptr<RealtimeAudioCaptureService> service;
};

} // namespace

TEST_F(CaptureOnServerTest, AToneFromTheMicrophoneFillsTheSixteenKilohertzSessionFile) {
    const auto tone = temp / "tone.wav";
    soundtest::writeToneFile(tone, 440, 0.3, 3.0);
    start({});
    ASSERT_TRUE(soundtest::waitForRecordStream());
    playWhole(tone);
    auto result = stop();
    ASSERT_TRUE(result.fullSessionAudioURL);
    EXPECT_EQ(result.fullSessionAudioURL->parent_path(), temp.path());
    double rate = 0;
    const auto samples = soundtest::readMono(*result.fullSessionAudioURL, &rate);
    EXPECT_EQ(rate, 16000);
    // 3 s of tone in 20 ms windows.
    const int windows = soundtest::toneWindows(samples, rate, 440);
    EXPECT_GE(windows, 140);
    EXPECT_LE(windows, 160);
}

TEST_F(CaptureOnServerTest, SystemAudioRecordsWhatIsPlayed) {
    const auto tone = temp / "khz.wav";
    soundtest::writeToneFile(tone, 1000, 0.3, 2.0);
    RecordingCaptureSessionConfiguration config;
    config.inputSource = SoundInputSource::systemAudio;
    start(config);
    ASSERT_TRUE(soundtest::waitForRecordStream());
    playWhole(tone);
    auto result = stop();
    ASSERT_TRUE(result.fullSessionAudioURL);
    double rate = 0;
    const auto samples = soundtest::readMono(*result.fullSessionAudioURL, &rate);
    EXPECT_GE(soundtest::toneWindows(samples, rate, 1000), 90);
}

TEST_F(CaptureOnServerTest, UnpluggingTheMicrophoneFailsTheStopAndKeepsTheAudioBeforeIt) {
    const auto tone = temp / "long.wav";
    soundtest::writeToneFile(tone, 440, 0.3, 4.0);
    RecordingCaptureSessionConfiguration config;
    config.inputDeviceUID = "virt_mic";
    config.fullSessionAudioURL = temp / "session.wav";
    start(config);
    ASSERT_TRUE(soundtest::waitForRecordStream());
    auto player = quill::testing::PulseAudioEnvironment::instance()->play(tone);
    ASSERT_TRUE(quill::testing::waitUntil([&] { return framesWritten() > 16000; }));
    quill::testing::PulseAudioEnvironment::instance()->unplugMicrophone();
    ASSERT_TRUE(quill::testing::waitUntil([&] {
        auto s = service;
        return quill::runBlocking([s] { return s->inspectState(); }).hasCaptureFailure;
    }));
    std::string failure;
    try {
        stop();
    } catch (const AppError& error) {
        failure = error.message();
    }
    EXPECT_EQ(failure, "Audio input device was disconnected.");
    player->waitForExit();
    double rate = 0;
    const auto samples = soundtest::readMono(temp / "session.wav", &rate);
    EXPECT_GE(samples.size(), 16000u);
    EXPECT_GE(soundtest::toneWindows(samples, rate, 440), 40);
}

TEST_F(CaptureOnServerTest, FastChunksFlushOneChunkOverTheWholeSessionAtStop) {
    const auto tone = temp / "tone.wav";
    soundtest::writeToneFile(tone, 440, 0.3, 3.0);
    RecordingCaptureSessionConfiguration config;
    FastChunkRecordingOptions options;
    options.targetChunkDurationSeconds = 8;
    config.fastChunkOptions = options;
    start(config);
    ASSERT_TRUE(soundtest::waitForRecordStream());
    playWhole(tone);
    auto result = stop();
    ASSERT_TRUE(result.fullSessionAudioURL);
    ASSERT_EQ(result.fastChunkFlushedChunks.size(), 1u);
    const auto& chunk = result.fastChunkFlushedChunks[0];
    EXPECT_EQ(chunk.metadata.closeReason, RealtimeChunkCloseReason::stopFlush);
    double rate = 0;
    const auto samples = soundtest::readMono(*result.fullSessionAudioURL, &rate);
    EXPECT_EQ(chunk.startSamplePosition, 0);
    EXPECT_EQ(chunk.endSamplePosition, static_cast<int64_t>(samples.size()));
    EXPECT_EQ(chunk.samples, samples);
    ASSERT_TRUE(result.fullSessionDurationSeconds);
    EXPECT_DOUBLE_EQ(*result.fullSessionDurationSeconds, static_cast<double>(samples.size()) / 16000);
}
