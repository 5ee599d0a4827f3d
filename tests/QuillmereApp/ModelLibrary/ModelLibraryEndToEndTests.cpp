// The library on real parts: the on-device engine, its registry and the unified catalog over a temporary
// database and models folder, with the tiny batch family served by the fake hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>

#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../../Brooksound/Models/FakeHub.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Models/ModelLibraryStore.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "Support/TempDir.hpp"
#include "ModelLibraryFakes.hpp"
#include "ModelLibraryTestSupport.hpp"

using namespace quillmere;
using brooksound::AsrModelVersion;
using Adapter = BrooksoundEngineAdapter;
namespace fs = std::filesystem;

namespace {

const std::string kModel = "Brookworks/parakeet-tdt-0.6b-v2-coreml";

// The three library operations over the engine registry and the unified catalog.
class RegistryOperations final : public ModelLibraryManaging {
public:
    RegistryOperations(std::shared_ptr<BackendRegistry> registry, std::shared_ptr<UnifiedModelCatalogService> catalog)
        : registry_(std::move(registry)), catalog_(std::move(catalog)) {}
    asio::awaitable<ModelCatalogSnapshot> refreshCatalog() override { co_return co_await catalog_->refreshSnapshot(); }
    asio::awaitable<ModelCatalogSnapshot> install(ModelDescriptor model, ProgressHandler progress) override {
        ModelDownloadProgressHandler handler = [progress](const brooksound::DownloadProgress& p) { progress(p.fractionCompleted); };
        co_await registry_->install(std::move(model), handler);
        co_return co_await catalog_->refreshSnapshot();
    }
    asio::awaitable<ModelCatalogSnapshot> uninstall(ModelDescriptor model) override {
        co_await registry_->uninstall(std::move(model));
        co_return co_await catalog_->refreshSnapshot();
    }

private:
    std::shared_ptr<BackendRegistry> registry_;
    std::shared_ptr<UnifiedModelCatalogService> catalog_;
};

class NoCleanupModels final : public LocalCleanupModelCatalog {
public:
    std::vector<ModelDescriptor> descriptors() const override { return {}; }
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override { co_return std::vector<ModelDescriptor>{}; }
};

// Counts the prewarm commands the real coordinator has finished.
class CountingCoordinator final : public SessionCoordinating {
public:
    explicit CountingCoordinator(std::shared_ptr<TranscriptionSessionCoordinator> inner) : inner_(std::move(inner)) {}
    asio::awaitable<void> handleCommand(SessionCommand command) override {
        co_await inner_->handleCommand(std::move(command));
        ++finished;
    }
    asio::awaitable<void> prewarmRealtimePreview(RealtimePreviewStrategy strategy, std::optional<std::string> language) override {
        co_await inner_->prewarmRealtimePreview(strategy, std::move(language));
        ++finished;
    }
    asio::awaitable<void> handleCommandWithEventSink(SessionCommand command, SessionEventSink sink) override {
        co_await inner_->handleCommandWithEventSink(std::move(command), std::move(sink));
    }
    std::atomic<int> finished{0};

private:
    std::shared_ptr<TranscriptionSessionCoordinator> inner_;
};

asio::awaitable<void> loadInto(std::shared_ptr<ModelCatalogStore> store, std::shared_ptr<ModelCatalogStore::Lists> out);

class ModelLibraryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        modellibtest::pinLocale();
        quill::setApplicationSupportOverride(dir / "data");
        fs::create_directories(dir / "tmp");
        quill::setProcessTemporaryDirectoryOverride(dir / "tmp");
        brooksound::ModelRegistry::setBaseURL(std::nullopt);
        const fs::path source = dir / "source";
        asrtest::writeTinyFamily(source, asrtest::helloOptions(AsrModelVersion::v2));
        const std::string repo = brooksound::repoRepositoryId(brooksound::versionRepo(AsrModelVersion::v2));
        hub.addFolder(repo, "main", source);
        clip = dir / "hello.wav";
        writeMonoSamplesToAudioFile(asrtest::ToneClip().tone(0, 8000).tone(1, 8000).samples, clip, 16000);

