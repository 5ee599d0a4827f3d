#include <mutex>

#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "Platform/Sound/RecordStream.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/Store/CueSoundPlayer.hpp"
#include "../SoundServer/SoundTestSupport.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

constexpr double kRate = 48000;
constexpr double kTinkHz = 1760;
constexpr double kPopHz = 520;

// Records what the test's null sink plays, from its monitor.
class SinkMonitor {
public:
    explicit SinkMonitor(std::shared_ptr<quill::sound::SoundServer> server)
        : stream_(std::move(server), {quill::sound::SampleEncoding::float32, uint32_t(kRate), 1, "virt_out.monitor", 20},
                  [this](const void* data, uint32_t frames) {
                      const auto* samples = static_cast<const float*>(data);
                      std::lock_guard lock(mutex_);
                      samples_.insert(samples_.end(), samples, samples + frames);
                  }) {
        EXPECT_TRUE(stream_.start());
        EXPECT_TRUE(stream_.waitUntilRecording());
    }
    int windows(double hz) const {
        std::lock_guard lock(mutex_);
        return soundtest::toneWindows(samples_, kRate, hz);
    }

private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    quill::sound::RecordStream stream_;
};

TEST(CueSoundPlayerTest, EachCueIsHeardOnTheOutput) {
    auto server = soundtest::connectedServer();
    auto player = CueSoundPlayer::make(server, applicationResourceFolders());
    struct Row {
        std::string name;
        double hz;
        double otherHz;
        int minimumWindows;
    };
    for (const Row& row : {Row{"Tink", kTinkHz, kPopHz, 5}, Row{"Pop", kPopHz, kTinkHz, 3}}) {
        SCOPED_TRACE(row.name);
        SinkMonitor monitor(server);
        auto name = row.name;
        EXPECT_TRUE(quill::runBlocking([player, name] { return player->playToEnd(name); }));
        EXPECT_TRUE(quill::testing::waitUntil([&] { return monitor.windows(row.hz) >= row.minimumWindows; }))
            << monitor.windows(row.hz) << " windows of the cue's tone";
        EXPECT_EQ(monitor.windows(row.otherHz), 0) << "the other cue's tone";
    }
}

TEST(CueSoundPlayerTest, PlayReturnsAtOnceAndTheCueFollows) {
    auto server = soundtest::connectedServer();
    auto player = CueSoundPlayer::make(server, applicationResourceFolders());
    SinkMonitor monitor(server);
    player->play("Pop");
    EXPECT_TRUE(quill::testing::waitUntil([&] { return monitor.windows(kPopHz) >= 3; }));
}

TEST(CueSoundPlayerTest, UnknownNamesAndMissingFilesPlayNothing) {
    auto server = soundtest::connectedServer();
    quill::testing::TempDir empty;
    auto withoutFiles = CueSoundPlayer::make(server, {empty.path()});
    EXPECT_FALSE(quill::runBlocking([withoutFiles] { return withoutFiles->playToEnd("Tink"); }));
    auto player = CueSoundPlayer::make(server, applicationResourceFolders());
    // Only cue names become file names: "warmup" is a resource but no cue, a path is neither.
    for (std::string name : {"warmup", "../Resources/Tink", "Basso", ""}) {
        EXPECT_FALSE(player->clip(name)) << name;
        EXPECT_FALSE(quill::runBlocking([player, name] { return player->playToEnd(name); })) << name;
    }
    auto tink = player->clip("Tink");
    ASSERT_TRUE(tink);
    EXPECT_EQ(tink->channelCount, 1);
    EXPECT_EQ(tink->sampleRate, 48000u);
    EXPECT_NEAR(tink->frameCount() / 48000.0, 0.3, 0.01);
}

TEST(CueSoundPlayerTest, NoServerMeansNotPlayed) {
    auto server = quill::sound::SoundServer::make("unix:/nonexistent/quillmere-no-server");
    auto player = CueSoundPlayer::make(server, applicationResourceFolders());
    EXPECT_FALSE(quill::runBlocking([player] { return player->playToEnd("Tink"); }));
}

} // namespace
} // namespace quillmere
