#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/SystemAudioControlService.hpp"
#include "SoundTestSupport.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using quill::dbus::Value;

namespace {

// A media player of the test on its own bus connection: it answers Pause, Play and PlayPause as a
// player would, reports its status and metadata, and records the calls it receives.
class TestPlayer {
public:
    TestPlayer(const std::string& id, std::optional<std::string> status, bool metadata)
        : bus_(quill::dbus::Connection::session()), name_("org.mpris.MediaPlayer2." + id), status_(std::move(status)), metadata_(metadata) {
        auto command = [this](const std::string& member) {
            return [this, member](const quill::dbus::Message&) -> quill::dbus::Arguments {
                std::optional<std::string> next;
                {
                    std::lock_guard lock(mutex_);
                    calls_.push_back(member);
                    if (status_) {
                        if (member == "Pause") next = "Paused";
                        if (member == "Play") next = "Playing";
                        if (member == "PlayPause") next = *status_ == "Playing" ? "Paused" : "Playing";
                    }
                }
                if (next) setStatus(*next);
                return {};
            };
        };
        quill::dbus::ExportedInterface player{MediaPlayers::kPlayerInterface,
                                              {{"Pause", command("Pause")}, {"Play", command("Play")}, {"PlayPause", command("PlayPause")}},
                                              [this] { return properties(); },
                                              nullptr};
        quill::runBlocking([&]() -> asio::awaitable<void> {
            std::vector<quill::dbus::ExportedInterface> interfaces{player};
            registration_ = co_await bus_->exportObject("/org/mpris/MediaPlayer2", interfaces);
            co_await bus_->requestName(name_);
        });
    }

    // The user (or the player itself) changes the status.
    void setStatus(const std::string& status) {
        {
            std::lock_guard lock(mutex_);
            status_ = status;
        }
        bus_->emitPropertiesChanged("/org/mpris/MediaPlayer2", MediaPlayers::kPlayerInterface, {{"PlaybackStatus", Value::string(status)}});
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    const std::string& name() const { return name_; }

private:
    std::map<std::string, Value> properties() const {
        std::lock_guard lock(mutex_);
        std::map<std::string, Value> out;
        if (status_) out["PlaybackStatus"] = Value::string(*status_);
        std::map<std::string, Value> metadata;
        if (metadata_) metadata["xesam:title"] = Value::string("A song");
        out["Metadata"] = Value::vardict(metadata);
        return out;
    }

    std::shared_ptr<quill::dbus::Connection> bus_;
    std::string name_;
    mutable std::mutex mutex_;
    std::optional<std::string> status_;
    bool metadata_;
    std::vector<std::string> calls_;
    quill::dbus::Registration registration_;
};

class SystemAudioControlServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setProcessTemporaryDirectoryOverride(temp.path());
        pulse()->pactl({"set-sink-volume", "virt_out", "80%"});
        server = soundtest::connectedServer();
        ASSERT_TRUE(loop->runUntil([&] { return volumeNear(0.8f); }));
    }
    void TearDown() override { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }

    static quill::testing::PulseAudioEnvironment* pulse() { return quill::testing::PulseAudioEnvironment::instance(); }
    bool volumeNear(float value) const {
        auto v = SystemAudioControlService(server, nullptr).outputVolume();
        return v && std::fabs(*v - value) < 0.001f;
    }
    // What the server itself reports, not our snapshot.
    std::string serverVolume() const {
        std::string out;
        pulse()->pactl({"get-sink-volume", "virt_out"}, &out);
        return out;
    }
    std::shared_ptr<MediaPlayers> watchPlayers() {
        auto bus = quill::dbus::Connection::session();
        std::shared_ptr<MediaPlayers> players;
        quill::runBlocking([&]() -> asio::awaitable<void> { players = co_await MediaPlayers::watch(bus); });
        return players;
    }
    bool playerStatus(const MediaPlayers& players, const std::string& name, std::optional<std::string> status, bool metadata = false) {
        return quill::testing::waitUntil([&] {
            auto p = players.player(name);
            return p && p->playbackStatus == status && (!metadata || p->hasMetadata);
        });
    }

