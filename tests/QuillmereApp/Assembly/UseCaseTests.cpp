// Start-up loading and the model-library use cases: which service each model goes to, and what a
// failure leaves undone.
#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/App/AppUseCases.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "Support/TempDir.hpp"
#include "AssemblyTestSupport.hpp"

using namespace quillmere;

namespace {

template <typename T>
T run(asio::awaitable<T> operation) {
    auto held = std::make_shared<asio::awaitable<T>>(std::move(operation));
    return quill::runBlocking([held]() -> asio::awaitable<T> { co_return co_await std::move(*held); });
}

ModelDescriptor model(std::string id, ModelUseCase useCase = ModelUseCase::general, std::string engine = "fake") {
    ModelDescriptor d;
    d.id = std::move(id);
    d.name = d.id;
    d.engineID = std::move(engine);
    d.useCase = useCase;
    return d;
}

class LoggingEngine final : public TranscriptionEngine {
public:
    explicit LoggingEngine(std::shared_ptr<assemblytest::OrderLog> log) : log_(std::move(log)) {}
    const std::string& id() const override { return id_; }
    asio::awaitable<std::vector<ModelDescriptor>> availableModels() override { co_return std::vector{model("speech")}; }
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override { co_return std::vector<ModelDescriptor>{}; }
    asio::awaitable<void> install(ModelDescriptor m, ModelDownloadProgressHandler progress) override {
        log_->note("engine install " + m.id);
        if (progress) {
            brooksound::DownloadProgress p;
            p.fractionCompleted = 0.5;
            progress(p);
        }
        co_return;
    }
    asio::awaitable<void> uninstall(ModelDescriptor m) override {
        log_->note("engine uninstall " + m.id);
        co_return;
    }
    asio::awaitable<bool> isModelLoaded(std::string) override { co_return false; }
    asio::awaitable<void> loadAndWarmUp(std::string) override { co_return; }
    asio::awaitable<void> setIdleReleaseInterval(int) override { co_return; }
    asio::awaitable<Transcript> transcribeFile(FileTranscriptionRequest) override { throw std::logic_error("unused"); }
    asio::awaitable<Transcript> transcribeSamples(SampleTranscriptionRequest) override { throw std::logic_error("unused"); }

private:
    std::string id_ = "fake";
    std::shared_ptr<assemblytest::OrderLog> log_;
};

class LoggingCleanupModels final : public LocalCleanupModelInstalling {
public:
    explicit LoggingCleanupModels(std::shared_ptr<assemblytest::OrderLog> log) : log_(std::move(log)) {}
    asio::awaitable<void> install(ModelDescriptor m, ModelLibraryManaging::ProgressHandler progress) override {
        log_->note("cleanup install " + m.id);
        if (progress) progress(0.25);
        co_return;
    }
    asio::awaitable<void> uninstall(ModelDescriptor m) override {
        log_->note("cleanup uninstall " + m.id);
        co_return;
    }

private:
    std::shared_ptr<assemblytest::OrderLog> log_;
};

class CountingCatalog final : public ModelCatalogManaging {
public:
    explicit CountingCatalog(std::shared_ptr<assemblytest::OrderLog> log) : log_(std::move(log)) {}
    asio::awaitable<ModelCatalogSnapshot> loadCachedSnapshot() override { co_return ModelCatalogSnapshot{}; }
    asio::awaitable<ModelCatalogSnapshot> refreshSnapshot() override {
        log_->note("refresh");
        co_return ModelCatalogSnapshot{{model("speech")}, {}};
    }

private:
    std::shared_ptr<assemblytest::OrderLog> log_;
};

class FixedLoginItem final : public LaunchAtLoginControlling {
public:
    explicit FixedLoginItem(bool enabled) : enabled_(enabled) {}
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

private:
    bool enabled_;
};

class ModelLibraryUseCaseTest : public ::testing::Test {
protected:
    std::shared_ptr<assemblytest::OrderLog> log = std::make_shared<assemblytest::OrderLog>();
    std::shared_ptr<BackendRegistry> registry =
        std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{std::make_shared<LoggingEngine>(log)});
    RefreshCatalogUseCase refresh{std::make_shared<CountingCatalog>(log)};
    std::shared_ptr<LoggingCleanupModels> cleanup = std::make_shared<LoggingCleanupModels>(log);
    ModelLibraryUseCases library{refresh, InstallModelUseCase{registry, cleanup, refresh},
                                 UninstallModelUseCase{registry, cleanup, refresh}};
};

