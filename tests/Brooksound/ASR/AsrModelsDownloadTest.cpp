#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <thread>

#include "../Models/FakeHub.hpp"
#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"
#include "TinyAsrFamily.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::testing::FakeHub;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Records what each model load was asked for and fails the loads of chosen files.
struct RecordingLoader {
    struct Load {
        std::string file;
        MLComputeUnits units;
    };
    std::mutex mutex;
    std::vector<Load> loads;
    std::map<std::string, std::string> failures; // file name -> error text

    ModelHub::ModelLoadFunction function() {
        return [this](const fs::path& folder, const quill::ml::MLModelConfiguration& c) -> quill::ml::MLModelPtr {
            std::lock_guard lock(mutex);
            const std::string file = folder.filename().string();
            loads.push_back({file, c.computeUnits});
            if (auto f = failures.find(file); f != failures.end()) throw std::runtime_error(f->second);
            return nullptr;
        };
    }
    std::vector<std::string> files() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& l : loads) out.push_back(l.file);
        return out;
    }
};

// Stand-ins for compiled models where only their presence matters.
void writePlaceholderModels(const fs::path& folder, const std::set<std::string>& names) {
    for (const auto& name : names) {
        fs::create_directories(folder / name);
        std::ofstream(folder / name / "coremldata.bin") << "placeholder";
    }
}

class AsrDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir / "Support");
        ModelRegistry::setBaseURL(std::nullopt);
    }
    void TearDown() override {
        ModelHub::setModelLoadFunction({});
        ModelRegistry::setRepoIdOverrides({});
        ModelRegistry::setRevisionOverrides({});
        quill::setApplicationSupportOverride(std::nullopt);
    }

    static std::string repoId(AsrModelVersion version) { return repoRepositoryId(versionRepo(version)); }

    // Puts every file of a folder on the hub at "main".
    void publish(AsrModelVersion version, const fs::path& folder) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = fs::relative(entry.path(), folder).generic_string();
            hub.addFile(repoId(version), "main", relative, readAll(entry.path()), relative.ends_with("weight.bin"));
        }
    }

    // The tiny family on the hub; its files are also kept under "source" for comparison.
    fs::path publishTinyFamily(AsrModelVersion version) {
        fs::path source = dir / "source" / repoFolderName(versionRepo(version));
        asrtest::writeTinyFamily(source, asrtest::helloOptions(version));
        publish(version, source);
        return source;
    }

    std::vector<std::string> resolvedPaths() {
        std::vector<std::string> out;
        for (const auto& r : hub.requestsFor("/resolve/")) out.push_back(r.path);
        return out;
    }

    quill::testing::TempDir dir{"asr-download-"};
    FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    HubSession session; // no proxies, the system clock
};

} // namespace

TEST_F(AsrDownloadTest, PresentFolderIsReturnedWithoutTouchingTheHub) {
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    asrtest::writeTinyFamily(folder, asrtest::helloOptions(AsrModelVersion::v2));
    audiotest::LogCapture logs;
    EXPECT_EQ(AsrModels::download(std::nullopt, false, AsrModelVersion::v2, ParakeetEncoderPrecision::int8, {}, session),
              folder);
    EXPECT_EQ(hub.server.requestCount(), 0u);
    std::vector<std::string> expected = {"Downloading ASR models to: " + folder.string(),
                                         "ASR models already present at: " + folder.string()};
    EXPECT_EQ(logs.messages("AsrModels", quill::LogType::info), expected);
}

TEST_F(AsrDownloadTest, ForceRemovesTheFolderAndFetchesEverythingAgain) {
    const fs::path source = publishTinyFamily(AsrModelVersion::v2);
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    asrtest::writeTinyFamily(folder, asrtest::helloOptions(AsrModelVersion::v2));
    std::ofstream(folder / "leftover.txt") << "old";
    std::ofstream(folder / "parakeet_vocab.json") << R"(["stale"])";

    audiotest::LogCapture logs;
    EXPECT_EQ(AsrModels::download(std::nullopt, true, AsrModelVersion::v2, ParakeetEncoderPrecision::int8, {}, session),
              folder);
    EXPECT_FALSE(fs::exists(folder / "leftover.txt"));
    EXPECT_EQ(readAll(folder / "parakeet_vocab.json"), readAll(source / "parakeet_vocab.json"));
    for (const auto& name : AsrModels::requiredModelNames(AsrModelVersion::v2, ParakeetEncoderPrecision::int8)) {
        EXPECT_EQ(readAll(folder / name / "model.mil"), readAll(source / name / "model.mil")) << name;
        EXPECT_EQ(hub.requestsFor("/resolve/main/" + name + "/model.mil").size(), 1u) << name;
    }
    // The repository download brought the vocabulary, so no direct fetch was needed.
    auto info = logs.messages("AsrModels", quill::LogType::info);
    EXPECT_EQ(info.back(), "Successfully downloaded ASR models");
    EXPECT_EQ(std::count_if(info.begin(), info.end(), [](const std::string& l) { return l.starts_with("Vocabulary "); }), 0);
}

