#include <gtest/gtest.h>

#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Models/RetryPolicy.hpp"
#include "FakeHub.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using quill::testing::FakeHub;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

const std::string kVadRepo = "Brookworks/silero-vad-coreml";
const std::string kVadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const std::string kDiarRepo = "Brookworks/speaker-diarization-coreml";

// Counts loads and fails the ones the test asks for.
struct FakeLoader {
    std::mutex mutex;
    std::vector<fs::path> loaded;
    std::deque<std::exception_ptr> failures;

    ModelHub::ModelLoadFunction function() {
        return [this](const fs::path& folder, const quill::ml::MLModelConfiguration& configuration) -> quill::ml::MLModelPtr {
            EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
            std::lock_guard lock(mutex);
            loaded.push_back(folder);
            if (!failures.empty()) {
                auto e = failures.front();
                failures.pop_front();
                std::rethrow_exception(e);
            }
            return nullptr;
        };
    }
};

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        session.clock = std::make_shared<quill::testing::RecordingClock>();
        config.minStallBytes = 0;
        ModelHub::setModelLoadFunction(loader.function());
        addModel(kVadRepo, "main", kVadModel);
    }
    void TearDown() override {
        ModelHub::setModelLoadFunction({});
        ModelRegistry::setBaseURL(std::nullopt);
        ModelHub::setOfflineMode(false);
    }

    void addModel(const std::string& repo, const std::string& revision, const std::string& path) {
        hub.addFile(repo, revision, path + "/coremldata.bin", "coreml:" + path);
        hub.addFile(repo, revision, path + "/weights/weight.bin", std::string(2000, 'w'), true);
    }

    ModelHub::LoadedModels loadVad(ProgressHandler progress = {}) {
        return ModelHub::loadModelsWithRecovery(Repo::vad, {kVadModel}, models, quill::ml::MLComputeUnits::cpuOnly,
                                                std::nullopt, config, progress, session);
    }

    fs::path vadFolder() { return models / "silero-vad"; }

    FakeHub hub;
    quill::testing::TempDir dir;
    fs::path models = dir / "Models";
    HubSession session;
    DownloadConfig config;
    FakeLoader loader;
};

} // namespace

TEST_F(LoaderTest, CompleteCacheLoadsWithoutDownloadAndReportsProgress) {
    addModel(kVadRepo, "main", "Extra.mlmodelc");
    ModelHub::downloadRepo(Repo::vad, models, std::nullopt, {"Extra.mlmodelc"}, config, {}, session);
    hub.server.clearRequests();
    quill::testing::LogCapture logs;
    std::vector<DownloadProgress> seen;
    auto result = ModelHub::loadModels(Repo::vad, {kVadModel, "Extra.mlmodelc"}, models, quill::ml::MLComputeUnits::all,
                                       std::nullopt, config, [&](const DownloadProgress& p) { seen.push_back(p); }, session);
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("Found silero-vad locally, no download needed"));
    EXPECT_TRUE(logs.contains("Compiled model " + kVadModel + " in "));
    std::vector<DownloadProgress> expected = {{0.5, DownloadPhase::downloading(0, 0)},
                                              {0.5, DownloadPhase::compiling(kVadModel)},
                                              {0.75, DownloadPhase::compiling("Extra.mlmodelc")},
                                              {1.0, DownloadPhase::compiling("")}};
    EXPECT_EQ(seen, expected);
}

TEST_F(LoaderTest, MissingModelIsDownloadedThenLoaded) {
    quill::testing::LogCapture logs;
    loadVad();
    ASSERT_EQ(loader.loaded.size(), 1u);
    EXPECT_EQ(loader.loaded[0], vadFolder() / kVadModel);
    EXPECT_TRUE(logs.contains("Models not found in cache at " + vadFolder().string()));
    EXPECT_TRUE(fs::exists(vadFolder() / kVadModel / "weights/weight.bin"));
}

