#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using Status = WakeWordRuntimeState::Status;

// Keeps the actions it was given so a test can "hear" the phrase or fail the run.
class FakeListener final : public WakeWordListening {
public:
    std::optional<WakeWordListenRequest> activeRequest() const override { return active; }
    asio::awaitable<void> start(WakeWordListenRequest request, std::function<void(float)> detection,
                                std::function<void(std::string)> failure) override {
        ++starts;
        if (failsToStart) throw std::runtime_error("no input device");
        active = request;
        onDetection = std::move(detection);
        onFailure = std::move(failure);
        co_return;
    }
    void stopListening() override { active.reset(); }

    std::optional<WakeWordListenRequest> active;
    std::function<void(float)> onDetection;
    std::function<void(std::string)> onFailure;
    int starts = 0;
    bool failsToStart = false;
};

class FakeSounds final : public SystemSoundPlaying {
public:
    void play(std::string name) override { played.push_back(std::move(name)); }
    std::vector<std::string> played;
};

// Made before the harness, which hands them to the store.
struct WakeWordParts {
    std::shared_ptr<FakeListener> listener = std::make_shared<FakeListener>();
    std::shared_ptr<FakeSounds> sounds = std::make_shared<FakeSounds>();
};

struct WakeWord : WakeWordParts, testing::StoreHarness {
    explicit WakeWord(bool stopsOnRepeat = true, double autoStop = 1.5, bool failsToStart = false)
        : testing::StoreHarness(nullptr, [this](AppServices& s) {
              s.wakeWordListener = listener;
              s.systemSounds = sounds;
          }) {
        listener->failsToStart = failsToStart;
        auto config = testing::twoProfileConfig();
        config.wakeWord.enabled = true;
        config.wakeWord.stopsOnRepeatedWakeWord = stopsOnRepeat;
        config.wakeWord.autoStopSilenceSeconds = autoStop;
        store->applyBootstrapSnapshot(config, std::nullopt);
        store->setHasLoadedInitialData(true);
        store->setWakeWordListeningRequested(true);
        settle();
    }
    void hear() {
        listener->onDetection(0.9f);
        settle();
    }
    Status status() const { return store->wakeWord().status(); }
};

TEST(WakeWordTest, StatusFollowsTheSituation) {
    WakeWord h;
    EXPECT_EQ(h.status(), Status::listening());
    EXPECT_EQ(h.listener->active, AppStore::wakeWordListenRequest(h.store->config()));

    h.store->mutateConfig([](AppConfig& c) { c.sound.inputSource = SoundInputSource::systemAudio; });
    h.store->setWakeWordListeningRequested(true);
    EXPECT_EQ(h.status(), Status::unavailable("Switch the input back to a microphone to use the wake word."));
    EXPECT_FALSE(h.listener->active);

    h.store->mutateConfig([](AppConfig& c) { c.sound.inputSource = SoundInputSource::microphone; });
    h.permissions->microphoneGranted = false;
    h.store->setWakeWordListeningRequested(true);
    EXPECT_EQ(h.status(), Status::unavailable("Allow microphone access to listen for the wake word."));

    h.permissions->microphoneGranted = true;
    h.store->setWakeWordListeningRequested(true);
    h.settle();
    EXPECT_EQ(h.status(), Status::listening());
    h.listener->onFailure("the device went away");
    EXPECT_EQ(h.status(), Status::unavailable("Stopped listening: the device went away"));

    h.store->setWakeWordListeningRequested(false);
    EXPECT_EQ(h.status(), Status::off());
    EXPECT_FALSE(h.listener->active);
    // The ear button does nothing while the wake word is disabled.
    h.store->mutateConfig([](AppConfig& c) { c.wakeWord.enabled = false; });
    h.store->setWakeWordListeningRequested(true);
    EXPECT_FALSE(h.store->wakeWord().isListeningRequested());
}

TEST(WakeWordTest, FailedStartIsShown) {
    WakeWord h(true, 1.5, true);
    const Status status = h.status();
    const auto* unavailable = std::get_if<Status::Unavailable>(&status.value);
    ASSERT_TRUE(unavailable);
    EXPECT_TRUE(unavailable->reason.starts_with("Could not start listening: ")) << unavailable->reason;
}