TEST_F(AsrDownloadTest, MissingVocabularyIsFetchedDirectlyAfterTheModelSteps) {
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    writePlaceholderModels(folder, AsrModels::requiredModelNames(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    ASSERT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    // 250000 bytes: reported as 244 KB.
    std::string vocabulary = R"([")" + std::string(250000 - 4, 'x') + R"("])";
    ASSERT_EQ(vocabulary.size(), 250000u);
    hub.addFile(repoId(AsrModelVersion::v2), "main", "parakeet_vocab.json", vocabulary);
    RecordingLoader loader;
    ModelHub::setModelLoadFunction(loader.function());

    audiotest::LogCapture logs;
    AsrModels::download(std::nullopt, false, AsrModelVersion::v2, ParakeetEncoderPrecision::int8, {}, session);
    std::vector<std::string> steps = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                      "JointDecision.mlmodelc"};
    EXPECT_EQ(loader.files(), steps);
    std::vector<std::string> fetched = {"/" + repoId(AsrModelVersion::v2) + "/resolve/main/parakeet_vocab.json"};
    EXPECT_EQ(resolvedPaths(), fetched);
    EXPECT_EQ(hub.server.requestCount(), 1u);
    EXPECT_EQ(readAll(folder / "parakeet_vocab.json"), vocabulary);
    std::vector<std::string> expected = {"Downloading ASR models to: " + folder.string(),
                                         "Vocabulary parakeet_vocab.json missing after model download; fetching directly",
                                         "Downloaded vocabulary parakeet_vocab.json (244 KB)",
                                         "Successfully downloaded ASR models"};
    EXPECT_EQ(logs.messages("AsrModels", quill::LogType::info), expected);
    // Nothing but the vocabulary and the models is left in the folder.
    std::size_t entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(entries, 5u);
}

TEST_F(AsrDownloadTest, VocabularyComesFromTheMainRevisionOfTheResolvedRepository) {
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    ModelRegistry::setRepoIdOverrides({{repoId(AsrModelVersion::v3), "Mirror/v3"}});
    ModelRegistry::setRevisionOverrides({{"Mirror/v3", "pinned"}, {repoId(AsrModelVersion::v3), "pinned"}});
    hub.addFile("Mirror/v3", "main", "parakeet_vocab.json", R"(["a"])");
    AsrModels::ensureVocabulary(AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2, folder, session);
    std::vector<std::string> fetched = {"/Mirror/v3/resolve/main/parakeet_vocab.json"};
    EXPECT_EQ(resolvedPaths(), fetched);
    EXPECT_EQ(readAll(folder / "parakeet_vocab.json"), R"(["a"])");

    // A base that makes no URL is refused before any request.
    fs::remove(folder / "parakeet_vocab.json");
    hub.server.clearRequests();
    quill::testing::ScopedEnv broken("REGISTRY_URL", std::string("not a url"));
    EXPECT_THROW(AsrModels::ensureVocabulary(AsrModelVersion::v3, ParakeetEncoderPrecision::int8, folder, session),
                 ModelRegistry::Error);
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(folder / "parakeet_vocab.json"));
}

