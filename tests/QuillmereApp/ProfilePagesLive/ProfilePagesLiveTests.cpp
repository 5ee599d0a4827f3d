// The profile page of the assembled program's settings window (makeAppContainer over temporary folders) on a
// private desktop: the cleanup test reaches a loopback chat-completion service with the key the page's store
// saved into the desktop's keyring, and an application added to a profile in the picker selects that profile
// when a window of that application is active at the press of the general hotkey.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <unistd.h>

#include <nlohmann/json.hpp>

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
#include "QuillmereApp/Pipeline/RemoteLLMKeyStore.hpp"
#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "QuillmereApp/UI/Profile/ProfileSections.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"
#include "Support/TempDir.hpp"
#include "Support/XvfbServer.hpp"

// Last: Xlib defines macros (Status, Bool) that Qt's headers must not see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillmere::ui {
namespace {
namespace fs = std::filesystem;

constexpr const char* kKey = "sk-live-cleanup";

using quill::uitest::pumpUntil;

void awaitOnMain(std::function<asio::awaitable<void>()> operation) {
    bool done = false;
    quill::spawn(quill::mainExecutor(), [&]() -> asio::awaitable<void> {
        co_await operation();
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }, std::chrono::seconds(30)));
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A top-level window of an application, made active as a window manager would.
class ApplicationWindow {
public:
    ApplicationWindow(const char* instance, const char* wmClass) : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, 0, 0);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(wmClass)};
        XSetClassHint(d_, w_, &hint);
        // Toolkits name the owning process; no desktop file launched this one, so the class decides.
        const long pid = ::getpid();
        XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapWindow(d_, w_);
        XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&w_), 1);
        XSync(d_, False);
    }
    ~ApplicationWindow() {
        if (!d_) return;
        XDeleteProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False));
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

private:
    Display* d_;
    Window w_ = 0;
};

class ProfilePagesLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new quill::testing::TempDir("profile-pages-live-");
        // Only the fixture's applications are installed.
        ::setenv("XDG_DATA_HOME", (folder->path() / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (folder->path() / "system").c_str(), 1);
        write(folder->path() / "system" / "applications" / "org.saffron.Notes.desktop",
              "[Desktop Entry]\nType=Application\nName=Saffron Notes\nExec=/bin/false\nStartupWMClass=SaffronNotes\n");
        write(folder->path() / "system" / "applications" / "org.example.Ledger.desktop",
              "[Desktop Entry]\nType=Application\nName=Ledger\nExec=/bin/false\n");
        quill::setApplicationSupportOverride(folder->path() / "data");
        quill::setUserConfigOverride(folder->path() / "config");
        fs::create_directories(folder->path() / "tmp");
        quill::setProcessTemporaryDirectoryOverride(folder->path() / "tmp");
        ::setenv("MODEL_REGISTRY_URL", "http://127.0.0.1:9", 1);
        makeApplicationSupportDirectory();

        server = new testing::FakeHTTPServer([](const testing::ReceivedRequest& r) -> testing::CannedResponse {
            auto body = nlohmann::json::parse(r.body, nullptr, false);
            if (r.target != "/v1/chat/completions" || !body.is_object() || body["messages"][0]["content"] != "Fix it.")
                return {400, R"({"error":"unexpected request"})"};
            std::lock_guard lock(answerMutex);
            nlohmann::json answer{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
            return {status.load(), answer.dump()};
        });
        AppConfig config = AppConfig::defaultConfig();
        RemoteLLMModel service{quill::UUID(), "Loopback", server->baseURL(), "gpt-loop", std::nullopt};
        config.remoteLLMModels = {service};
        Profile& general = config.profiles.front();
        general.pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::remote, service.id.uuidString()};
        general.pipeline.cleanup.systemPrompt = "Fix it.";
        config.activeProfileID = general.id;
        serviceID = service.id;
        generalID = general.id;
        Profile work = Profile::defaultProfile();
        work.id = quill::UUID();
        work.name = "Work";
        workID = work.id;
        config.profiles.push_back(work);
        const auto database = applicationDatabaseURL();
        fs::create_directories(database.parent_path());
        quill::runBlocking([database, config]() -> asio::awaitable<void> { co_await ConfigStore(database).save(config); });

        std::optional<LivePlatform> platform;
        quill::spawn(quill::mainExecutor(), [&]() -> asio::awaitable<void> { platform = co_await connectLivePlatform(std::make_shared<QtClipboardPasteboard>()); });
        ASSERT_TRUE(pumpUntil([&] { return platform.has_value(); }, std::chrono::seconds(30)));
        container = new AppContainer(makeAppContainer(std::move(*platform), std::make_shared<ConsoleAlertSurface>()));
        ASSERT_TRUE(pumpUntil([] { return container->store->hasLoadedInitialData(); }, std::chrono::seconds(30)));
        ASSERT_EQ(container->store->config().profiles.size(), 2u);
    }

    void open(quill::UUID profileID) {
        SettingsWindowEnvironment environment;
        environment.post = [](std::string_view) {};
        auto permissions = container->services.permissionsManager;
        environment.readPermissions = [permissions] { return permissions->currentSnapshot(); };
        view = std::make_unique<SettingsRootView>(container->store, environment);
        view->resize(1240, 900);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->model().setSelection(SettingsSelection::profile(profileID));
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
    const Profile& profile(quill::UUID id) {
        for (const auto& p : container->store->config().profiles)
            if (p.id == id) return p;
        throw std::runtime_error("no such profile");
    }
    // The text of the box the cleanup test shows ("failed: " before a failure), or "" while none.
    std::string shownResult() {
        auto* box = find<PipelineResultBox>("testResultBox");
        if (!box) box = find<PipelineResultBox>("testFailedBox");
        if (!box) return {};
        const auto text = box->findChild<QLabel*>("resultText")->text().toStdString();
        return box->objectName() == "testFailedBox" ? "failed: " + text : text;
    }
    // Runs the page's cleanup test once the button allows it, and waits for the request and the expected box.
    std::string runCleanupTest(const std::string& expected) {
        auto* button = find<QAbstractButton>("testSelectedModel");
        EXPECT_TRUE(button);
        if (!button) return {};
        EXPECT_TRUE(pumpUntil([&] { return button->isEnabled(); }));
        const auto before = server->requestCount();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(pumpUntil([&] { return server->requestCount() > before && shownResult() == expected; },
                              std::chrono::seconds(30)));
        EXPECT_EQ(server->requestCount(), before + 1);
        return shownResult();
    }

    static inline quill::testing::TempDir* folder = nullptr;
    static inline testing::FakeHTTPServer* server = nullptr;
    static inline AppContainer* container = nullptr;
    static inline std::atomic<int> status{200};
    // What the service answers; the server's threads read it.
    static inline std::mutex answerMutex;
    static inline std::string content = "Cleaned,  verbatim. ";
    static void answerWith(int code, std::string text) {
        std::lock_guard lock(answerMutex);
        status = code;
        content = std::move(text);
    }
    static inline quill::UUID serviceID, generalID, workID;
    std::unique_ptr<SettingsRootView> view;
};