TEST_F(LoaderTest, DamagedCacheIsDeletedAndFetchedOnceMore) {
    loadVad();
    // The cache looks complete but the model does not load.
    writeFile(vadFolder() / kVadModel / "weights/weight.bin", "garbage");
    writeFile(vadFolder() / "stray.bin", "x");
    loader.failures.push_back(std::make_exception_ptr(std::runtime_error("cannot parse model")));
    hub.server.clearRequests();
    quill::testing::LogCapture logs;
    loadVad();
    EXPECT_EQ(loader.loaded.size(), 3u);
    EXPECT_EQ(readFile(vadFolder() / kVadModel / "weights/weight.bin"), std::string(2000, 'w'));
    EXPECT_FALSE(fs::exists(vadFolder() / "stray.bin"));
    EXPECT_TRUE(logs.contains("First load failed: cannot parse model"));
    EXPECT_TRUE(logs.contains("Deleting cache and re-downloading\u2026"));
    EXPECT_EQ(logs.count("Successfully deleted corrupted cache at "), 1u);
    EXPECT_EQ(hub.requestsFor("weight.bin").size(), 1u);
}

TEST_F(LoaderTest, SecondFailureIsDiagnosedAndThrown) {
    loadVad();
    loader.failures.push_back(std::make_exception_ptr(std::runtime_error("first")));
    loader.failures.push_back(std::make_exception_ptr(std::runtime_error("second")));
    quill::testing::LogCapture logs;
    try {
        loadVad();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "second");
    }
    EXPECT_EQ(logs.count("Successfully deleted corrupted cache at "), 1u);
    EXPECT_TRUE(logs.contains("Load still failing but all 2 required silero-vad files match their published HuggingFace "
                              "sizes \u2014 the download is intact"));
}

TEST_F(LoaderTest, DiagnosisNamesTruncatedFiles) {
    loadVad();
    hub.setListedSize(kVadRepo, "main", kVadModel + "/weights/weight.bin", 5000);
    hub.setListedSize(kVadRepo, "main", kVadModel + "/coremldata.bin", 100);
    quill::testing::LogCapture logs;
    ModelHub::diagnoseLoadFailure(Repo::vad, models, {kVadModel}, session);
    EXPECT_TRUE(logs.contains("Load still failing and 2 silero-vad file(s) are smaller than their published HuggingFace "
                              "size \u2014 the cache is truncated; clear it (ModelHub.clearCache) and re-download: " +
                              kVadModel + "/coremldata.bin (" + std::to_string(std::string("coreml:" + kVadModel).size()) +
                              "/100 bytes), " + kVadModel + "/weights/weight.bin (2000/5000 bytes)"));

    hub.onNext("/tree/", [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(429, "[]"); });
    ModelHub::diagnoseLoadFailure(Repo::vad, models, {kVadModel}, session);
    EXPECT_TRUE(logs.contains("Load-failure size diagnosis unavailable: Hugging Face rate limit encountered: Rate limited "
                              "while listing files (HTTP 429)"));

    ModelHub::setOfflineMode(true);
    auto before = logs.lines().size();
    hub.server.clearRequests();
    ModelHub::diagnoseLoadFailure(Repo::vad, models, {kVadModel}, session);
    EXPECT_EQ(logs.lines().size(), before);
    EXPECT_EQ(hub.server.requestCount(), 0u);
}