TEST(WakeWordTest, SettingsActions) {
    WakeWord h;
    h.store->setWakeWordSensitivity(WakeWordSensitivity::high);
    h.settle();
    ASSERT_TRUE(h.listener->active);
    EXPECT_FLOAT_EQ(h.listener->active->detectionThreshold, 0.30f);
    EXPECT_EQ(h.listener->starts, 2);
    h.store->setWakeWordSensitivity(WakeWordSensitivity::high); // unchanged: nothing happens
    h.store->setWakeWordAutoStopSilenceSeconds(7.3);
    EXPECT_EQ(h.store->config().wakeWord.autoStopSilenceSeconds, 5);
    h.advance(0.3);
    ASSERT_FALSE(h.configStore->writes.empty());
    EXPECT_EQ(h.configStore->writes.back().config.wakeWord.sensitivity, WakeWordSensitivity::high);
    EXPECT_EQ(h.configStore->writes.back().config.wakeWord.autoStopSilenceSeconds, 5);

    h.store->setWakeWordEnabled(false);
    EXPECT_FALSE(h.store->wakeWord().isListeningRequested());
    EXPECT_EQ(h.store->state().statusMessage, "Wake word disabled");
    EXPECT_EQ(h.status(), Status::off());
    // Enabling asks for the microphone and leaves listening to the ear button.
    const int requests = h.permissions->microphoneRequests;
    h.store->setWakeWordEnabled(true);
    h.settle();
    EXPECT_EQ(h.permissions->microphoneRequests, requests + 1);
    EXPECT_EQ(h.store->state().statusMessage,
              "Wake word enabled. Use the ear button in the menu bar to start listening.");
    EXPECT_EQ(h.status(), Status::off());
}

TEST(WakeWordTest, UnchangedRefreshDoesNotRestartTheListener) {
    WakeWord h;
    h.store->setWakeWordListeningRequested(true);
    h.store->setWakeWordListeningRequested(true);
    h.settle();
    EXPECT_EQ(h.listener->starts, 1);
}

TEST(WakeWordTest, SensitivityTable) {
    struct Row {
        WakeWordSensitivity sensitivity;
        float threshold;
        std::int64_t hops;
        double trim;
    };
    for (const Row& row : {Row{WakeWordSensitivity::low, 0.45f, 5, 1.42}, Row{WakeWordSensitivity::balanced, 0.40f, 4, 1.34},
                           Row{WakeWordSensitivity::high, 0.30f, 3, 1.26}}) {
        AppConfig config = AppConfig::defaultConfig();
        config.wakeWord.sensitivity = row.sensitivity;
        auto request = AppStore::wakeWordListenRequest(config);
        EXPECT_FLOAT_EQ(request.detectionThreshold, row.threshold);
        EXPECT_EQ(request.requiredConsecutiveHops, row.hops);
        EXPECT_NEAR(AppStore::wakeWordTrimSeconds(row.sensitivity), row.trim, 1e-9);
    }
}

TEST(WakeWordTest, AutoStopSecondsAreNormalized) {
    const std::vector<std::pair<double, double>> rows{{7.3, 5}, {1.26, 1.5}, {1.24, 1.0}, {0.25, 0.5}, {NAN, 1.5}, {-2, 0}};
    for (auto [given, stored] : rows) EXPECT_EQ(AppStore::normalizedAutoStopSilenceSeconds(given), stored) << given;
}

TEST(WakeWordTest, PhraseStartsAndRepeatedPhraseStopsWithTheTrim) {
    WakeWord h;
    h.listener->onDetection(0.9f);
    h.listener->onDetection(0.9f); // while the start is pending: ignored
    EXPECT_EQ(h.status(), Status::paused());
    h.settle();
    ASSERT_EQ(h.coordinator->startRequests().size(), 1u);
    EXPECT_EQ(h.sounds->played, std::vector<std::string>{"Tink"});
    EXPECT_TRUE(h.store->isWakeWordSessionRecording());
    EXPECT_EQ(h.status(), Status::listeningForStop());
    EXPECT_TRUE(h.coordinator->stops().empty());

    const auto heardAt = h.clock->wallNow();
    h.hear();
    ASSERT_EQ(h.coordinator->stops().size(), 1u);
    ASSERT_TRUE(h.coordinator->stops()[0].tailTrim);
    EXPECT_EQ(h.coordinator->stops()[0].tailTrim->phraseDetectedAt, heardAt);
    EXPECT_NEAR(h.coordinator->stops()[0].tailTrim->phraseSeconds, 1.34, 1e-9);
    EXPECT_EQ(h.sounds->played, (std::vector<std::string>{"Tink", "Pop"}));
}

TEST(WakeWordTest, WithoutStopOnRepeatTheListenerStaysPaused) {
    WakeWord h(false);
    h.hear();
    EXPECT_EQ(h.status(), Status::paused());
    EXPECT_FALSE(h.listener->active);
}

TEST(WakeWordTest, NoSpeechStopsAfterEightSeconds) {
    WakeWord h(true, 1.0);
    h.hear();
    h.advance(7.9);
    EXPECT_TRUE(h.coordinator->stops().empty());
    h.advance(0.2);
    ASSERT_EQ(h.coordinator->stops().size(), 1u);
    EXPECT_FALSE(h.coordinator->stops()[0].tailTrim);
}

TEST(WakeWordTest, ZeroSilenceCreatesNoAutoStop) {
    WakeWord h(true, 0);
    h.hear();
    h.advance(9);
    EXPECT_TRUE(h.coordinator->stops().empty());
}

TEST(WakeWordTest, LoopOfASessionStoppedOtherwiseIssuesNoSecondStop) {
    WakeWord h;
    h.hear();
    h.advance(1);
    h.store->stopRecording();
    h.settle();
    h.advance(9);
    EXPECT_EQ(h.coordinator->stops().size(), 1u);
}

} // namespace
} // namespace quillmere
