// A first run through real parts: a stored configuration with onboarding not completed and one profile whose
// model is a loopback OpenAI-style transcription service (key in the desktop's keyring); the onboarding window of
// the live container is walked with clicks and Return, the talk key is pressed through XTest while espeak-ng
// speaks into the private sound server, and the service's words come back into the practice box.
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "UISupport/PumpUntil.hpp"
#include "../Remote/FakeHTTPServer.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "Platform/Input/KeyCodes.hpp"
#include "QuillmereApp/App/AppAlertPresenter.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/History/SessionHistoryStore.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/MenuBar/QtShellWindows.hpp"
#include "QuillmereApp/UI/Onboarding/OnboardingStepViews.hpp"
#include "QuillmereApp/UI/Onboarding/OnboardingView.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/RecordedAudio.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"
#include "Support/XvfbServer.hpp"
#include "UISupport/LiveDesktop.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {
namespace fs = std::filesystem;
using Step = OnboardingStep;

constexpr const char* kKey = "sk-first-run";
constexpr const char* kCredentialID = "first-run-transcription";
constexpr const char* kAnswer = "hello from the first run";

using quill::uitest::pumpUntil;

void pause(std::chrono::milliseconds time) { pumpUntil([] { return false; }, time); }

class OnboardingFirstRun : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "data");
        quill::setUserConfigOverride(dir.path() / "config");
        fs::create_directories(dir.path() / "tmp");
        quill::setProcessTemporaryDirectoryOverride(dir.path() / "tmp");
        ::setenv("MODEL_REGISTRY_URL", "http://127.0.0.1:9", 1);
        makeApplicationSupportDirectory();
        quill::uitest::liveDesktop().setAccessibilityEnabled(true);

        AppConfig config = AppConfig::defaultConfig();
        config.onboardingCompleted = false;
        RemoteTranscriptionModel remote;
        remote.name = "Loopback";
        remote.provider = RemoteTranscriptionProvider::openAI;
        remote.baseURL = server.baseURL();
        remote.modelID = "whisper-1";
        remote.credentialID = kCredentialID;
        config.remoteTranscriptionModels = {remote};
        Profile& profile = config.profiles.front();
        profile.modelSelectionMode = ModelSelectionMode::manual;
        profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::remote, remote.id.uuidString()};
        profile.outputMode = OutputMode::clipboardOnly;
        profile.storeHistoryEnabled = true;
        config.profiles = {profile};
        config.activeProfileID = profile.id;
        talkKey = config.pushToTalkHotkey.keyCode;
        fs::create_directories(database().parent_path());
        quill::runBlocking([db = database(), config]() -> asio::awaitable<void> { co_await ConfigStore(db).save(config); });
        auto keychain = std::make_shared<KeychainRemoteModelCredentialStore>();
        quill::runBlocking([keychain]() -> asio::awaitable<void> { co_await keychain->setAPIKey(kKey, kCredentialID); });
        speech = dir.path() / "speech.wav";
        ASSERT_EQ(quill::testing::runCommand({"espeak-ng", "-w", speech.string(), "hello from the first run"}), 0);

        std::optional<LivePlatform> platform;
        quill::spawn(quill::mainExecutor(), [&]() -> asio::awaitable<void> { platform = co_await connectLivePlatform(std::make_shared<QtClipboardPasteboard>()); });
        ASSERT_TRUE(pumpUntil([&] { return platform.has_value(); }, std::chrono::seconds(30)));
        // The live services own threads and connections: the container lives until the process ends.
        container = new AppContainer(makeAppContainer(std::move(*platform), std::make_shared<ConsoleAlertSurface>()));
        ASSERT_TRUE(pumpUntil([&] { return container->store->hasLoadedInitialData(); }, std::chrono::seconds(30)));
        ASSERT_FALSE(container->store->config().onboardingCompleted);
    }

    fs::path database() const { return applicationDatabaseURL(); }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return view ? view->findChild<T*>(name) : nullptr;
    }
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString() << " on step " << int(view->flow().step());
        ASSERT_TRUE(pumpUntil([&] { return button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        pause(std::chrono::milliseconds(50));
    }
    void pressReturn() {
        QTest::keyClick(view, Qt::Key_Return);
        pause(std::chrono::milliseconds(50));
    }
    bool reaches(Step step, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return pumpUntil([&] { return view->flow().step() == step; }, limit);
    }

    quill::testing::TempDir dir{"onboarding-first-run-"};
    testing::FakeHTTPServer server{[](const testing::ReceivedRequest& r) -> testing::CannedResponse {
        if (r.target != "/v1/audio/transcriptions") return {404, R"({"error":"not found"})"};
        return {200, std::string(R"({"text": ")") + kAnswer + "\"}"};
    }};
    AppContainer* container = nullptr;
    QPointer<OnboardingView> view;
    fs::path speech;
    std::uint16_t talkKey = 0;
};

TEST_F(OnboardingFirstRun, WalkedWithClicksAndReturnThePracticeDictationComesBackAndFinishes) {
    auto permissions = container->services.permissionsManager;
    auto store = container->store;
    OnboardingWindowController window([store, permissions] {
        return makeOnboardingContent(store, liveOnboardingEnvironment(permissions));
    });
    window.showWindow();
    ASSERT_TRUE(window.window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    view = window.window()->findChild<OnboardingView*>();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->flow().step(), Step::welcome);

    pressReturn();
    ASSERT_TRUE(reaches(Step::language));
    click("tile:en");
    pressReturn();
    ASSERT_TRUE(reaches(Step::voiceEngine));
    click("action:Skip for now");
    ASSERT_TRUE(reaches(Step::microphone));
    // The rig's sound server has a microphone: the step shows it granted and Return goes on.
    ASSERT_TRUE(pumpUntil([&] { return find<QAbstractButton>("action:Continue") != nullptr; }))
        << "the microphone is not shown as granted";
    pressReturn();
    ASSERT_TRUE(reaches(Step::typing));
    // The accessibility switch of the rig is on: the step moves on by itself.
    ASSERT_TRUE(reaches(Step::talkKey)) << "the typing step did not read the accessibility switch";
    pressReturn();
    ASSERT_TRUE(reaches(Step::tryIt));

    const auto evdev = quill::input::evdevFromVirtualKeyCode(talkKey);
    ASSERT_TRUE(evdev);
    quill::testing::XTestKeyboard keyboard(quill::uitest::liveDesktop().display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.press(*evdev);
    const bool listening = pumpUntil([&] {
        auto* box = find<OnboardingResultBox>("resultBox");
        return box && box->isRecording() && find("listeningPill");
    }, std::chrono::seconds(20));
    if (listening) {
        auto player = quill::testing::PulseAudioEnvironment::instance()->play(speech);
        pumpUntil([&] { return !player->isRunning(); }, std::chrono::seconds(20));
        pause(std::chrono::milliseconds(300));
    }
    keyboard.release(*evdev);
    ASSERT_TRUE(listening) << "no listening pill after the talk key; status: " << store->state().statusMessage;

    ASSERT_TRUE(pumpUntil([&] {
        auto* box = find<OnboardingResultBox>("resultBox");
        return box && box->hasResult();
    }, std::chrono::seconds(60))) << "status: " << store->state().statusMessage;
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kKey);
    const fs::path upload = dir.path() / "upload.wav";
    std::ofstream(upload, std::ios::binary) << quill::testing::multipartFilePart(request.body);
    EXPECT_GT(quill::testing::loudestWindowDecibels(quill::testing::decodeAudioFile(upload)), -40.0)
        << "the speech did not reach the microphone";

    const auto shown = find<QLabel>("resultText")->text().toStdString();
    const auto* displayed = store->state().displayedSession();
    ASSERT_TRUE(displayed);
    EXPECT_EQ(shown, displayed->processedTranscript);
    EXPECT_NE(shown.find("first run"), std::string::npos) << shown;
    // The page's buttons follow the result through the store's next update, later on a loaded machine.
    ASSERT_TRUE(pumpUntil([&] { return view->actionButtons().size() == 2; }, std::chrono::seconds(30)))
        << view->actionButtons().size() << " buttons";
    EXPECT_TRUE(find("itWorks"));
    EXPECT_EQ(view->actionButtons()[0]->text(), "Try again");
    EXPECT_EQ(view->defaultButton()->text(), "It worked!");
    quill::uitest::grab(window.window(), "tryit-e2e");

    SessionHistoryStore history(database(), true);
    const auto page = quill::runBlocking([&history]() -> asio::awaitable<HistoryPage> {
        co_return co_await history.fetchPage(HistoryQuery{}, 10, std::nullopt);
    });
    ASSERT_EQ(page.records.size(), 1u);
    EXPECT_EQ(page.records.front().processedTranscript, shown);
    EXPECT_EQ(page.records.front().rawTranscript, kAnswer);

    click("action:It worked!");
    ASSERT_TRUE(reaches(Step::done));
    click("action:Start using Quillmere");
    EXPECT_TRUE(pumpUntil([&] { return window.window() == nullptr; })) << "the onboarding window stayed open";
    EXPECT_TRUE(store->config().onboardingCompleted);
    ConfigStore fresh(database());
    EXPECT_TRUE(pumpUntil([&] {
        return quill::runBlocking([&fresh]() { return fresh.load(); }).config.onboardingCompleted;
    }, std::chrono::seconds(10))) << "onboardingCompleted was not stored";
}

} // namespace
} // namespace quillmere::ui