TEST_F(LoaderTest, OfflineCancelledAndTransientFailuresKeepTheCache) {
    loadVad();
    struct Case {
        std::string name;
        std::exception_ptr error;
        bool offline;
        std::string line;
    };
    std::vector<Case> cases = {
        {"timeout", std::make_exception_ptr(quill::HttpError(quill::HttpErrorCode::timedOut, "timed out")), false,
         "Load failed with transient network error; preserving model cache for resume. timed out"},
        {"stalled", std::make_exception_ptr(DownloadError::stalled("x", 120)), false,
         "Load failed with transient network error; preserving model cache for resume."},
        {"cancelled", std::make_exception_ptr(quill::CancellationError()), false,
         "Load cancelled; preserving model cache. The operation was cancelled."},
        {"transport cancelled", std::make_exception_ptr(quill::HttpError(quill::HttpErrorCode::cancelled, "c")), false,
         "Load cancelled; preserving model cache."},
        {"offline", std::make_exception_ptr(std::runtime_error("bad model")), true,
         "Offline mode: load failed and re-download blocked. bad model"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        quill::testing::LogCapture logs;
        ModelHub::setOfflineMode(c.offline);
        loader.failures.push_back(c.error);
        EXPECT_ANY_THROW(loadVad());
        ModelHub::setOfflineMode(false);
        EXPECT_TRUE(logs.contains(c.line));
        EXPECT_EQ(logs.count("Successfully deleted"), 0u);
        EXPECT_TRUE(fs::exists(vadFolder() / kVadModel / "weights/weight.bin"));
    }
}

TEST_F(LoaderTest, NotFoundFileDeletesAndRetries) {
    loadVad();
    loader.failures.push_back(std::make_exception_ptr(DownloadError::modelNotFound("x")));
    quill::testing::LogCapture logs;
    loadVad();
    EXPECT_EQ(logs.count("Successfully deleted corrupted cache at "), 1u);
}

TEST_F(LoaderTest, PinnedFolderWithoutMarkerIsDownloadedAndOfflineListsEverything) {
    addModel(kDiarRepo, kDiarizerPinnedRevision, "pyannote_segmentation.mlmodelc");
    addModel(kDiarRepo, kDiarizerPinnedRevision, "wespeaker_v2.mlmodelc");
    fs::path folder = models / "speaker-diarization";
    for (const char* m : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"})
        writeFile(folder / m / "coremldata.bin", "present but unverified");

    ModelHub::setOfflineMode(true);
    try {
        ModelHub::loadModels(Repo::diarizer, {"wespeaker_v2.mlmodelc"}, models, quill::ml::MLComputeUnits::all,
                             std::nullopt, config, {}, session);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
        EXPECT_EQ(e.repo(), "speaker-diarization");
        EXPECT_EQ(e.missing(), (std::vector<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
    }
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(hub.server.requestCount(), 0u);

    ModelHub::loadModels(Repo::diarizer, {"wespeaker_v2.mlmodelc"}, models, quill::ml::MLComputeUnits::all, std::nullopt,
                         config, {}, session);
    EXPECT_EQ(readFile(folder / kRevisionMarkerName), std::string(kDiarizerPinnedRevision) + "\n");
    EXPECT_EQ(readFile(folder / "wespeaker_v2.mlmodelc/coremldata.bin"), "coreml:wespeaker_v2.mlmodelc");
}

TEST_F(LoaderTest, OfflineWithOneFileMissingNamesOnlyIt) {
    loadVad();
    addModel(kVadRepo, "main", "Extra.mlmodelc");
    quill::testing::LogCapture logs;
    ModelHub::setOfflineMode(true);
    EXPECT_THROW(ModelHub::loadModels(Repo::vad, {kVadModel, "Extra.mlmodelc"}, models, quill::ml::MLComputeUnits::all,
                                      std::nullopt, config, {}, session),
                 DownloadError);
    EXPECT_TRUE(logs.contains("Offline mode: required models missing at " + vadFolder().string() + ": [\"Extra.mlmodelc\"]"));
}

TEST_F(LoaderTest, PrepareAndLoadChecksCompletenessAndRecovers) {
    loadVad();
    fs::remove(vadFolder() / kVadModel / "coremldata.bin"); // incomplete: the presence check notices
    hub.server.clearRequests();
    int calls = 0;
    int result = ModelHub::prepareAndLoad<int>(Repo::vad, models, {kVadModel}, std::nullopt, config, {},
                                               [&] { return ++calls; }, session);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(hub.requestsFor("coremldata.bin").size(), 1u);

    // A load step that fails twice: one deletion, one re-download, the second error.
    calls = 0;
    hub.server.clearRequests();
    quill::testing::LogCapture logs;
    EXPECT_THROW(ModelHub::prepareAndLoad<int>(Repo::vad, models, {kVadModel}, std::nullopt, config, {},
                                               [&]() -> int { throw std::runtime_error("load " + std::to_string(++calls)); },
                                               session),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(logs.count("Successfully deleted corrupted cache at "), 1u);
    EXPECT_EQ(hub.requestsFor("weight.bin").size(), 1u);
    EXPECT_TRUE(logs.contains("Load still failing but all"));
}

TEST_F(LoaderTest, RealRuntimeLoadsADownloadedModelAndRejectsABrokenOne) {
    ModelHub::setModelLoadFunction({});
    // A tiny real model on the hub.
    quill::testing::TempDir src;
    quill::testing::MLProgramWriter writer;
    writer.setProgram(quill::testing::MLProgramWriter::program(
        "tensor<fp16, [2, 3]> x", "        tensor<fp16, [2, 3]> y = mul(x = x, y = fp16(2))[name = string(\"y\")];\n", "y"));
    fs::path written = writer.write(src / "m.mlmodelc");
    hub.removeFile(kVadRepo, "main", kVadModel + "/weights/weight.bin");
    for (const auto& entry : fs::recursive_directory_iterator(written))
        if (entry.is_regular_file())
            hub.addFile(kVadRepo, "main", kVadModel + "/" + fs::relative(entry.path(), written).generic_string(),
                        readFile(entry.path()), true);
    auto models1 = loadVad();
    ASSERT_TRUE(models1.at(kVadModel));
    EXPECT_EQ(models1.at(kVadModel)->configuration().computeUnits, quill::ml::MLComputeUnits::cpuOnly);

    // The same cache, damaged: the runtime refuses it, the cache is fetched again and loads.
    writeFile(vadFolder() / kVadModel / "model.mil", "not a program");
    quill::testing::LogCapture logs;
    auto models2 = loadVad();
    EXPECT_TRUE(models2.at(kVadModel));
    EXPECT_TRUE(logs.contains("First load failed: "));
}

TEST_F(LoaderTest, CancellingTheAwaitingTaskCancelsTheDownloadAndKeepsTheCache) {
    addModel(kVadRepo, "main", kVadModel);
    hub.addFile(kVadRepo, "main", kVadModel + "/weights/weight.bin", std::string(100000, 'w'), true);
    hub.onNext("weight.bin", [](const LoopbackRequest&, LoopbackResponse& r) { r.stallAfterBytes = 4000; });
    std::vector<std::string> names = {kVadModel};
    std::optional<std::string> variant;
    // Progress tells when the 4000 bytes are on disk.
    std::mutex m;
    std::condition_variable cv;
    double fraction = 0;
    ProgressHandler noProgress = [&](const DownloadProgress& p) {
        std::lock_guard lock(m);
        fraction = p.fractionCompleted;
        cv.notify_all();
    };
    auto task = quill::spawn([&]() -> asio::awaitable<ModelHub::LoadedModels> {
        auto loaded = co_await ModelHub::loadModelsWithRecoveryAsync(Repo::vad, names, models,
                                                                     quill::ml::MLComputeUnits::all, variant, config,
                                                                     noProgress, session);
        co_return loaded;
    });
    {
        // The weights come first; wait until their 4000 bytes are in.
        const double total = 100000.0 + double(("coreml:" + kVadModel).size());
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return fraction >= 0.5 * 4000 / total - 1e-12; }));
    }
    quill::testing::LogCapture logs;
    task.cancel();
    try {
        task.get();
        FAIL();
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    hub.server.releaseStalls();
    EXPECT_TRUE(logs.contains("Load cancelled; preserving model cache."));
    EXPECT_EQ(fs::file_size(vadFolder() / kVadModel / "weights/weight.bin.partial"), 4000u);
    EXPECT_TRUE(loader.loaded.empty());
}