TEST_F(ProfilePagesLive, TheCleanupTestUsesTheKeySavedIntoTheKeyringAndShowsTheAnswer) {
    awaitOnMain([] { return container->store->setRemoteLLMAPIKey(kKey, serviceID); });
    // The key went through the store's cache into the Secret Service on the desktop's bus.
    EXPECT_EQ(KeychainRemoteModelCredentialStore().loadAPIKey(RemoteLLMKeyStore::credentialID(serviceID)), kKey);
    open(generalID);
    SettingsCard* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (card = find<SettingsCard>("cleanupCard")) != nullptr; })) << "no profile page";
    ASSERT_TRUE(card);
    if (!card->isExpanded()) card->toggle();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));

    answerWith(200, "Cleaned,  verbatim. ");
    EXPECT_EQ(runCleanupTest("Cleaned,  verbatim. "), "Cleaned,  verbatim. ");
    const auto sent = server->requests().back();
    EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kKey);

    const std::string serverError = "failed: Transcription failed: OpenAI-compatible endpoint returned an error";
    answerWith(500, "unused");
    EXPECT_EQ(runCleanupTest(serverError), serverError);
    const std::string emptyText = "failed: Transcription failed: OpenAI-compatible endpoint returned empty text";
    answerWith(200, "");
    EXPECT_EQ(runCleanupTest(emptyText), emptyText);
}

TEST_F(ProfilePagesLive, AnApplicationAddedInThePickerSelectsItsProfileAtTheHotkey) {
    open(workID);
    SettingsCard* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (card = find<SettingsCard>("profileAutomationCard")) != nullptr; })) << "no profile page";
    ASSERT_TRUE(card);
    if (!card->isExpanded()) card->toggle();
    ProfileApplicationRow* row = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (row = find<ProfileApplicationRow>("app:org.saffron.Notes")) != nullptr; }))
        << "the installed fixture application is not offered";
    QTest::mouseClick(row->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return profile(workID).appBundleIDs.count("org.saffron.Notes") == 1; }));
    EXPECT_TRUE(profile(generalID).appBundleIDs.empty());

    ApplicationWindow notes("saffron", "SaffronNotes");
    ASSERT_TRUE(notes.ok());
    const auto key = quill::input::evdevFromVirtualKeyCode(container->store->config().pushToTalkHotkey.keyCode);
    ASSERT_TRUE(key);
    quill::testing::XTestKeyboard keyboard(std::getenv("DISPLAY"));
    ASSERT_TRUE(keyboard.ok());
    keyboard.press(*key);
    std::optional<quill::UUID> started;
    const bool began = pumpUntil([&] {
        const auto& state = container->store->state();
        if (!state.activeRecordingSessionID) return false;
        auto session = state.inFlightSessions.find(*state.activeRecordingSessionID);
        if (session == state.inFlightSessions.end() || !session->second.profileID) return false;
        started = session->second.profileID;
        return true;
    }, std::chrono::seconds(20));
    keyboard.release(*key);
    ASSERT_TRUE(began) << "no session started at the hotkey press; status: " << container->store->state().statusMessage;
    EXPECT_EQ(*started, workID) << "the session did not take the profile of the active application";
    // The session ends (its model is not installed here) before the next test.
    pumpUntil([] { return !container->store->state().activeRecordingSessionID; }, std::chrono::seconds(30));
}

} // namespace
} // namespace quillmere::ui
