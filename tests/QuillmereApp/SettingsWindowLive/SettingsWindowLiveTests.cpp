// The settings window over the live container (temporary XDG folders) on a private desktop and sound
// server: a shortcut typed with XTest into the recorder lands in the stored document and, pressed again,
// starts a recording; the level meter lights for a tone played into the chosen microphone and stays dark
// on a silent one, and "Open at login" writes and removes the autostart entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include "UISupport/PumpUntil.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppAlertPresenter.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"
#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"
#include "QuillmereApp/UI/Settings/SystemSettingsView.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/TempDir.hpp"
#include "Support/XvfbServer.hpp"

namespace quillmere::ui {
namespace {
namespace fs = std::filesystem;

using quill::uitest::pumpUntil;

// The index of a source by name, from `pactl list short sources`; none when absent.
std::optional<std::string> sourceIndex(const std::string& name) {
    std::string listing;
    quill::testing::PulseAudioEnvironment::instance()->pactl({"list", "short", "sources"}, &listing);
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, source;
        if (fields >> index >> source && source == name) return index;
    }
    return std::nullopt;
}

// Whether a record stream of ours reads from the source with this index.
bool recordsFrom(const std::string& index) {
    std::string listing;
    quill::testing::PulseAudioEnvironment::instance()->pactl({"list", "short", "source-outputs"}, &listing);
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string output, source, client, driver;
        if (fields >> output >> source >> client >> driver && source == index && driver == "protocol-native.c") return true;
    }
    return false;
}

template <typename T>
T awaitOnMain(std::function<asio::awaitable<T>()> operation) {
    std::optional<T> result;
    quill::spawn(quill::mainExecutor(), [&]() -> asio::awaitable<void> { result = co_await operation(); });
    EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    return std::move(*result);
}

// A mono 16-bit WAV of a 1 kHz tone, loud enough to light most of the meter.
void writeTone(const fs::path& file, double seconds) {
    const int rate = 48000;
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>(std::int16_t(16000 * std::sin(2 * M_PI * 1000 * i / rate))));
}

class SettingsWindowLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new quill::testing::TempDir();
        quill::setApplicationSupportOverride(folder->path() / "data");
        quill::setUserConfigOverride(folder->path() / "config");
        quill::setProcessTemporaryDirectoryOverride(folder->path());
        ::setenv("MODEL_REGISTRY_URL", "http://127.0.0.1:9", 1);
        makeApplicationSupportDirectory();
        auto platform = awaitOnMain<LivePlatform>([] { return connectLivePlatform(nullptr); });
        container = new AppContainer(makeAppContainer(std::move(platform), std::make_shared<ConsoleAlertSurface>()));
        ASSERT_TRUE(pumpUntil([] { return container->store->hasLoadedInitialData(); }, std::chrono::seconds(30)));
    }

    void SetUp() override {
        SettingsWindowEnvironment environment;
        environment.post = [](std::string_view) {};
        auto permissions = container->services.permissionsManager;
        environment.readPermissions = [permissions] { return permissions->currentSnapshot(); };
        view = std::make_unique<SettingsRootView>(container->store, environment);
        view->resize(1240, 800);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->model().setSelection(SettingsSelection::general(GeneralSettingsSelection::sharedSettings));
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    void TearDown() override {
        view->hide();
        view.reset();
    }

    template <typename T = QWidget>
    T* find(const char* name) {
        auto* w = view->findChild<T*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    void showTab(SystemSettingsTab tab) {
        view->model().setSystemTab(tab);
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    const std::string& status() { return container->store->state().statusMessage; }

    static inline quill::testing::TempDir* folder = nullptr;
    static inline AppContainer* container = nullptr;
    std::unique_ptr<SettingsRootView> view;
};

TEST_F(SettingsWindowLive, AShortcutTypedIntoTheRecorderIsStored) {
    auto* recorder = find<HotkeyRecorderButton>("shortcutRecorder");
    ASSERT_TRUE(recorder);
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return recorder->isRecording() && recorder->hasFocus(); }));
    quill::testing::XTestKeyboard keyboard(std::getenv("DISPLAY"));
    ASSERT_TRUE(keyboard.ok());
    // Control+Shift+K: evdev 29, 42, 37.
    keyboard.press(29);
    keyboard.press(42);
    keyboard.press(37);
    keyboard.release(37);
    keyboard.release(42);
    keyboard.release(29);
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }));
    EXPECT_EQ(recorder->text(), "Control+Shift+K");
    EXPECT_EQ(container->store->config().pushToTalkHotkey.display, "Control+Shift+K");

    // The autosave writes it shortly after; a fresh store reads it back from the database.
    ConfigStore fresh(applicationDatabaseURL());
    std::string stored;
    EXPECT_TRUE(pumpUntil(
        [&] {
            stored = quill::runBlocking([&]() { return fresh.load(); }).config.pushToTalkHotkey.display;
            return stored == "Control+Shift+K";
        },
        std::chrono::seconds(30)))
        << stored << " " << container->store->state().lastError.value_or("no error");

    // The recorded shortcut, pressed again and held, starts a dictation: a session in its recording phase
    // and a record stream on the default microphone.
    const auto microphone = sourceIndex("virt_mic");
    ASSERT_TRUE(microphone);
    ASSERT_FALSE(container->store->state().activeRecordingSessionID);
    keyboard.press(29);
    keyboard.press(42);
    keyboard.press(37);
    std::string seen;
    auto nextListing = std::chrono::steady_clock::now();
    const bool recording = pumpUntil(
        [&] {
            const auto& state = container->store->state();
            if (!state.activeRecordingSessionID) return (seen = "no active session"), false;
            auto session = state.inFlightSessions.find(*state.activeRecordingSessionID);
            if (session == state.inFlightSessions.end()) return (seen = "active session not in flight"), false;
            if (session->second.phase != SessionRuntimePhase::recording)
                return (seen = "phase " + std::to_string(static_cast<int>(session->second.phase))), false;
            if (session->second.inputType != InputType::recording) return (seen = "not a recording input"), false;
            // pactl blocks this thread, which also answers the accessibility queries that the start makes of
            // this very window before it opens the stream: asking on every round starves them.
            const auto now = std::chrono::steady_clock::now();
            if (now < nextListing) return false;
            nextListing = now + std::chrono::milliseconds(300);
            std::string outputs;
            quill::testing::PulseAudioEnvironment::instance()->pactl({"list", "short", "source-outputs"}, &outputs);
            seen = "source outputs: " + outputs;
            return recordsFrom(*microphone);
        },
        std::chrono::seconds(30));
    const auto flow = container->store->state().displayedFlowState();
    keyboard.release(37);
    keyboard.release(42);
    keyboard.release(29);
    EXPECT_TRUE(recording) << "no recording at the shortcut; status: " << status() << "; last seen: " << seen
                           << "; microphone " << *microphone;
    EXPECT_EQ(flow, AppFlowState::recording);
    // Releasing the keys ends it (its model is not installed here) before the next test.
    EXPECT_TRUE(pumpUntil([] { return !container->store->state().activeRecordingSessionID; }, std::chrono::seconds(30)))
        << status();
}