TEST_F(ModelLibraryUseCaseTest, EachModelGoesToItsOwnServiceAndTheCatalogIsRefreshedAfterwards) {
    struct Row {
        const char* what;
        ModelDescriptor model;
        bool install;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"cleanup install", model("tidy", ModelUseCase::cleanupPostProcessing), true, {"cleanup install tidy", "refresh"}},
        {"cleanup removal", model("tidy", ModelUseCase::cleanupPostProcessing), false, {"cleanup uninstall tidy", "refresh"}},
        {"speech install", model("speech"), true, {"engine install speech", "refresh"}},
        {"speech removal", model("speech"), false, {"engine uninstall speech", "refresh"}},
    };
    for (const auto& row : rows) {
        log->lines.clear();
        std::vector<double> progress;
        auto snapshot = row.install ? run(library.install(row.model, [&](double f) { progress.push_back(f); }))
                                    : run(library.uninstall(row.model));
        EXPECT_EQ(log->all(), row.calls) << row.what;
        EXPECT_EQ(snapshot.availableModels.size(), 1u) << row.what;
        if (row.install) EXPECT_EQ(progress.size(), 1u) << row.what << ": progress is passed on";
    }
}

TEST_F(ModelLibraryUseCaseTest, AnUnsupportedSpeechModelFailsWithItsIdAndTheCatalogIsNotRefreshed) {
    try {
        run(library.install(model("nobody/serves-this", ModelUseCase::general, "none"), nullptr));
        FAIL() << "the install succeeded";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Unsupported model: nobody/serves-this");
    }
    EXPECT_TRUE(log->all().empty());
}

TEST(ModelLibraryWithoutCleanupRuntime, ACleanupModelFailsClearlyAndNothingElseIsTouched) {
    auto log = std::make_shared<assemblytest::OrderLog>();
    auto registry =
        std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{std::make_shared<LoggingEngine>(log)});
    RefreshCatalogUseCase refresh{std::make_shared<CountingCatalog>(log)};
    InstallModelUseCase install{registry, nullptr, refresh};
    EXPECT_THROW(run(install.execute(model("tidy", ModelUseCase::cleanupPostProcessing), nullptr)), std::runtime_error);
    EXPECT_TRUE(log->all().empty());
}

class BootstrapTest : public ::testing::Test {
protected:
    quill::testing::TempDir dir;
    std::filesystem::path database = dir / "QuillDb.sqlite";
    std::shared_ptr<ConfigStore> configStore = std::make_shared<ConfigStore>(database);
    std::shared_ptr<assemblytest::OrderLog> log = std::make_shared<assemblytest::OrderLog>();
    std::shared_ptr<UnifiedModelCatalogService> catalog = std::make_shared<UnifiedModelCatalogService>(
        std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{std::make_shared<LoggingEngine>(log)}),
        std::make_shared<ModelCatalogStore>(database), nullptr);
};

TEST_F(BootstrapTest, NoStoredCatalogGivesTwoEmptyListsAndTheSystemDecidesLaunchAtLogin) {
    AppConfig stored = AppConfig::defaultConfig();
    stored.launchAtLoginEnabled = false;
    run(configStore->save(stored));
    BootstrapAppUseCase bootstrap{configStore, std::make_shared<FixedLoginItem>(true), catalog};
    auto snapshot = run(bootstrap.execute());
    EXPECT_TRUE(snapshot.modelCatalog.availableModels.empty());
    EXPECT_TRUE(snapshot.modelCatalog.installedModels.empty());
    EXPECT_FALSE(snapshot.configLoadIssue);
    EXPECT_TRUE(snapshot.config.launchAtLoginEnabled);
    // Nothing is written back: the stored document still says false.
    EXPECT_FALSE(run(configStore->load()).config.launchAtLoginEnabled);
    EXPECT_TRUE(log->all().empty()) << "start-up reads the cached catalog only";
}

} // namespace
