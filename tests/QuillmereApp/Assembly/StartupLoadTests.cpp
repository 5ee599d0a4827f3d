// The store's start-up: the load in its order over the real configuration and history stores, the
// delivery-status handler, and the keys an older document held inline.
#include <gtest/gtest.h>

#include "../Store/StoreTestSupport.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "QuillmereApp/Models/UnifiedModelCatalogService.hpp"
#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "Support/SecretServiceTest.hpp"
#include "AssemblyTestSupport.hpp"

using namespace quillmere;
using quillmere::testing::StoreHarness;

namespace {

class LoggedIdleTarget final : public IdleModelReleaseConfiguring {
public:
    LoggedIdleTarget(std::string name, std::shared_ptr<assemblytest::OrderLog> log) : name_(std::move(name)), log_(std::move(log)) {}
    asio::awaitable<void> setIdleReleaseInterval(int minutes) override {
        log_->note(name_ + " " + std::to_string(minutes));
        co_return;
    }

private:
    std::string name_;
    std::shared_ptr<assemblytest::OrderLog> log_;
};

class NoLoginItem final : public LaunchAtLoginControlling {
public:
    bool isEnabled() const override { return false; }
    void setEnabled(bool) override {}
};

class EmptyCatalog final : public ModelCatalogManaging {
public:
    asio::awaitable<ModelCatalogSnapshot> loadCachedSnapshot() override { co_return ModelCatalogSnapshot{}; }
    asio::awaitable<ModelCatalogSnapshot> refreshSnapshot() override { co_return ModelCatalogSnapshot{}; }
};

// The library's operations: the refresh is logged when it has finished.
class LoggedLibrary final : public ModelLibraryManaging {
public:
    explicit LoggedLibrary(std::shared_ptr<assemblytest::OrderLog> log) : log_(std::move(log)) {}
    asio::awaitable<ModelCatalogSnapshot> refreshCatalog() override {
        ModelDescriptor installed;
        installed.id = kDefaultLocalModelID;
        installed.name = "Default";
        installed.engineID = "brook";
        log_->note("refresh done");
        co_return ModelCatalogSnapshot{{installed}, {installed}};
    }
    asio::awaitable<ModelCatalogSnapshot> install(ModelDescriptor, ProgressHandler) override { co_return ModelCatalogSnapshot{}; }
    asio::awaitable<ModelCatalogSnapshot> uninstall(ModelDescriptor) override { co_return ModelCatalogSnapshot{}; }

private:
    std::shared_ptr<assemblytest::OrderLog> log_;
};

// Keeps the handler the store installs, as the delivery service does.
class CapturedStatusReporter final : public DeliveryStatusReporting {
public:
    asio::awaitable<void> setDeliveryStatusHandler(DeliveryStatusHandler h) override {
        handler = std::move(h);
        co_return;
    }
    DeliveryStatusHandler handler;
};

struct StartupHarness {
    explicit StartupHarness(std::function<void(AppServices&)> more = nullptr)
        : h(nullptr, [this, more](AppServices& s) {
              s.launchAtLoginService = std::make_shared<NoLoginItem>();
              s.modelCatalog = std::make_shared<EmptyCatalog>();
              s.deliveryStatusReporter = reporter;
              s.idleModelReleaseTargets = {std::make_shared<LoggedIdleTarget>("registry", log),
                                           std::make_shared<LoggedIdleTarget>("cleanup", log)};
              auto order = log;
              s.modelLibraryOperations = std::make_shared<LoggedLibrary>(order);
              s.setRealtimePreviewIdleReleaseInterval = [order](int minutes) -> asio::awaitable<void> {
                  order->note("preview " + std::to_string(minutes));
                  co_return;
              };
              if (more) more(s);
          }) {}
    void start() {
        h.store->startUp();
        ASSERT_TRUE(h.main->runUntil([&] { return h.store->hasLoadedInitialData(); }, std::chrono::seconds(20)));
        h.settle();
    }
    std::filesystem::path database() const { return h.dir / "QuillDb.sqlite"; }

    std::shared_ptr<assemblytest::OrderLog> log = std::make_shared<assemblytest::OrderLog>();
    std::shared_ptr<CapturedStatusReporter> reporter = std::make_shared<CapturedStatusReporter>();
    StoreHarness h;
};

TEST(StartupLoadTest, AnUnreadableDocumentIsShownNamedByItsBackupAndHoldsAutosaveBack) {
    StartupHarness s;
    SQLiteDocumentTable(s.database()).saveRawJSON("{ not json", "app_config");
    s.start();
    ASSERT_TRUE(s.h.store->state().lastError);
    EXPECT_NE(s.h.store->state().lastError->find("app_config.corrupt-"), std::string::npos) << *s.h.store->state().lastError;
    EXPECT_TRUE(s.h.store->isConfigAutoSaveSuspended());
    // An automatic change is held back: the stored text stays the unreadable one.
    s.h.store->scheduleConfigSave(true);
    s.h.advance(1.0);
    EXPECT_EQ(SQLiteDocumentTable(s.h.dir / "QuillDb.sqlite").loadRawJSON("app_config"), "{ not json");
}

TEST(StartupLoadTest, WithoutALoadIssueTheErrorAndAutosaveStayUntouched) {
    StartupHarness s;
    s.h.store->mutateState([](AppRuntimeState& state) { state.lastError = "earlier"; });
    s.start();
    EXPECT_EQ(s.h.store->state().lastError, "earlier");
    EXPECT_FALSE(s.h.store->isConfigAutoSaveSuspended());
}

TEST(StartupLoadTest, AZeroIdleIntervalReachesBothTargetsThenThePreview) {
    StartupHarness s;
    AppConfig config = AppConfig::defaultConfig();
    config.modelIdleReleaseIntervalMinutes = 0;
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await ConfigStore(s.database()).save(config); });
    s.start();
    EXPECT_EQ(s.log->all(), (std::vector<std::string>{"registry 0", "cleanup 0", "preview 0", "refresh done"}));
}