    quill::testing::TempDir temp;
    quill::ScopedManualMainLoop loop;
    std::shared_ptr<quill::sound::SoundServer> server;
};

TEST_F(SystemAudioControlServiceTest, AMicrophoneRecordingLowersTheVolumeByItsShareAndRestoresIt) {
    SystemAudioControlService service(server, nullptr);
    EXPECT_NEAR(*service.outputVolume(), 52428.0f / 65536.0f, 1e-6);
    struct Row {
        int64_t percent;
        float during;
        bool changed;
    };
    for (const auto& row : std::vector<Row>{{30, 0.24f, true}, {100, 0.8f, false}, {150, 0.8f, false}, {-10, 0.0f, true}}) {
        SoundSettingsConfig settings;
        settings.systemAudioReductionPercent = row.percent;
        const auto state = service.beginSoundSession(settings);
        EXPECT_EQ(state.originalSystemOutputVolume.has_value(), row.changed) << row.percent;
        EXPECT_FALSE(state.didPauseMediaPlayback);
        EXPECT_TRUE(loop->runUntil([&] { return volumeNear(row.during); })) << row.percent;
        if (row.percent == 30) {
            EXPECT_NE(serverVolume().find(" 24% "), std::string::npos) << serverVolume();
        }
        service.endSoundSession(state);
        EXPECT_TRUE(loop->runUntil([&] { return volumeNear(0.8f); })) << row.percent;
    }
    EXPECT_NE(serverVolume().find(" 80% "), std::string::npos) << serverVolume();
}

TEST_F(SystemAudioControlServiceTest, SystemAudioInputTouchesNeitherVolumeNorMedia) {
    TestPlayer playing("playing", "Playing", true);
    auto players = watchPlayers();
    ASSERT_TRUE(playerStatus(*players, playing.name(), "Playing"));
    SystemAudioControlService service(server, players);
    SoundSettingsConfig settings{SoundInputSource::systemAudio, std::nullopt, 10, true};
    const auto state = service.beginSoundSession(settings);
    EXPECT_FALSE(state.originalSystemOutputVolume);
    EXPECT_FALSE(state.didPauseMediaPlayback);
    service.endSoundSession(state);
    loop->runUntilIdle();
    EXPECT_TRUE(volumeNear(0.8f));
    EXPECT_TRUE(playing.calls().empty());
}

TEST_F(SystemAudioControlServiceTest, OnlyPlayingPlayersArePausedAndExactlyThoseAreResumed) {
    TestPlayer first("first", "Playing", true), second("second", "Playing", false), paused("paused", "Paused", true),
        silent("silent", std::nullopt, true), stopped("stoppedlater", "Playing", true);
    auto players = watchPlayers();
    ASSERT_TRUE(playerStatus(*players, silent.name(), std::nullopt, true));
    for (auto* p : {&first, &second, &stopped}) ASSERT_TRUE(playerStatus(*players, p->name(), "Playing"));
    ASSERT_TRUE(playerStatus(*players, paused.name(), "Paused"));

    SystemAudioControlService service(server, players);
    SoundSettingsConfig settings{SoundInputSource::microphone, std::nullopt, 100, true};
    const auto state = service.beginSoundSession(settings);
    EXPECT_TRUE(state.didPauseMediaPlayback);
    for (auto* p : {&first, &second, &stopped}) ASSERT_TRUE(playerStatus(*players, p->name(), "Paused"));
    ASSERT_TRUE(quill::testing::waitUntil([&] { return silent.calls().size() == 1; }));
    // Meanwhile the user stops one of them.
    stopped.setStatus("Stopped");
    ASSERT_TRUE(playerStatus(*players, stopped.name(), "Stopped"));

    service.endSoundSession(state);
    for (auto* p : {&first, &second}) ASSERT_TRUE(playerStatus(*players, p->name(), "Playing"));
    ASSERT_TRUE(quill::testing::waitUntil([&] { return silent.calls().size() == 2; }));
    EXPECT_EQ(first.calls(), (std::vector<std::string>{"Pause", "Play"}));
    EXPECT_EQ(second.calls(), (std::vector<std::string>{"Pause", "Play"}));
    EXPECT_EQ(silent.calls(), (std::vector<std::string>{"Pause", "Play"}));
    EXPECT_EQ(stopped.calls(), (std::vector<std::string>{"Pause"}));
    EXPECT_TRUE(paused.calls().empty());

    // With nothing remembered the key toggles the player most recently playing; key up sends nothing.
    stopped.setStatus("Playing");
    ASSERT_TRUE(playerStatus(*players, stopped.name(), "Playing"));
    service.postMediaPlayPauseKey(false);
    service.postMediaPlayPauseKey(true);
    ASSERT_TRUE(quill::testing::waitUntil([&] { return stopped.calls().size() == 2; }));
    EXPECT_EQ(stopped.calls().back(), "PlayPause");
    EXPECT_EQ(first.calls().size(), 2u);
}

