#include <gtest/gtest.h>

#include <mutex>

#include "EngineTestSupport.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Transcription/BackendRegistry.hpp"

using namespace quillmere;
using enginetest::run;

namespace {

ModelDescriptor model(std::string id, std::string name, std::string engine = "fake") {
    ModelDescriptor d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.engineID = std::move(engine);
    return d;
}

// An engine whose calls can be held open, fail on cue and are recorded.
class FakeEngine final : public TranscriptionEngine {
public:
    explicit FakeEngine(std::string id) : id_(std::move(id)) {}

    const std::string& id() const override { return id_; }
    asio::awaitable<std::vector<ModelDescriptor>> availableModels() override {
        if (holdAvailable) {
            try {
                co_await holdAvailable->wait();
            } catch (const quill::CancellationError&) {
                availableCancelled = true;
                throw;
            }
        }
        if (availableError) throw AppError::transcriptionFailed(*availableError);
        co_return available;
    }
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override { co_return installed; }
    asio::awaitable<void> install(ModelDescriptor m, ModelDownloadProgressHandler) override {
        note("install " + m.id);
        co_return;
    }
    asio::awaitable<void> uninstall(ModelDescriptor m) override {
        note("uninstall " + m.id);
        if (uninstallError) throw AppError::transcriptionFailed("cannot remove");
        co_return;
    }
    asio::awaitable<bool> isModelLoaded(std::string) override {
        ++loadedQueries;
        co_return loaded;
    }
    asio::awaitable<void> loadAndWarmUp(std::string modelID) override {
        note("load " + modelID);
        ++loads;
        if (holdLoad) {
            try {
                co_await holdLoad->wait();
            } catch (const quill::CancellationError&) {
                loadCancelled = true;
                throw;
            }
        }
        if (loadError) throw AppError::transcriptionFailed("load failed");
    }
    asio::awaitable<void> setIdleReleaseInterval(int minutes) override {
        note("idle " + std::to_string(minutes));
        co_return;
    }
    asio::awaitable<Transcript> transcribeFile(FileTranscriptionRequest request) override {
        note("file " + request.audioURL.string());
        co_return Transcript{"from " + id_, "en", {}};
    }
    asio::awaitable<Transcript> transcribeSamples(SampleTranscriptionRequest request) override {
        note("samples " + std::to_string(request.samples.size()));
        co_return Transcript{"from " + id_, "en", {}};
    }

    void note(std::string line) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(line));
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::string id_;
    std::vector<ModelDescriptor> available, installed;
    std::optional<std::string> availableError;
    std::shared_ptr<quill::OneShot> holdAvailable, holdLoad;
    std::atomic<bool> availableCancelled{false}, loadCancelled{false}, loadError{false}, uninstallError{false}, loaded{false};
    std::atomic<int> loads{0}, loadedQueries{0};
    std::mutex mutex;
    std::vector<std::string> calls;
};

} // namespace

TEST(BackendRegistry, FirstEngineToClaimWinsAndTheRestAreCancelled) {
    auto slow = std::make_shared<FakeEngine>("slow");
    slow->holdAvailable = quill::OneShot::make();
    auto quick = std::make_shared<FakeEngine>("quick");
    quick->installed = {model("m", "M", "quick")};
    BackendRegistry registry({slow, quick});
    EXPECT_EQ(run(registry.backendID("m")), "quick");
    EXPECT_TRUE(slow->availableCancelled);
    EXPECT_EQ(run(registry.cachedBackendID("m")), std::optional<std::string>("quick"));
}

TEST(BackendRegistry, AnEngineErrorEndsTheSearchAndAnUnclaimedModelIsUnsupported) {
    auto failing = std::make_shared<FakeEngine>("failing");
    failing->availableError = "listing failed";
    BackendRegistry broken({failing});
    try {
        run(broken.backendID("m"));
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "listing failed");
    }
    BackendRegistry empty({});
    try {
        run(empty.backendID("m"));
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Unsupported model: m");
    }
    auto catalog = run(empty.catalog());
    EXPECT_TRUE(catalog.available.empty());
    EXPECT_TRUE(catalog.installed.empty());
}

TEST(BackendRegistry, CatalogSortsByNameIgnoringCaseAndDropsUnlistedModels) {
    auto engine = std::make_shared<FakeEngine>("e");
    engine->available = {model("b", "Beta", "e"), model("a", "alpha", "e"), model("z2", "Same", "e"), model("z1", "Same", "e")};
    engine->installed = {model("gone", "Gone", "e")};
    BackendRegistry registry({engine});
    run(registry.backendID("gone"));
    engine->installed.clear();
    auto catalog = run(registry.catalog());
    std::vector<std::string> ids;
    for (const auto& d : catalog.available) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "z1", "z2"}));
    EXPECT_EQ(run(registry.cachedBackendID("gone")), std::nullopt);
    EXPECT_EQ(run(registry.cachedBackendID("a")), std::optional<std::string>("e"));
}