TEST(StartupLoadTest, LoadedIsSetLastAfterHistoryHotkeysCatalogRefreshAndPrewarm) {
    StartupHarness s;
    quillmere::testing::LogCapture prewarm("prewarm");
    AppConfig config = quillmere::testing::twoProfileConfig();
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await ConfigStore(s.database()).save(config); });
    std::vector<std::string> seenWhenLoaded;
    s.h.store->addObserver([&](AppStoreProperty property) {
        if (property != AppStoreProperty::hasLoadedInitialData || !s.h.store->hasLoadedInitialData()) return;
        seenWhenLoaded = s.log->all();
        seenWhenLoaded.push_back("history reads " + std::to_string(s.h.history->pageReads));
        seenWhenLoaded.push_back(s.h.hotkeys->ids().empty() ? "no hotkeys" : "hotkeys registered");
        seenWhenLoaded.push_back("profiles " + std::to_string(s.h.store->config().profiles.size()));
        seenWhenLoaded.push_back("library models " + std::to_string(s.h.store->modelLibrary().installedModels().size()));
        for (const auto& line : prewarm.lines) seenWhenLoaded.push_back(line.substr(0, line.find(" profile=")));
    });
    s.start();
    EXPECT_EQ(seenWhenLoaded, (std::vector<std::string>{"registry 30", "cleanup 30", "preview 30", "refresh done",
                                                        "history reads 1", "hotkeys registered", "profiles 2",
                                                        "library models 1", "prewarm queued trigger=appLaunch"}));
}

TEST(StartupLoadTest, DeliveryStatusesReachTheStoreAsSessionEventsAndAreDroppedOnceItIsGone) {
    StartupHarness s;
    s.start();
    ASSERT_TRUE(s.reporter->handler);
    const quill::UUID notInFlight;
    auto handler = s.reporter->handler;
    assemblytest::drive(s.h.main.loop(), handler(notInFlight, "Sent to original input"));
    s.h.settle();
    EXPECT_EQ(s.h.store->state().statusMessage, "Sent to original input");

    s.h.store.reset();
    EXPECT_NO_THROW(assemblytest::drive(s.h.main.loop(), handler(notInFlight, "Copied to clipboard")));
}

TEST(QuitPathTest, AProfileRenamedJustBeforeQuittingIsInTheStoredDocument) {
    StoreHarness h;
    h.store->applyBootstrapSnapshot(quillmere::testing::twoProfileConfig(), std::nullopt);
    h.store->mutateConfig([](AppConfig& config) { config.profiles[0].name = "Renamed"; });
    ASSERT_TRUE(h.store->scheduleConfigSave());
    h.advance(0.1);
    auto quit = quill::spawn(quill::mainExecutor(), [store = h.store]() -> asio::awaitable<void> {
        co_await prepareForQuit(store, nullptr);
    });
    ASSERT_TRUE(h.main->runUntil([&] { return quit.isDone(); }));
    auto loaded = quill::runBlocking([database = h.dir / "QuillDb.sqlite"]() -> asio::awaitable<AppConfigLoadResult> {
        co_return co_await ConfigStore(database).load();
    });
    ASSERT_EQ(loaded.config.profiles.size(), 2u);
    EXPECT_EQ(loaded.config.profiles[0].name, "Renamed");
}

class StartupKeysTest : public quill::testing::SecretServiceTest {};

TEST_F(StartupKeysTest, AnInlineCleanupKeyMovesToTheSecretServiceAndReachesTheSessionPipeline) {
    const std::string service = "com.larkwell.quillmere.test-startup-" + quill::UUID().uuidString();
    auto keychain = std::make_shared<KeychainRemoteModelCredentialStore>(service);
    StartupHarness s([keychain](AppServices& services) { services.remoteCredentials = keychain; });
    const std::string id = "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A";
    SQLiteDocumentTable(s.database())
        .saveRawJSON(R"({"schemaVersion": 17, "cleanupCloudModels": [{"id": ")" + id +
                         R"(", "name": "Cleanup", "baseURL": "https://llm.example.test", "modelID": "small-chat",
                         "apiKey": "sk-inline-startup"}]})",
                     "app_config");
    s.start();

    auto stored = quill::runBlocking([keychain, id]() -> asio::awaitable<std::optional<std::string>> {
        co_return co_await keychain->apiKey(id);
    });
    EXPECT_EQ(stored, "sk-inline-startup");
    auto document = SQLiteDocumentTable(s.database()).loadRawJSON("app_config");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->find("apiKey"), std::string::npos);
    EXPECT_EQ(document->find("sk-inline-startup"), std::string::npos);

    auto pipeline = s.h.store->makeSessionPipelineProfile(s.h.store->activeProfile());
    ASSERT_EQ(pipeline.cleanup.remoteLLMModels.size(), 1u);
    EXPECT_EQ(pipeline.cleanup.remoteLLMModels[0].apiKey, "sk-inline-startup");

    quill::runBlocking([keychain, id]() -> asio::awaitable<void> { co_await keychain->deleteAPIKey(id); });
}

} // namespace