        auto dependencies = Adapter::Dependencies::live();
        auto load = dependencies.loadManager;
        dependencies.loadManager = [this, load](Adapter::ModelLoadTarget target, ModelDownloadProgressHandler progress) {
            ++loads;
            return load(target, std::move(progress));
        };
        auto wav = clip;
        dependencies.warmupAudioURL = [wav]() -> std::optional<fs::path> { return wav; };
        auto adapter = std::make_shared<Adapter>(catalogStore, dependencies);
        auto registry = std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{adapter});
        auto catalog = std::make_shared<UnifiedModelCatalogService>(registry, catalogStore, std::make_shared<NoCleanupModels>());

        TranscriptionSessionCoordinatorDependencies d(
            [](FileTranscriptionRequest) -> asio::awaitable<TranscriptionResult> { throw std::runtime_error("not used"); },
            [](SampleTranscriptionRequest) -> asio::awaitable<TranscriptionResult> { throw std::runtime_error("not used"); });
        d.prewarmModel = [registry](std::string id) { return registry->prewarm(std::move(id)); };
        coordinator = std::make_shared<CountingCoordinator>(std::make_shared<TranscriptionSessionCoordinator>(d));
        store = std::make_shared<ModelLibraryStore>(std::make_shared<RegistryOperations>(registry, catalog), coordinator, clock);
        store->setHost(host);
    }
    void TearDown() override {
        main->runUntilIdle();
        quill::setProcessTemporaryDirectoryOverride(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }

    quill::testing::TempDir dir{"model-library-e2e-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv noRegistry{"REGISTRY_URL", nullptr};
    quill::testing::ScopedEnv registryURL{"MODEL_REGISTRY_URL", hub.baseURL()};
    quill::ScopedManualMainLoop main;
    fs::path clip;
    std::atomic<int> loads{0};
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<ModelCatalogStore> catalogStore = std::make_shared<ModelCatalogStore>(dir / "db.sqlite");
    std::shared_ptr<modellibtest::RecordingHost> host = std::make_shared<modellibtest::RecordingHost>();
    std::shared_ptr<CountingCoordinator> coordinator;
    std::shared_ptr<ModelLibraryStore> store;

    // The document as a fresh catalog store reads it.
    ModelCatalogStore::Lists storedCatalog() {
        auto fresh = std::make_shared<ModelCatalogStore>(dir / "db.sqlite");
        auto out = std::make_shared<ModelCatalogStore::Lists>();
        // On the main loop, so its end wakes runUntil.
        auto task = quill::spawn(quill::mainExecutor(), [fresh, out] { return loadInto(fresh, out); });
        EXPECT_TRUE(main->runUntil([&] { return task.isDone(); }, std::chrono::seconds(30)));
        return *out;
    }
};

asio::awaitable<void> loadInto(std::shared_ptr<ModelCatalogStore> store, std::shared_ptr<ModelCatalogStore::Lists> out) {
    *out = co_await store->loadCatalog();
}

bool listed(const std::vector<ModelDescriptor>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const ModelDescriptor& m) { return m.id == id; });
}

TEST_F(ModelLibraryEndToEnd, InstallPrewarmAndUninstall) {
    auto refresh = quill::spawn(quill::mainExecutor(), [this] { return store->refreshCatalog(); });
    ASSERT_TRUE(main->runUntil([&] { return refresh.isDone(); }, std::chrono::seconds(60)));
    auto model = store->findModel(kModel);
    ASSERT_TRUE(model);
    EXPECT_FALSE(store->isModelIDInstalled(kModel));

    std::vector<double> shown;
    store->addObserver([&](ModelLibraryStore::Property p) {
        if (p != ModelLibraryStore::Property::installProgressByID) return;
        auto it = store->installProgressByID().find(kModel);
        if (it != store->installProgressByID().end()) shown.push_back(it->second);
    });
    auto install = store->install(*model);
    ASSERT_TRUE(install);
    ASSERT_TRUE(main->runUntil([&] { return install->isDone(); }, std::chrono::seconds(120)));
    ASSERT_GE(shown.size(), 2u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_DOUBLE_EQ(shown.back(), 0.9);
    EXPECT_TRUE(store->isModelIDInstalled(kModel));
    EXPECT_EQ(host->status(), "Model installed");
    EXPECT_FALSE(host->isBusy);
    auto stored = storedCatalog();
    EXPECT_TRUE(listed(stored.installed, kModel));

    ASSERT_TRUE(store->prewarmForRecording(kModel));
    ASSERT_TRUE(main->runUntil([&] { return coordinator->finished.load() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(store->prewarmForRecording(kModel));
    ASSERT_TRUE(main->runUntil([&] { return coordinator->finished.load() == 2; }, std::chrono::seconds(60)));
    // Loaded once, by the first prewarm or already by the install; the second finds it loaded.
    EXPECT_EQ(loads.load(), 1);

    const fs::path folder = brooksound::AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    ASSERT_TRUE(fs::exists(folder));
    auto uninstall = store->uninstall(*model);
    ASSERT_TRUE(uninstall);
    ASSERT_TRUE(main->runUntil([&] { return uninstall->isDone(); }, std::chrono::seconds(60)));
    EXPECT_EQ(host->status(), "Model uninstalled");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(store->isModelIDInstalled(kModel));
    EXPECT_FALSE(listed(storedCatalog().installed, kModel));
}

} // namespace
