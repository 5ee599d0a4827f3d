#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/WakeWordListenerService.hpp"
#include "SoundServer/SoundTestSupport.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"
#include "WakeWord/TinyWakeWordModels.hpp"

namespace quillmere {
namespace {

// 48 kHz stereo: quiet noise, with a loud 440 Hz tone over [toneFrom, toneTo) seconds when toneTo > toneFrom.
void writeClip(const std::filesystem::path& file, double seconds, double toneFrom, double toneTo) {
    const int rate = 48000;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
    std::vector<float> s(size_t(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i) {
        double t = double(i) / rate;
        s[i] = noise(rng);
        if (t >= toneFrom && t < toneTo) s[i] += float(0.5 * std::sin(2 * M_PI * 440.0 * t));
    }
    quill::audio::AudioFileWriter writer(file, {"wav", "pcm_f32le", rate, 2, 0});
    const float* channels[2] = {s.data(), s.data()};
    writer.writePlanar(channels, s.size());
    writer.finish();
}

class WakeWordOnTheSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        testing::writeTinyModels(resources.path());
        quill::setProcessTemporaryDirectoryOverride(temp.path());
    }
    void TearDown() override { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }

    // Listens on the virtual microphone while the clip plays into the sink; returns the detections.
    std::vector<float> listenTo(const std::filesystem::path& clip, std::vector<float>* recorded = nullptr) {
        auto listener = std::make_shared<WakeWordListenerService>(nullptr);
        std::vector<float> detections;
        // Named first: temporaries with destructors must not sit inside a co_await expression.
        std::function<void(float)> onDetection = [&](float s) { detections.push_back(s); };
        std::function<void(std::string)> onFailure = [](std::string m) { ADD_FAILURE() << m; };
        WakeWordListenRequest request{std::string("virt_mic"), 0.5f, 3, false};
        auto body = [&]() -> asio::awaitable<void> { co_await listener->start(request, onDetection, onFailure); };
        auto task = quill::spawn(quill::mainExecutor(), body);
        EXPECT_TRUE(loop->runUntil([&] { return task.isDone(); }));
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await task.join(); });

        auto server = soundtest::connectedServer();
        AudioCaptureService recorder(server);
        auto file = recorder.startRecording();
        EXPECT_TRUE(quill::testing::waitUntil([&] {
            std::string out;
            quill::testing::PulseAudioEnvironment::instance()->pactl({"list", "short", "source-outputs"}, &out);
            return std::count(out.begin(), out.end(), '\n') >= 2;  // the listener's stream and the recorder's
        }));
        auto player = quill::testing::PulseAudioEnvironment::instance()->play(clip);
        EXPECT_TRUE(player->waitForExit());
        // What is still on its way through the server and the queue.
        loop->runUntil([] { return false; }, std::chrono::milliseconds(1500));
        recorder.stopRecording();
        listener->stopListening();
        loop->runUntilIdle();
        if (recorded) *recorded = soundtest::readMono(file);
        return detections;
    }

    quill::testing::TempDir resources;
    quill::testing::TempDir temp;
    quill::testing::ScopedEnv resourceFolder{"QUILLMERE_RESOURCES_DIR", resources.path().string()};
    quill::ScopedManualMainLoop loop;
};

TEST_F(WakeWordOnTheSoundServer, AToneBurstAfterQuietNoiseGivesOneDetectionAndTheRecorderKeepsTheTone) {
    const auto clip = temp / "burst.wav";
    writeClip(clip, 6.0, 3.0, 4.0);
    std::vector<float> recorded;
    auto detections = listenTo(clip, &recorded);
    ASSERT_EQ(detections.size(), 1u);
    // The score of the third hop in a row at the threshold while the tone fills the windows; where the
    // hops fall on the tone depends on the server's latency.
    EXPECT_GE(detections[0], 0.5f);
    EXPECT_LE(detections[0], 1.0f);
    EXPECT_NEAR(soundtest::toneWindows(recorded, 16000, 440), 50, 4) << "20 ms windows of the tone in the recording";
}

TEST_F(WakeWordOnTheSoundServer, QuietNoiseGivesNone) {
    const auto clip = temp / "quiet.wav";
    writeClip(clip, 4.0, 0, 0);
    EXPECT_TRUE(listenTo(clip).empty());
}

} // namespace
} // namespace quillmere