TEST_F(SettingsWindowLive, TheMeterLightsForATonePlayedIntoTheChosenMicrophoneOnly) {
    showTab(SystemSettingsTab::audio);
    auto* section = view->findChild<SystemSettingsSectionView*>();
    auto* test = find<QAbstractButton>("inputLevelTestButton");
    auto* meter = find<QMLevelMeter>("inputLevelMeter");
    ASSERT_TRUE(section && test && meter);
    ASSERT_EQ(section->tab(), SystemSettingsTab::audio);
    auto* audio = quill::testing::PulseAudioEnvironment::instance();
    const auto tone = folder->path() / "tone.wav";
    writeTone(tone, 8);
    const auto microphone = sourceIndex("virt_mic");
    ASSERT_TRUE(microphone);

    // The default input hears the tone.
    auto player = audio->play(tone);
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_EQ(status(), "Input level test started");
    EXPECT_EQ(test->text(), "Stop");
    EXPECT_TRUE(pumpUntil([&] { return recordsFrom(*microphone); }));
    EXPECT_TRUE(pumpUntil([&] { return section->inputTestLevel() > 0.5; }, std::chrono::seconds(20)))
        << section->inputTestLevel();
    EXPECT_GT(meter->model().lit, 8);
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_EQ(status(), "Input level test stopped");
    EXPECT_EQ(test->text(), "Test");
    EXPECT_EQ(meter->model().lit, 0);
    player.reset();

    // A second, silent microphone chosen: the test records it, and the tone playing into the first one
    // leaves the meter dark from start to end.
    // Built like the first: a microphone over the monitor of a sink nothing plays into.
    ASSERT_EQ(audio->pactl({"load-module", "module-null-sink", "sink_name=quiet_out"}), 0);
    ASSERT_EQ(audio->pactl({"load-module", "module-remap-source", "source_name=quiet_mic", "master=quiet_out.monitor",
                            "channels=1"}),
              0);
    ASSERT_TRUE(pumpUntil([] {
        auto devices = availableInputDevices();
        return std::any_of(devices.begin(), devices.end(), [](const AudioInputDevice& d) { return d.uid == "quiet_mic"; });
    }));
    const auto quiet = sourceIndex("quiet_mic");
    ASSERT_TRUE(quiet);
    auto* source = find<QMSelect>("inputSource");
    ASSERT_TRUE(source);
    source->openMenu();
    QAction* quietOption = nullptr;
    for (auto* action : source->menu()->actions())
        if (action->data().toString() == "quiet_mic") quietOption = action;
    ASSERT_TRUE(quietOption);
    quietOption->trigger();
    source->menu()->close();
    ASSERT_TRUE(pumpUntil([&] { return container->store->config().sound.preferredInputDeviceUID == "quiet_mic"; }));

    const auto shortTone = folder->path() / "short-tone.wav";
    writeTone(shortTone, 3);
    test = find<QAbstractButton>("inputLevelTestButton");
    ASSERT_TRUE(test);
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_EQ(status(), "Input level test started");
    ASSERT_TRUE(pumpUntil([&] { return recordsFrom(*quiet); }));
    EXPECT_FALSE(recordsFrom(*microphone)) << "the default input is not what the test records";
    player = audio->play(shortTone);
    double loudest = 0;
    EXPECT_TRUE(pumpUntil(
        [&] {
            loudest = std::max(loudest, section->inputTestLevel());
            return player->waitForExit(std::chrono::milliseconds(5));
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(loudest, 0.0);
    EXPECT_EQ(meter->model().lit, 0);
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_EQ(status(), "Input level test stopped");
}

TEST_F(SettingsWindowLive, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
    const auto entry = folder->path() / "config" / "autostart" / "quillmere.desktop";
    auto* login = find<QAbstractButton>("Launch at login");
    ASSERT_TRUE(login);
    ASSERT_FALSE(login->isChecked());
    QTest::mouseClick(login, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(entry); }));
    EXPECT_TRUE(container->store->config().launchAtLoginEnabled);
    QTest::mouseClick(find<QAbstractButton>("Launch at login"), Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return !fs::exists(entry); }));
    EXPECT_FALSE(container->store->config().launchAtLoginEnabled);
}

} // namespace
} // namespace quillmere::ui
