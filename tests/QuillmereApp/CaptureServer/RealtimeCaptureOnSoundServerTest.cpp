#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "Brooksound/VAD/VadManager.hpp"
#include "Brooksound/VAD/VadTestModels.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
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
        // Recording voice activity runs on the tiny detector: the product's model is never fetched.
        auto model = quill::ml::MLModel::load(vadtest::writeSileroModel(temp / "vad.mlmodelc"));
        SileroVADService::DetectorFactory detector =
            [model](brooksound::VadConfig config) -> asio::awaitable<std::shared_ptr<brooksound::VadManager>> {
            co_return brooksound::VadManager::initWithModel(model, config);
        };
        RealtimeAudioCaptureService::Environment env;
        env.engine = std::make_shared<quill::sound::SoundServerInputEngine>(server);
        env.server = server;
        env.systemAudio = makeSoundServerSystemAudioSource(server);
        env.recordingVADInference = std::make_shared<SileroVADService>(VadProfile::standard(), detector);
        service = RealtimeAudioCaptureService::make(std::move(env));
    }
    void TearDown() override { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }

    void start(RecordingCaptureSessionConfiguration configuration,
               RealtimeAudioCaptureService::ChunkCallback onFastChunk = {}) {
        auto s = service;
        quill::runBlocking([s, configuration, onFastChunk]() -> asio::awaitable<void> {
            RealtimeAudioCaptureService::LevelCallback none;
            RealtimeAudioCaptureService::ChunkCallback noChunks;
            co_await s->start(configuration, none, noChunks, onFastChunk);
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
    // Once the stream records: plays the file whole, stops and hands back the result.
    RecordingCaptureStopResult playAndStop(const std::filesystem::path& file) {
        EXPECT_TRUE(soundtest::waitForRecordStream());
        playWhole(file);
        return stop();
    }
    // The session file's samples (none without a file) and its rate.
    static std::vector<float> sessionSamples(const RecordingCaptureStopResult& result, double* rate) {
        EXPECT_TRUE(result.fullSessionAudioURL);
        return result.fullSessionAudioURL ? soundtest::readMono(*result.fullSessionAudioURL, rate) : std::vector<float>{};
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
    auto result = playAndStop(tone);
    double rate = 0;
    const auto samples = sessionSamples(result, &rate);
    ASSERT_TRUE(result.fullSessionAudioURL);
    EXPECT_EQ(result.fullSessionAudioURL->parent_path(), temp.path());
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
    auto result = playAndStop(tone);
    double rate = 0;
    const auto samples = sessionSamples(result, &rate);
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
    auto result = playAndStop(tone);
    double rate = 0;
    const auto samples = sessionSamples(result, &rate);
    ASSERT_EQ(result.fastChunkFlushedChunks.size(), 1u);
    const auto& chunk = result.fastChunkFlushedChunks[0];
    EXPECT_EQ(chunk.metadata.closeReason, RealtimeChunkCloseReason::stopFlush);
    EXPECT_EQ(chunk.startSamplePosition, 0);
    EXPECT_EQ(chunk.endSamplePosition, static_cast<int64_t>(samples.size()));
    EXPECT_EQ(chunk.samples, samples);
    ASSERT_TRUE(result.fullSessionDurationSeconds);
    EXPECT_DOUBLE_EQ(*result.fullSessionDurationSeconds, static_cast<double>(samples.size()) / 16000);
}

namespace {

// Speech from the synthesizer: `first`, `gapSeconds` of silence, `second`, as one mono float file.
void writeTwoSentences(const std::filesystem::path& folder, const std::filesystem::path& out, double gapSeconds) {
    std::vector<float> all;
    double rate = 0;
    int index = 0;
    for (const char* sentence : {"The quick brown fox jumps over the lazy dog.", "Please call me back tomorrow morning."}) {
        const auto file = folder / ("sentence" + std::to_string(index) + ".wav");
        quill::testing::ServiceProcess speak;
        speak.start({"espeak-ng", "-w", file.string(), sentence}, {});
        ASSERT_TRUE(speak.waitForExit());
        auto samples = soundtest::readMono(file, &rate);
        ASSERT_FALSE(samples.empty());
        if (index++ > 0) all.insert(all.end(), static_cast<size_t>(gapSeconds * rate), 0.0f);
        all.insert(all.end(), samples.begin(), samples.end());
    }
    // Loud and compressed, as a voice close to the microphone, so the tiny detector (which hears only
    // energy) is sure of it.
    float peak = 0;
    for (float v : all) peak = std::max(peak, std::abs(v));
    for (float& v : all) v = 0.9f * std::tanh(4.0f * v / peak);
    quill::audio::AudioFileWriter writer(out, {"wav", "pcm_f32le", static_cast<int>(rate), 1, 0});
    const float* plane = all.data();
    writer.writePlanar(&plane, all.size());
    writer.finish();
}

// Session samples where 20 ms windows are loud: the first and last loud window's start, as a pair
// per run of loudness separated by more than a second of quiet.
std::vector<std::pair<std::int64_t, std::int64_t>> loudRuns(const std::vector<float>& samples) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    const size_t window = 320;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
        if (std::sqrt(sum / window) < 0.01) continue;
        const auto start = std::int64_t(at);
        if (!runs.empty() && start - runs.back().second <= 16000) {
            runs.back().second = start + std::int64_t(window);
        } else {
            runs.emplace_back(start, start + std::int64_t(window));
        }
    }
    return runs;
}

} // namespace

TEST_F(CaptureOnServerTest, TwoSentencesTenSecondsApartAreCutInTheSilenceBetweenThem) {
    const auto speech = temp / "speech.wav";
    writeTwoSentences(temp.path(), speech, 10);

    std::mutex mutex;
    std::vector<RealtimeAudioChunk> chunks;
    RecordingCaptureSessionConfiguration config;
    FastChunkRecordingOptions options;
    options.targetChunkDurationSeconds = 8;
    config.fastChunkOptions = options;
    start(config, [&](const RealtimeAudioChunk& chunk) {
        std::lock_guard lock(mutex);
        chunks.push_back(chunk);
    });
    auto result = playAndStop(speech);
    double rate = 0;
    const auto samples = sessionSamples(result, &rate);
    const auto runs = loudRuns(samples);
    ASSERT_EQ(runs.size(), 2u) << "the two sentences in the session file";

    std::lock_guard lock(mutex);
    ASSERT_EQ(chunks.size(), 1u);
    const auto& cut = chunks[0];
    EXPECT_EQ(cut.metadata.closeReason, RealtimeChunkCloseReason::speechEnd);
    EXPECT_EQ(cut.startSamplePosition, 0);
    EXPECT_GE(cut.endSamplePosition, 128000);
    EXPECT_GT(cut.endSamplePosition, runs[0].second);
    EXPECT_LT(cut.endSamplePosition, runs[1].first);
    EXPECT_EQ(cut.metadata.boundaryMode, RealtimeChunkBoundaryMode::silero);
    // The rest, flushed at stop, continues at the cut and reaches the end of the file.
    ASSERT_EQ(result.fastChunkFlushedChunks.size(), 1u);
    const auto& rest = result.fastChunkFlushedChunks[0];
    EXPECT_EQ(rest.startSamplePosition, cut.endSamplePosition);
    EXPECT_EQ(rest.endSamplePosition, std::int64_t(samples.size()));
    std::vector<float> joined = cut.samples;
    joined.insert(joined.end(), rest.samples.begin(), rest.samples.end());
    EXPECT_EQ(joined, samples);
    ASSERT_TRUE(result.recordingVADStats);
    EXPECT_TRUE(result.recordingVADStats->health.isHealthy());
}
