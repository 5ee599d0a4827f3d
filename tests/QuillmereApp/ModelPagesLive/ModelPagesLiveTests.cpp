// The model library tabs in the settings window of the assembled program (makeAppContainer on temporary
// folders) under Xvfb: the tiny batch family installed from the fake hub and removed through the real
// dialog and the presenter's box, a cleanup service whose key lands in the private keyring, and a remote
// speech model tested against a loopback OpenAI-style server with the warm-up recording.
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "UISupport/PumpUntil.hpp"
#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../../Brooksound/Models/FakeHub.hpp"
#include "../Remote/FakeHTTPServer.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/ModelLibrary/ModelLibraryViews.hpp"
#include "QuillmereApp/UI/QtAlertSurface.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"
#include "Support/SecretServiceTest.hpp"
#include "Support/TempDir.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {

namespace fs = std::filesystem;
using namespace quill::uitest;

const std::string kModel = "Brookworks/parakeet-tdt-0.6b-v2-coreml";

using quill::uitest::pumpUntil;

class ModelPagesLive : public quill::testing::SecretServiceTest {
protected:
    static void SetUpTestSuite() {
        folder = new quill::testing::TempDir("model-pages-live-");
        quill::setApplicationSupportOverride(folder->path() / "data");
        quill::setUserConfigOverride(folder->path() / "config");
        fs::create_directories(folder->path() / "tmp");
        quill::setProcessTemporaryDirectoryOverride(folder->path() / "tmp");
        hub = new quill::testing::FakeHub();
        const fs::path source = folder->path() / "source";
        asrtest::writeTinyFamily(source, asrtest::helloOptions(brooksound::AsrModelVersion::v2));
        hub->addFolder(brooksound::repoRepositoryId(brooksound::versionRepo(brooksound::AsrModelVersion::v2)), "main", source);
        ::unsetenv("REGISTRY_URL");
        ::setenv("MODEL_REGISTRY_URL", hub->baseURL().c_str(), 1);
        brooksound::ModelRegistry::setBaseURL(std::nullopt);
        makeApplicationSupportDirectory();
        std::optional<LivePlatform> platform;
        quill::spawn(quill::mainExecutor(), [&]() -> asio::awaitable<void> { platform = co_await connectLivePlatform(nullptr); });
        ASSERT_TRUE(pumpUntil([&] { return platform.has_value(); }));
        container = new AppContainer(makeAppContainer(std::move(*platform), std::make_shared<QtAlertSurface>()));
        ASSERT_TRUE(pumpUntil([] { return container->store->hasLoadedInitialData(); }, std::chrono::seconds(30)));
    }

    void SetUp() override {
        quill::testing::SecretServiceTest::SetUp();
        if (HasFatalFailure()) return;
        SettingsWindowEnvironment environment;
        environment.post = [](std::string_view) {};
        auto permissions = container->services.permissionsManager;
        environment.readPermissions = [permissions] { return permissions->currentSnapshot(); };
        view = std::make_unique<SettingsRootView>(container->store, environment);
        view->resize(1240, 900);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->model().setSelection(SettingsSelection::general(GeneralSettingsSelection::sharedSettings));
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    void TearDown() override {
        if (view) view->hide();
        view.reset();
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    template <typename T = QWidget>
    T* find(const QString& name) {
        return view->findChild<T*>(name);
    }
    void showTab(SystemSettingsTab tab) {
        view->model().setSystemTab(tab);
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(pumpUntil([&] { return button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    void type(const QString& field, const QString& text) {
        auto* edit = find<QMTextField>(field)->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    ModelLibraryRow* modelRow() { return find<ModelLibraryRow>(QString::fromStdString("modelRow:" + kModel)); }

    static inline quill::testing::TempDir* folder = nullptr;
    static inline quill::testing::FakeHub* hub = nullptr;
    static inline AppContainer* container = nullptr;
    std::unique_ptr<SettingsRootView> view;
};

TEST_F(ModelPagesLive, InstallFromTheHubAndUninstallThroughTheDialog) {
    showTab(SystemSettingsTab::speechModels);
    auto* section = find<SpeechModelsSection>("speechModelsSection");
    ASSERT_TRUE(section);
    click(section->refreshButton());
    ASSERT_TRUE(pumpUntil([&] { return modelRow() && modelRow()->installButton(); }, std::chrono::seconds(30)));
    grab(view.get(), "live-before-install");

    std::vector<int> percents;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        auto* row = modelRow();
        auto* text = row ? row->findChild<QLabel*>("installingText") : nullptr;
        if (!text) return;
        int value = text->text().mid(QString("Installing ").size()).chopped(1).toInt();
        if (percents.empty() || percents.back() != value) percents.push_back(value);
    });
    sampler.start(5);
    click(modelRow()->installButton());
    ASSERT_TRUE(pumpUntil([&] { return modelRow() && modelRow()->uninstallButton(); }, std::chrono::seconds(120)));
    sampler.stop();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    const fs::path installedFolder = brooksound::AsrModels::defaultCacheDirectory(brooksound::AsrModelVersion::v2);
    EXPECT_TRUE(fs::exists(installedFolder));
    grab(view.get(), "live-installed");

    std::vector<std::string> boxes;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->objectName() == "uninstallConfirmation") continue;
            boxes.push_back(box->text().toStdString());
            grab(box, "live-uninstalled-alert");
            box->buttons().front()->click();
        }
    });
    closer.start(20);
    auto* row = modelRow();
    click(row->uninstallButton());
    QPointer<QMessageBox> dialog = row->confirmation();
    ASSERT_TRUE(dialog && pumpUntil([&] { return dialog->isVisible(); }));
    grab(dialog, "live-uninstall-dialog");
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("confirmUninstall"), Qt::LeftButton);
    bool sawRemoving = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (auto* r = modelRow(); r && r->findChild<QWidget*>("removing")) sawRemoving = true;
            return !boxes.empty();
        },
        std::chrono::seconds(60)));
    closer.stop();
    EXPECT_TRUE(sawRemoving || !fs::exists(installedFolder));
    const std::string name = shortDisplayName(*container->store->modelLibrary().findModel(kModel));
    EXPECT_EQ(boxes.front(), name + " uninstalled");
    EXPECT_FALSE(fs::exists(installedFolder));
    ASSERT_TRUE(pumpUntil([&] { return modelRow() && modelRow()->installButton(); }));
    grab(view.get(), "live-after-uninstall");
}