TEST_F(AsrDownloadTest, DownloadPlanLoadsEachFileOnItsComputeUnits) {
    using U = MLComputeUnits;
    struct Case {
        AsrModelVersion version;
        ParakeetEncoderPrecision precision;
        std::vector<std::pair<std::string, U>> plan;
    };
    const std::vector<Case> cases = {
        {AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8,
         {{"Preprocessor.mlmodelc", U::cpuAndNeuralEngine},
          {"Decoder.mlmodelc", U::cpuAndNeuralEngine},
          {"JointDecision.mlmodelc", U::cpuAndNeuralEngine}}},
        {AsrModelVersion::v2, ParakeetEncoderPrecision::int8,
         {{"Preprocessor.mlmodelc", U::cpuOnly},
          {"Encoder.mlmodelc", U::cpuAndNeuralEngine},
          {"Decoder.mlmodelc", U::cpuAndNeuralEngine},
          {"JointDecision.mlmodelc", U::cpuAndNeuralEngine}}},
        {AsrModelVersion::v3, ParakeetEncoderPrecision::int4,
         {{"Preprocessor.mlmodelc", U::cpuOnly},
          {"EncoderInt4.mlmodelc", U::cpuAndNeuralEngine},
          {"Decoder.mlmodelc", U::cpuAndNeuralEngine},
          {"JointDecisionv3.mlmodelc", U::cpuAndNeuralEngine}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(versionCaseName(c.version));
        const fs::path folder = AsrModels::defaultCacheDirectory(c.version);
        writePlaceholderModels(folder, AsrModels::requiredModelNames(c.version, c.precision));
        hub.addFile(repoId(c.version), "main", "parakeet_vocab.json", R"(["a"])");
        RecordingLoader loader;
        ModelHub::setModelLoadFunction(loader.function());
        AsrModels::download(std::nullopt, false, c.version, c.precision, {}, session);
        ASSERT_EQ(loader.loads.size(), c.plan.size());
        for (std::size_t i = 0; i < c.plan.size(); ++i) {
            EXPECT_EQ(loader.loads[i].file, c.plan[i].first);
            EXPECT_EQ(computeUnitsName(loader.loads[i].units), computeUnitsName(c.plan[i].second)) << c.plan[i].first;
        }
        ModelHub::setModelLoadFunction({});
    }
}

TEST_F(AsrDownloadTest, ValidityTestLoadsTheCachedSetOnTheCpu) {
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    {
        audiotest::LogCapture logs;
        EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
        std::vector<std::string> expected = {"Model validation failed: model files not found"};
        EXPECT_EQ(logs.messages("AsrModels", quill::LogType::info), expected);
        EXPECT_TRUE(logs.messages("AsrModels", quill::LogType::error).empty());
    }

    asrtest::writeTinyFamily(folder, asrtest::helloOptions(AsrModelVersion::v2));
    {
        audiotest::LogCapture logs;
        EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
        EXPECT_TRUE(quill::runBlocking([]() -> asio::awaitable<bool> {
            co_return co_await AsrModels::isModelValidAsync(AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
        }));
        EXPECT_TRUE(logs.messages("AsrModels", quill::LogType::info).empty());
        EXPECT_TRUE(logs.messages("AsrModels", quill::LogType::error).empty());
    }

    std::ofstream(folder / "Decoder.mlmodelc" / "model.mil", std::ios::trunc) << "program(1.3)\n{ not a model";
    std::string description;
    try {
        quill::ml::MLModel::load(folder / "Decoder.mlmodelc");
        FAIL() << "the damaged decoder loaded";
    } catch (const std::exception& e) {
        description = e.what();
    }
    audiotest::LogCapture logs;
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    std::vector<std::string> expected = {"Model validation failed: Decoder - " + description};
    EXPECT_EQ(logs.messages("AsrModels", quill::LogType::error), expected);
}

TEST_F(AsrDownloadTest, ValidityTestFollowsTheValidationListAndStopsAtTheFirstFailure) {
    struct Case {
        AsrModelVersion version;
        std::string failing; // empty: every load succeeds
        std::vector<std::string> tried;
        std::string error;
    };
    const std::vector<Case> cases = {
        {AsrModelVersion::tdtCtc110m, "", {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}, ""},
        {AsrModelVersion::tdtCtc110m, "JointDecision.mlmodelc",
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"},
         "Model validation failed: Joint - model broken"},
        {AsrModelVersion::v2, "Encoder.mlmodelc", {"Preprocessor.mlmodelc", "Encoder.mlmodelc"},
         "Model validation failed: Encoder - model broken"},
        {AsrModelVersion::tdtJa, "Preprocessor.mlmodelc", {"Preprocessor.mlmodelc"},
         "Model validation failed: Preprocessor - model broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(versionCaseName(c.version) + " " + c.failing);
        const fs::path folder = AsrModels::defaultCacheDirectory(c.version);
        auto names = AsrModels::requiredModelNames(c.version, ParakeetEncoderPrecision::int8);
        names.insert("Encoder.mlmodelc"); // present but never loaded for the fused front end
        writePlaceholderModels(folder, names);
        std::ofstream(folder / AsrModels::modelFileNames(c.version, ParakeetEncoderPrecision::int8).vocabulary) << "[]";
        RecordingLoader loader;
        if (!c.failing.empty()) loader.failures[c.failing] = "model broken";
        ModelHub::setModelLoadFunction(loader.function());
        audiotest::LogCapture logs;
        EXPECT_EQ(AsrModels::isModelValid(c.version, ParakeetEncoderPrecision::int8), c.failing.empty());
        EXPECT_EQ(loader.files(), c.tried);
        for (const auto& l : loader.loads) EXPECT_EQ(l.units, MLComputeUnits::cpuOnly);
        auto errors = logs.messages("AsrModels", quill::LogType::error);
        EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        ModelHub::setModelLoadFunction({});
    }
}

TEST_F(AsrDownloadTest, FailedModelStepStopsLaterStepsAndTheVocabularyFetch) {
    const fs::path source = dir / "source";
    writePlaceholderModels(source, AsrModels::requiredModelNames(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    publish(AsrModelVersion::v2, source); // no vocabulary on the hub: any request for it is the direct fetch
    RecordingLoader loader;
    loader.failures["Encoder.mlmodelc"] = "encoder cannot run here";
    ModelHub::setModelLoadFunction(loader.function());

    audiotest::LogCapture logs;
    try {
        AsrModels::download(std::nullopt, false, AsrModelVersion::v2, ParakeetEncoderPrecision::int8, {}, session);
        FAIL() << "the download succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "encoder cannot run here");
    }
    // The recovery loads the encoder once more after fetching the cache again; nothing after it runs.
    std::vector<std::string> tried = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Encoder.mlmodelc"};
    EXPECT_EQ(loader.files(), tried);
    EXPECT_TRUE(hub.requestsFor("parakeet_vocab.json").empty());
    auto info = logs.messages("AsrModels", quill::LogType::info);
    std::vector<std::string> expected = {"Downloading ASR models to: " +
                                         AsrModels::defaultCacheDirectory(AsrModelVersion::v2).string()};
    EXPECT_EQ(info, expected);
}

TEST_F(AsrDownloadTest, VocabularyThatCannotBeWrittenThrowsAndLeavesNoFile) {
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    writePlaceholderModels(folder, AsrModels::requiredModelNames(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    hub.addFile(repoId(AsrModelVersion::v2), "main", "parakeet_vocab.json", std::string(250000, 'v'));

    // A file-size limit makes the write fail part-way, as a full disk would.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::optional<std::system_error> error;
    try {
        AsrModels::ensureVocabulary(AsrModelVersion::v2, ParakeetEncoderPrecision::int8, folder, session);
    } catch (const std::system_error& e) {
        error = e;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(error) << "the write failure was not reported";
    EXPECT_EQ(error->code().value(), EFBIG);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        if (!e.path().string().ends_with(".mlmodelc")) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();

    // Once the disk has room the same call succeeds.
    AsrModels::ensureVocabulary(AsrModelVersion::v2, ParakeetEncoderPrecision::int8, folder, session);
    EXPECT_EQ(fs::file_size(folder / "parakeet_vocab.json"), 250000u);
}

TEST_F(AsrDownloadTest, CancelledAsyncDownloadEndsWithCancellationError) {
    publishTinyFamily(AsrModelVersion::v2);
    hub.onNext("Preprocessor.mlmodelc/weights/weight.bin",
               [](const LoopbackRequest&, LoopbackResponse& r) { r.stallAfterBytes = 4000; });
    auto task = quill::spawn([this]() -> asio::awaitable<fs::path> {
        auto folder = co_await AsrModels::downloadAsync(std::nullopt, false, AsrModelVersion::v2,
                                                        ParakeetEncoderPrecision::int8, {}, session);
        co_return folder;
    });
    const fs::path partial = AsrModels::defaultCacheDirectory(AsrModelVersion::v2) / "Preprocessor.mlmodelc" /
                             "weights" / "weight.bin.partial";
    ASSERT_TRUE(hub.server.waitForStall(10));
    // Cancel once the bytes sent before the stall are on disk.
    auto onDisk = [&] {
        std::error_code ec;
        return fs::file_size(partial, ec) == 4000u;
    };
    for (int i = 0; i < 1000 && !onDisk(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(onDisk());
    task.cancel();
    EXPECT_THROW(task.get(), quill::CancellationError);
    hub.server.releaseStalls();
    // What was received stays for the next attempt to resume.
    EXPECT_EQ(fs::file_size(partial), 4000u);
}

TEST_F(AsrDownloadTest, DownloadAndLoadGivesAWorkingRecognizer) {
    publishTinyFamily(AsrModelVersion::v2);
    std::vector<DownloadProgress> progress;
    std::mutex m;
    ProgressHandler onProgress = [&](const DownloadProgress& p) {
        std::lock_guard lock(m);
        progress.push_back(p);
    };
    auto models = quill::runBlocking([&]() -> asio::awaitable<AsrModels> {
        auto loaded = co_await AsrModels::downloadAndLoadAsync(std::nullopt, std::nullopt, AsrModelVersion::v2,
                                                               ParakeetEncoderPrecision::int8, std::nullopt, onProgress,
                                                               session);
        co_return loaded;
    });
    EXPECT_TRUE(AsrModels::modelsExist(AsrModels::defaultCacheDirectory(AsrModelVersion::v2), AsrModelVersion::v2,
                                       ParakeetEncoderPrecision::int8));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back().fractionCompleted, 1.0);

    AsrManager manager(ASRConfig::defaultConfig(), models);
    TdtDecoderState state(2);
    auto r = asrtest::await(manager.transcribeSamples(
        asrtest::ToneClip().tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).samples, state));
    EXPECT_EQ(r.text, "hello world");
}