TEST(BackendRegistry, TwoPrewarmsShareOneLoadAndBothSeeItsError) {
    auto engine = std::make_shared<FakeEngine>("e");
    engine->available = {model("m", "M", "e")};
    engine->holdLoad = quill::OneShot::make();
    engine->loadError = true;
    BackendRegistry registry({engine});
    auto first = enginetest::start(registry.prewarm("m"));
    ASSERT_TRUE(enginetest::eventually([&] { return engine->loads == 1; }));
    auto second = enginetest::start(registry.prewarm("m"));
    // The joiner asks whether the model is loaded and, in the same turn of the registry's strand, finds
    // the running prewarm: once it has asked, the creator cannot remove the entry before it is found.
    ASSERT_TRUE(enginetest::eventually([&] { return engine->loadedQueries == 2; }));
    engine->holdLoad->wake();
    EXPECT_THROW(first.get(), AppError);
    EXPECT_THROW(second.get(), AppError);
    EXPECT_EQ(engine->loads, 1);
}

TEST(BackendRegistry, PrewarmOfALoadedModelStartsNothing) {
    auto engine = std::make_shared<FakeEngine>("e");
    engine->available = {model("m", "M", "e")};
    engine->loaded = true;
    BackendRegistry registry({engine});
    run(registry.prewarm("m"));
    EXPECT_EQ(engine->loads, 0);
}

TEST(BackendRegistry, TranscriptionWaitsForARunningPrewarmAndRunsWhenItFailed) {
    auto engine = std::make_shared<FakeEngine>("e");
    engine->available = {model("m", "M", "e")};
    engine->holdLoad = quill::OneShot::make();
    engine->loadError = true;
    BackendRegistry registry({engine});
    auto prewarm = enginetest::start(registry.prewarm("m"));
    ASSERT_TRUE(enginetest::eventually([&] { return engine->loads == 1; }));
    FileTranscriptionRequest request{"/clip.wav", ResolvedTranscriptionTarget::local("m"), std::nullopt, {}};
    auto transcription = enginetest::start(registry.transcribeFile(request));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine->log(), std::vector<std::string>{"load m"});
    engine->holdLoad->wake();
    auto [backend, transcript] = transcription.get();
    EXPECT_EQ(backend, "e");
    EXPECT_EQ(transcript.text, "from e");
    EXPECT_EQ(engine->log(), (std::vector<std::string>{"load m", "file /clip.wav"}));
    EXPECT_THROW(prewarm.get(), AppError);
}

TEST(BackendRegistry, UninstallCancelsThePrewarmOnlyAfterTheEngineRemovedTheModel) {
    auto engine = std::make_shared<FakeEngine>("e");
    engine->available = {model("m", "M", "e")};
    engine->holdLoad = quill::OneShot::make();
    BackendRegistry registry({engine});
    auto prewarm = enginetest::start(registry.prewarm("m"));
    ASSERT_TRUE(enginetest::eventually([&] { return engine->loads == 1; }));
    engine->uninstallError = true;
    EXPECT_THROW(run(registry.uninstall(model("m", "M", "e"))), AppError);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(engine->loadCancelled);
    engine->uninstallError = false;
    run(registry.uninstall(model("m", "M", "e")));
    EXPECT_THROW(prewarm.get(), quill::CancellationError);
    EXPECT_TRUE(engine->loadCancelled);
}

TEST(BackendRegistry, InstallFindsTheClaimingEngineWhenThePreferredOneIsUnknown) {
    auto engine = std::make_shared<FakeEngine>("e");
    engine->available = {model("m", "M", "e")};
    BackendRegistry registry({engine});
    run(registry.install(model("m", "M", "nobody")));
    EXPECT_EQ(engine->log(), std::vector<std::string>{"install m"});
}

TEST(BackendRegistry, IdleIntervalIsLimitedForEveryEngine) {
    auto a = std::make_shared<FakeEngine>("a");
    auto b = std::make_shared<FakeEngine>("b");
    BackendRegistry registry({a, b});
    run(registry.setIdleReleaseInterval(-5));
    run(registry.setIdleReleaseInterval(90));
    for (auto& engine : {a, b}) EXPECT_EQ(engine->log(), (std::vector<std::string>{"idle 0", "idle 60"}));
}