TEST_F(ModelPagesLive, ACleanupServiceKeyGoesToTheKeyringAndNotIntoTheDocument) {
    showTab(SystemSettingsTab::llmModels);
    ASSERT_TRUE(find("remoteLLMModels"));
    // A late store update on a loaded machine can rebuild the form under the typing: type again until the
    // fields have kept the text for a moment.
    const auto holds = [this](const char* field, const QString& text) {
        return find<QMTextField>(field)->lineEdit()->text() == text;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        type("serviceName", "Live Rewriter");
        type("serviceBaseURL", "http://127.0.0.1:9");
        type("serviceKey", "sk-live-cleanup");
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        if (holds("serviceName", "Live Rewriter") && holds("serviceBaseURL", "http://127.0.0.1:9") &&
            holds("serviceKey", "sk-live-cleanup"))
            break;
    }
    ASSERT_TRUE(holds("serviceKey", "sk-live-cleanup"));
    click(find<QAbstractButton>("saveService"));
    ASSERT_TRUE(pumpUntil([] { return container->store->config().remoteLLMModels.size() == 1; }));
    const auto id = container->store->config().remoteLLMModels[0].id;
    KeychainRemoteModelCredentialStore keychain;
    EXPECT_EQ(keychain.loadAPIKey(id.uuidString()), "sk-live-cleanup");
    EXPECT_TRUE(container->store->hasRemoteLLMAPIKey(id));
    grab(view.get(), "live-cleanup-service-saved");

    // The document written by the autosave holds the service without its key.
    ConfigStore fresh(applicationDatabaseURL());
    std::optional<AppConfig> stored;
    ASSERT_TRUE(pumpUntil(
        [&] {
            stored = quill::runBlocking([&]() { return fresh.load(); }).config;
            return stored->remoteLLMModels.size() == 1;
        },
        std::chrono::seconds(10)));
    EXPECT_FALSE(stored->remoteLLMModels[0].apiKey);
    EXPECT_FALSE(stored->remoteLLMModels[0].encode().contains("apiKey"));
    keychain.removeAPIKey(id.uuidString());
}

TEST_F(ModelPagesLive, ARemoteSpeechModelIsTestedWithTheWarmUpRecording) {
    testing::FakeHTTPServer server{[](const testing::ReceivedRequest&) -> testing::CannedResponse {
        return {200, R"({"text":"  the words of the warm-up  "})"};
    }};
    showTab(SystemSettingsTab::speechModels);
    ASSERT_TRUE(find("remoteTranscriptionModels"));
    type("remoteModelName", "Loopback");
    find<QAbstractButton>("advancedDisclosure")->click();
    type("remoteModelBaseURL", QString::fromStdString(server.baseURL()));
    type("remoteModelID", "whisper-1");
    type("remoteModelKey", "sk-live-speech");
    click(find<QAbstractButton>("testRemoteModel"));
    grab(view.get(), "live-remote-testing");
    auto* result = find<QLabel>("resultMessageText");
    ASSERT_TRUE(pumpUntil([&] { return result->isVisible() && !result->text().isEmpty(); }, std::chrono::seconds(60)))
        << find<QLabel>("errorMessageText")->text().toStdString();
    EXPECT_EQ(result->text(), "Success: the words of the warm-up");
    grab(view.get(), "live-remote-success");

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-live-speech");
    auto warmup = applicationResourceURL("warmup", "wav");
    ASSERT_TRUE(warmup);
    std::ifstream in(*warmup, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(request.body.find(bytes), std::string::npos);
    ASSERT_EQ(container->store->config().remoteTranscriptionModels.size(), 1u);
    KeychainRemoteModelCredentialStore().removeAPIKey(container->store->config().remoteTranscriptionModels[0].credentialID);
}

} // namespace
} // namespace quillmere::ui
