#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "SoundTestSupport.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;

namespace {

std::string recordingError(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), AppError::Kind::recordingFailed);
        return error.message();
    }
    return "(no error)";
}

TEST(SoundDevicesTest, TheVirtualMicrophoneIsOfferedAndTheMonitorIsNot) {
    auto server = soundtest::connectedServer();
    const auto snapshot = server->snapshot();
    EXPECT_EQ(snapshot.defaultSourceName, "virt_mic");
    EXPECT_EQ(snapshot.defaultSinkName, "virt_out");
    const auto* monitor = snapshot.source("virt_out.monitor");
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isMonitor);
    EXPECT_FALSE(snapshot.source("virt_mic")->isMonitor);

    const auto devices = availableInputDevices(*server);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uid, "virt_mic");
    EXPECT_FALSE(devices[0].name.empty());

    const auto id = audioDeviceID("virt_mic", *server);
    ASSERT_TRUE(id);
    EXPECT_EQ(audioDeviceName(*id, *server), devices[0].name);
    const auto ids = audioDeviceIDs(*server);
    EXPECT_EQ(ids.size(), snapshot.sources.size());
    EXPECT_NE(std::find(ids.begin(), ids.end(), monitor->index), ids.end());

    struct Row {
        std::string uid;
        std::optional<uint32_t> expected;
    };
    for (const auto& row : std::vector<Row>{{" \tvirt_mic\n", id}, {"VIRT_MIC", std::nullopt}, {"  ", std::nullopt}, {"", std::nullopt}}) {
        EXPECT_EQ(audioDeviceID(row.uid, *server), row.expected) << "'" << row.uid << "'";
    }
    EXPECT_EQ(audioDeviceName(0xFFFFFF, *server), std::nullopt);
}

TEST(SoundDevicesTest, SelectingADeviceKeepsTheDefaultForBlankAndReportsMissingDevicesAndServers) {
    auto server = soundtest::connectedServer();
    quill::sound::SoundServerInputEngine engine(server);

    selectInputDevice(engine, std::string("   "), *server);
    selectInputDevice(engine, std::nullopt, *server);
    EXPECT_EQ(engine.inputDevice(), std::nullopt);
    EXPECT_EQ(recordingError([&] { selectInputDevice(engine, std::string("no_such_mic"), *server); }),
              "Selected input device is no longer available");
    selectInputDevice(engine, std::string(" virt_mic "), *server);
    EXPECT_EQ(engine.inputDevice(), "virt_mic");

    auto* pulse = quill::testing::PulseAudioEnvironment::instance();
    pulse->stopDaemon();
    ASSERT_TRUE(quill::testing::waitUntil([&] { return !server->isConnected(); }));
    EXPECT_TRUE(availableInputDevices(*server).empty());
    EXPECT_EQ(recordingError([&] { selectInputDevice(engine, std::string("virt_mic"), *server); }),
              "Unable to access audio input unit");

    // The client comes back by itself once the server runs again.
    pulse->startDaemon();
    ASSERT_TRUE(quill::testing::waitUntil([&] { return server->snapshot().source("virt_mic") != nullptr; }));
}

TEST(InputEngineTest, TapGetsBoundedFloatBlocksAndLosingTheSourceIsAConfigurationChange) {
    auto server = soundtest::connectedServer();
    quill::sound::SoundServerInputEngine engine(server);
    selectInputDevice(engine, std::string("virt_mic"), *server);
    const auto format = engine.inputFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->channelCount, 1);
    EXPECT_EQ(format->sampleRate, 48000);

    std::mutex mutex;
    uint32_t largest = 0;
    uint64_t total = 0;
    std::atomic<int> changes{0};
    engine.installTap(256, [&](const float*, uint32_t frames, const quill::sound::InputFormat& f) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(f, *format);
        largest = std::max(largest, frames);
        total += frames;
    });
    engine.setConfigurationChangeHandler([&] { ++changes; });
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    ASSERT_TRUE(quill::testing::waitUntil([&] {
        std::lock_guard lock(mutex);
        return total > 4800;
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_LE(largest, 256u);
    }

    quill::testing::PulseAudioEnvironment::instance()->unplugMicrophone();
    ASSERT_TRUE(quill::testing::waitUntil([&] { return changes.load() > 0; }));
    EXPECT_FALSE(engine.isRunning());
    engine.stop();
    EXPECT_THROW(engine.start(), quill::sound::InputEngineError);
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { quill::setProcessTemporaryDirectoryOverride(temp.path()); }
    void TearDown() override { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }
    quill::testing::TempDir temp;
};

TEST_F(RecorderTest, ATonePlayedIntoTheSinkIsRecordedWholeWithItsLevel) {
    auto server = soundtest::connectedServer();
    const auto tone = temp / "tone.wav";
    soundtest::writeToneFile(tone, 1000, 0.1, 2.0);

    AudioCaptureService service(server);
    EXPECT_EQ(service.currentRecordingLevel(), 0);
    const auto file = service.startRecording();
    EXPECT_EQ(file.parent_path(), temp.path());
    EXPECT_EQ(file.filename().string().rfind("quillmere-", 0), 0u);
    EXPECT_EQ(file.extension(), ".wav");
    ASSERT_TRUE(soundtest::waitForRecordStream());

    auto player = quill::testing::PulseAudioEnvironment::instance()->play(tone);
    // Wait for the tone to arrive, then read the level of a stretch of it.
    ASSERT_TRUE(quill::testing::waitUntil([&] { return service.currentRecordingLevel() > 0.3; }));
    std::vector<double> levels;
    quill::testing::waitUntil([&] {
        levels.push_back(service.currentRecordingLevel());
        return levels.size() >= 10;
    });
    std::sort(levels.begin(), levels.end());
    EXPECT_NEAR(levels[levels.size() / 2], 0.54, 0.04);
    ASSERT_TRUE(player->waitForExit());
    // What is still on its way through the server.
    quill::testing::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    service.stopRecording();

    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    quill::audio::AudioFileReader reader(file);
    EXPECT_EQ(reader.codecName(), "pcm_s16le");
    EXPECT_EQ(reader.processingFormat().sampleRate, 16000);
    EXPECT_EQ(reader.processingFormat().channelCount, 1);
    double rate = 0;
    const auto samples = soundtest::readMono(file, &rate);
    const int windows = soundtest::toneWindows(samples, rate, 1000);
    EXPECT_NEAR(windows, 100, 4) << "20 ms windows holding the tone";

    EXPECT_EQ(recordingError([&] { service.stopRecording(); }), "Recorder is not active");
    EXPECT_EQ(service.currentRecordingLevel(), 0);
}

TEST_F(RecorderTest, WithoutAServerTheRecorderDoesNotStartAndLeavesNoFile) {
    auto server = quill::sound::SoundServer::make("unix:" + (temp / "nobody").string());
    const bool connected = quill::runBlocking([server]() -> asio::awaitable<bool> { co_return co_await server->synchronize(); });
    EXPECT_FALSE(connected);
    AudioCaptureService service(server);
    EXPECT_EQ(recordingError([&] { service.startRecording(); }), "Unable to start recorder");
    EXPECT_EQ(recordingError([&] { service.stopRecording(); }), "Recorder is not active");
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) ADD_FAILURE() << entry.path();
}

} // namespace