TEST_F(SystemAudioControlServiceTest, PausedMediaGetsNoCallAtAll) {
    TestPlayer paused("onlypaused", "Paused", true);
    auto players = watchPlayers();
    ASSERT_TRUE(playerStatus(*players, paused.name(), "Paused"));
    SystemAudioControlService service(server, players);
    const auto state = service.beginSoundSession({SoundInputSource::microphone, std::nullopt, 100, true});
    EXPECT_FALSE(state.didPauseMediaPlayback);
    service.endSoundSession(state);
    // A round trip to the player orders any call before this check.
    quill::runBlocking([&]() -> asio::awaitable<void> {
        auto bus = quill::dbus::Connection::session();
        co_await bus->getAllProperties(paused.name(), "/org/mpris/MediaPlayer2", MediaPlayers::kPlayerInterface);
    });
    EXPECT_TRUE(paused.calls().empty());
}

TEST_F(SystemAudioControlServiceTest, TheLevelTestReportsEveryEightyMillisecondsAndEndsWithItsFile) {
    auto clock = std::make_shared<quill::VirtualClock>();
    auto service = std::make_unique<SystemAudioControlService>(server, nullptr, clock);
    std::vector<double> levels;
    service->startInputLevelTest(std::nullopt, [&](double level) { levels.push_back(level); });
    EXPECT_TRUE(service->running());
    const auto first = *service->levelTestRecordingFile();
    EXPECT_EQ(first.parent_path(), temp.path());
    EXPECT_EQ(first.filename().string().rfind("quillmere-input-test-", 0), 0u);
    EXPECT_EQ(first.extension(), ".caf");
    ASSERT_TRUE(loop->runUntil([&] { return levels.size() == 1; }));
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::milliseconds(79));
    loop->runUntilIdle();
    EXPECT_EQ(levels.size(), 1u);
    clock->advanceBy(std::chrono::milliseconds(1));
    ASSERT_TRUE(loop->runUntil([&] { return levels.size() == 2; }));
    for (double level : levels) EXPECT_TRUE(level >= 0 && level <= 1);

    // A second start replaces the first test and its file.
    service->startInputLevelTest(std::nullopt, [](double) {});
    const auto second = *service->levelTestRecordingFile();
    EXPECT_NE(second, first);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));

    // A recording ends the test.
    service->beginSoundSession({SoundInputSource::systemAudio, std::nullopt, 100, false});
    EXPECT_FALSE(service->running());
    EXPECT_FALSE(std::filesystem::exists(second));
    loop->runUntilIdle();

    // Quitting during a test ends it and removes its file.
    service->startInputLevelTest(std::nullopt, [](double) {});
    const auto third = *service->levelTestRecordingFile();
    service.reset();
    loop->runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(third));
}

TEST_F(SystemAudioControlServiceTest, QuittingDuringARecordingRestoresTheLoweredVolume) {
    auto service = std::make_unique<SystemAudioControlService>(server, nullptr);
    service->beginSoundSession({SoundInputSource::microphone, std::nullopt, 50, false});
    ASSERT_TRUE(loop->runUntil([&] { return volumeNear(0.4f); }));
    auto task = quill::spawn(quill::mainExecutor(), [&]() -> asio::awaitable<void> { co_await service->restoreBeforeExit(); });
    ASSERT_TRUE(loop->runUntil([&] { return task.isDone(); }));
    EXPECT_NE(serverVolume().find(" 80% "), std::string::npos) << serverVolume();
}

} // namespace
