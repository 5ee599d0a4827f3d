#include <gtest/gtest.h>

#include <fstream>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/VAD/VadManager.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Net/Http.hpp"
#include "Support/TempDir.hpp"
#include "VadTestModels.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

const std::string kRepo = "Brookworks/silero-vad-coreml";
const std::string kModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

class VadLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        vadtest::publishModel(hub, kRepo, vadtest::writeSileroModel(source / "m.mlmodelc"), kModel);
    }
    void TearDown() override {
        ModelHub::setModelLoadFunction({});
        ModelRegistry::setBaseURL(std::nullopt);
        ModelHub::setOfflineMode(false);
    }

    std::shared_ptr<VadManager> load() {
        return quill::spawn([&]() -> asio::awaitable<std::shared_ptr<VadManager>> {
                   ProgressHandler none;
                   co_return co_await VadManager::initFromDirectory(base.path(), VadConfig{}, none, session);
               }).get();
    }
    fs::path cache() const { return base / "Models" / "silero-vad"; }

    // The runtime's loader, failing the first call with `error`.
    void failFirstLoad(std::exception_ptr error) {
        auto pending = std::make_shared<std::exception_ptr>(error);
        ModelHub::setModelLoadFunction([pending](const fs::path& folder, const quill::ml::MLModelConfiguration& c) {
            if (*pending) {
                auto e = *pending;
                *pending = nullptr;
                std::rethrow_exception(e);
            }
            return quill::ml::MLModel::load(folder, c);
        });
    }

    quill::testing::FakeHub hub;
    quill::testing::TempDir source;
    quill::testing::TempDir base;
    HubSession session;
};

} // namespace

TEST_F(VadLoadTest, DownloadsIntoTheCacheAndRunsTheModel) {
    quill::testing::LogCapture logs;
    auto m = load();
    EXPECT_TRUE(fs::exists(cache() / kModel / "model.mil"));
    EXPECT_TRUE(quill::spawn([&]() -> asio::awaitable<bool> { co_return co_await m->isAvailable(); }).get());
    auto tone = vadtest::syntheticClip(4096, {{0, 4096}});
    auto r = quill::spawn([&]() -> asio::awaitable<VadResult> {
                 co_return co_await m->processAudioChunk(tone);
             }).get();
    EXPECT_TRUE(r.isVoiceActive);
    EXPECT_TRUE(logs.contains("VAD model loaded successfully"));
    EXPECT_TRUE(logs.contains("VAD system initialized in "));
    EXPECT_EQ(m->config().computeUnits, quill::ml::MLComputeUnits::cpuAndNeuralEngine);

    // A second manager finds the cache and downloads nothing.
    hub.server.clearRequests();
    load();
    EXPECT_EQ(hub.server.requestCount(), 0u);
}

TEST_F(VadLoadTest, DamagedCacheIsDeletedOnceAndFetchedAgain) {
    load();
    std::ofstream(cache() / kModel / "model.mil") << "not a program";
    std::ofstream(cache() / "stray.bin") << "x";
    hub.server.clearRequests();
    quill::testing::LogCapture logs;
    auto m = load();
    EXPECT_EQ(logs.count("Successfully deleted corrupted cache at " + cache().string()), 1u);
    EXPECT_FALSE(fs::exists(cache() / "stray.bin"));
    EXPECT_EQ(hub.requestsFor("model.mil").size(), 1u);
    EXPECT_TRUE(quill::spawn([&]() -> asio::awaitable<bool> { co_return co_await m->isAvailable(); }).get());
}

TEST_F(VadLoadTest, ASecondFailureIsThrownWithoutAThirdAttempt) {
    load();
    // The hub serves a broken program too: the fresh download fails the same way.
    hub.addFile(kRepo, "main", kModel + "/model.mil", "not a program", true);
    std::ofstream(cache() / kModel / "model.mil") << "not a program";
    hub.server.clearRequests();
    quill::testing::LogCapture logs;
    EXPECT_THROW(load(), std::exception);
    EXPECT_EQ(logs.count("Successfully deleted corrupted cache at "), 1u);
    EXPECT_EQ(hub.requestsFor("model.mil").size(), 1u);
    EXPECT_TRUE(logs.contains("Load still failing"));
}

TEST_F(VadLoadTest, OfflineCancelledAndTransientFailuresKeepTheCache) {
    load();
    struct Case {
        std::string name;
        std::exception_ptr error;
        bool offline;
        std::string line;
    };
    std::vector<Case> cases = {
        {"offline", std::make_exception_ptr(std::runtime_error("bad model")), true,
         "Offline mode: load failed and re-download blocked. bad model"},
        {"cancelled", std::make_exception_ptr(quill::CancellationError()), false, "Load cancelled; preserving model cache."},
        {"transient", std::make_exception_ptr(quill::HttpError(quill::HttpErrorCode::timedOut, "timed out")), false,
         "Load failed with transient network error; preserving model cache for resume. timed out"},
        {"stalled", std::make_exception_ptr(DownloadError::stalled("x", 120)), false,
         "Load failed with transient network error; preserving model cache for resume."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failFirstLoad(c.error);
        ModelHub::setOfflineMode(c.offline);
        hub.server.clearRequests();
        quill::testing::LogCapture logs;
        EXPECT_ANY_THROW(load());
        ModelHub::setOfflineMode(false);
        EXPECT_TRUE(logs.contains(c.line));
        EXPECT_EQ(logs.count("Successfully deleted"), 0u);
        EXPECT_TRUE(fs::exists(cache() / kModel / "model.mil"));
        EXPECT_EQ(hub.server.requestCount(), 0u);
    }
    // A plain failure is the one that deletes.
    failFirstLoad(std::make_exception_ptr(std::runtime_error("cannot parse model")));
    quill::testing::LogCapture logs;
    load();
    EXPECT_EQ(logs.count("Successfully deleted corrupted cache at "), 1u);
    EXPECT_TRUE(logs.contains("First load failed: cannot parse model"));
}

TEST_F(VadLoadTest, NoSileroModelInTheLoadedSetIsALoadingFailure) {
    ModelHub::setModelLoadFunction([](const fs::path&, const quill::ml::MLModelConfiguration&) { return nullptr; });
    quill::testing::LogCapture logs;
    try {
        load();
        FAIL();
    } catch (const VadError& e) {
        EXPECT_EQ(e.kind(), VadError::Kind::modelLoadingFailed);
        EXPECT_STREQ(e.what(), "Failed to load VAD model");
    }
    EXPECT_TRUE(logs.contains("Failed to load VAD model from downloaded models"));
}

TEST_F(VadLoadTest, DefaultLocationIsTheDataFolder) {
    quill::setApplicationSupportOverride(base.path());
    EXPECT_EQ(VadManager::modelsDirectory(), base.path() / "Brooksound");
    auto m = quill::spawn([&]() -> asio::awaitable<std::shared_ptr<VadManager>> {
                 ProgressHandler none;
                 co_return co_await VadManager::init(VadConfig{}, none, session);
             }).get();
    quill::setApplicationSupportOverride(std::nullopt);
    EXPECT_TRUE(fs::exists(base / "Brooksound" / "Models" / "silero-vad" / kModel / "model.mil"));
}
