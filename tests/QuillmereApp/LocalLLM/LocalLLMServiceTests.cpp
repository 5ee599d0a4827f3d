#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../../Brooksound/Models/FakeHub.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/LLM/BufferPool.hpp"
#include "Platform/LLM/LLMError.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Pipeline/CleanupRewritePipelineStep.hpp"
#include "QuillmereApp/Pipeline/LocalLLM/LocalLLMModelCatalogService.hpp"
#include "QuillmereApp/Pipeline/LocalLLM/LocalModelAdapters.hpp"
#include "Support/LLMModelWriter.hpp"
#include "Support/TempDir.hpp"

namespace {
using namespace quillmere;
namespace fs = std::filesystem;
using quill::testing::TempDir;

template <typename T>
T run(asio::awaitable<T> operation) {
    auto held = std::make_shared<asio::awaitable<T>>(std::move(operation));
    return quill::runBlocking([held]() -> asio::awaitable<T> { co_return co_await std::move(*held); });
}
inline void run(asio::awaitable<void> operation) {
    auto held = std::make_shared<asio::awaitable<void>>(std::move(operation));
    quill::runBlocking([held]() -> asio::awaitable<void> { co_await std::move(*held); });
}

bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

const std::string kSmall = "mlx-community/Qwen3.5-0.8B-MLX-4bit";
const std::string kMid = "mlx-community/Qwen3.5-2B-MLX-4bit";
const std::string kLarge = "mlx-community/Jan-v3-4B-base-instruct-4bit";

ModelDescriptor model(const std::string& id) {
    ModelDescriptor d;
    d.id = id;
    return d;
}

// Stands in for the runtime in the state and timing tables.
class FakeRuntime final : public LocalLLMRuntime {
public:
    std::shared_ptr<quill::llm::ModelContainer> loadContainer(quill::llm::Downloader&, quill::llm::TokenizerLoader&,
                                                              const quill::llm::ModelConfiguration& configuration, bool,
                                                              const quill::llm::ProgressCallback& progress) override {
        std::lock_guard lock(mutex);
        loads.push_back(configuration.id + "@" + configuration.revision);
        if (failLoad) throw quill::llm::LLMError("load failed");
        for (double f : progressToReport)
            if (progress) progress(quill::llm::ProgressRecord{f, 0, 0});
        return std::make_shared<quill::llm::ModelContainer>(nullptr, nullptr, std::set<int>{});
    }
    std::string respond(const std::shared_ptr<quill::llm::ModelContainer>&, const std::string& prompt,
                        const quill::llm::GenerateParameters& parameters, const std::function<bool()>&) override {
        std::lock_guard lock(mutex);
        prompts.push_back(prompt);
        params.push_back(parameters);
        return reply;
    }
    std::size_t cacheLimit() override {
        std::lock_guard lock(mutex);
        cacheCalls.push_back("get");
        return limit;
    }
    void setCacheLimit(std::size_t bytes) override {
        std::lock_guard lock(mutex);
        cacheCalls.push_back("set " + std::to_string(bytes));
        limit = bytes;
    }
    void clearCache() override {
        std::lock_guard lock(mutex);
        cacheCalls.push_back("clear");
    }
    std::size_t loadCount() {
        std::lock_guard lock(mutex);
        return loads.size();
    }

    std::mutex mutex;
    std::vector<std::string> loads, prompts, cacheCalls;
    std::vector<quill::llm::GenerateParameters> params;
    std::vector<double> progressToReport{0.01, 0.5};
    std::string reply = "Cleaned.";
    std::size_t limit = 777;
    bool failLoad = false;
};

class LocalLLMServiceTest : public ::testing::Test {
protected:
    void SetUp() override { makeService(); }
    void makeService() {
        LocalLLMModelCatalogService::Dependencies deps;
        deps.runtime = runtime;
        deps.clock = clock;
        deps.hubCacheRoot = dir.path() / "hub";
        service = std::make_shared<LocalLLMModelCatalogService>(nullptr, stateFile(), deps);
    }
    fs::path stateFile() const { return dir.path() / "support" / "CleanupModelInstallState.json"; }
    void writeState(const std::string& text) {
        fs::create_directories(stateFile().parent_path());
        std::ofstream(stateFile()) << text;
    }
    std::string readState() {
        std::ifstream in(stateFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string cleanupError(std::function<asio::awaitable<std::string>()> call) {
        try {
            run(call());
        } catch (const AppError& e) {
            return e.errorDescription();
        }
        return "no error";
    }

    TempDir dir{"/tmp/wt-llm-service-"};
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<LocalLLMModelCatalogService> service;
};

TEST_F(LocalLLMServiceTest, CatalogHoldsTheThreeModelsInOrder) {
    const auto& c = LocalLLMModelCatalogService::catalog();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].id, kSmall);
    EXPECT_EQ(c[0].name, "Qwen3.5 0.8B");
    EXPECT_EQ(c[1].name, "Qwen 3.5 2B");
    EXPECT_EQ(c[2].name, "Jan v3 4B");
    EXPECT_EQ(c[1].sizeBytes, 1'677'721'600);
    for (const auto& d : c) {
        EXPECT_EQ(d.engineID, "local-llm");
        EXPECT_EQ(d.version, "MLX 4-bit");
        EXPECT_EQ(d.quantization, "4-bit");
        EXPECT_EQ(d.useCase, ModelUseCase::cleanupPostProcessing);
        EXPECT_EQ(d.source, std::string(brooksound::ModelRegistry::kDefaultBaseURL) + "/" + d.id);
    }
}

TEST_F(LocalLLMServiceTest, GenerationParametersFollowTheCallersLimits) {
    const std::vector<std::tuple<std::int64_t, double, int, float>> cases{
        {0, -0.5, 16, 0.0f}, {5, 2.7, 16, 2.0f}, {16, 0.3, 16, 0.3f}, {17, 2.0, 17, 2.0f}};
    for (const auto& [tokens, temperature, wantTokens, wantTemperature] : cases) {
        const auto p = LocalLLMModelCatalogService::generateParameters(tokens, temperature);
        EXPECT_EQ(p.maxTokens, wantTokens);
        EXPECT_EQ(p.temperature, wantTemperature);
        EXPECT_EQ(p.topP, 1.0f);
        EXPECT_EQ(p.topK, 0);
        EXPECT_EQ(p.prefillStepSize, 512);
        EXPECT_FALSE(p.maxKVSize);
        EXPECT_FALSE(p.kvBits);
    }
}

TEST_F(LocalLLMServiceTest, CleanupSendsTheTaggedPromptAndTrimsTheReply) {
    run(service->install(model(kSmall), {}));
    runtime->reply = "\n\n  Tidy text.  \n";
    EXPECT_EQ(run(service->cleanup("  raw words \n", kSmall, "   ", 5, -0.5)), "Tidy text.");
    ASSERT_EQ(runtime->prompts.size(), 1u);
    EXPECT_EQ(runtime->prompts[0], "<system_prompt>\n\n</system_prompt>\n\n<transcript_text>\nraw words\n</transcript_text>");
    EXPECT_EQ(runtime->params[0].maxTokens, 16);
    EXPECT_EQ(runtime->params[0].temperature, 0.0f);
}

TEST_F(LocalLLMServiceTest, RepliesThatAreBlankOrOnlyReasoningFail) {
    run(service->install(model(kSmall), {}));
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  \n\t ", "Transcription failed: Local cleanup model produced empty output"},
        {"<think>\nhmm\n</think>\n\n", "Transcription failed: Local cleanup model produced empty output"},
        {"<think>never closed", "Transcription failed: Local cleanup model produced empty output"},
        {"<think>\nhmm\n</think>\n\nThe answer.", "no error"},
    };
    for (const auto& [reply, expected] : cases) {
        runtime->reply = reply;
        EXPECT_EQ(cleanupError([&] { return service->cleanup("text", kSmall, "Fix.", 100, 0.2); }), expected) << reply;
    }
    runtime->reply = "<think>\nhmm\n</think>\n\nThe answer.";
    EXPECT_EQ(run(service->cleanup("text", kSmall, "Fix.", 100, 0.2)), "The answer.");
}

TEST_F(LocalLLMServiceTest, BlankTranscriptsAndUnknownOrUninstalledModels) {
    EXPECT_EQ(cleanupError([&] { return service->cleanup(" \n ", kSmall, "p", 10, 0); }),
              "Transcription failed: Install the local cleanup model from System before using it.");
    EXPECT_EQ(cleanupError([&] { return service->cleanup("x", "someone/else", "p", 10, 0); }),
              "Transcription failed: Unsupported local cleanup model: someone/else");
    writeState(R"({"installedModelIDs":[")" + kSmall + R"("]})");
    makeService();
    EXPECT_EQ(run(service->cleanup(" \n ", kSmall, "p", 10, 0)), " \n ");
    EXPECT_EQ(runtime->loadCount(), 0u);
}

TEST_F(LocalLLMServiceTest, StaleIdsArePrunedWithTheirFolders) {
    writeState(R"({"installedModelIDs":["old-owner/old-model",")" + kLarge + R"(",")" + kSmall + R"("]})");
    HubClient hub(dir.path() / "hub");
    const HubRepoID old{"old-owner", "old-model"};
    fs::create_directories(hub.repositoryFolder(old));
    fs::create_directories(hub.metadataFolder(old));
    const auto installed = run(service->installedModels());
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].id, kSmall); // catalog order, not the file's
    EXPECT_EQ(installed[1].id, kLarge);
    EXPECT_FALSE(fs::exists(hub.repositoryFolder(old)));
    EXPECT_FALSE(fs::exists(hub.metadataFolder(old)));
    const auto state = nlohmann::json::parse(readState());
    EXPECT_EQ(state["installedModelIDs"].size(), 2u);
    EXPECT_EQ(readState().find(' '), std::string::npos); // compact
}

TEST_F(LocalLLMServiceTest, UndecodableStateFilesAreLeftAlone) {
    for (const std::string text : {"not json", R"({"other":["x"]})", R"({"installedModelIDs":"x"})"}) {
        writeState(text);
        makeService();
        EXPECT_TRUE(run(service->installedModels()).empty());
        EXPECT_EQ(readState(), text);
    }
}

TEST_F(LocalLLMServiceTest, InstallReportsProgressAndKeepsTheModelLoaded) {
    std::vector<double> seen;
    std::mutex m;
    ModelLibraryManaging::ProgressHandler progress = [&](double f) {
        std::lock_guard lock(m);
        seen.push_back(f);
    };
    runtime->progressToReport = {-0.5, 0.01, 0.5, 1.5};
    run(service->install(model(kSmall), progress));
    EXPECT_EQ(seen, (std::vector<double>{0.02, 0.0, 0.01, 0.5, 1.0, 1.0}));
    EXPECT_EQ(runtime->loads, std::vector<std::string>{kSmall + "@main"});
    EXPECT_EQ(run(service->cachedModelID()), kSmall);
    EXPECT_NE(readState().find(kSmall), std::string::npos);
    seen.clear();
    run(service->install(model(kSmall), progress));
    EXPECT_EQ(seen, (std::vector<double>{0.02, 1.0, 1.0}));
    EXPECT_EQ(runtime->loadCount(), 1u);
}

TEST_F(LocalLLMServiceTest, AFailedInstallRecordsNothing) {
    runtime->failLoad = true;
    EXPECT_THROW(run(service->install(model(kSmall), {})), quill::llm::LLMError);
    EXPECT_TRUE(run(service->installedModels()).empty());
    EXPECT_THROW(run(service->install(model("x/y"), {})), AppError);
}

TEST_F(LocalLLMServiceTest, CleanupWithAnotherModelReplacesTheCachedOne) {
    run(service->install(model(kSmall), {}));
    run(service->install(model(kMid), {}));
    EXPECT_EQ(run(service->cachedModelID()), kMid);
    run(service->cleanup("text", kSmall, "p", 20, 0));
    EXPECT_EQ(run(service->cachedModelID()), kSmall);
    EXPECT_TRUE(runtime->cacheCalls.empty()); // a switch drops the old container without the reset
}

TEST_F(LocalLLMServiceTest, IdleReleaseAfterAMinuteMovedByACleanup) {
    run(service->setIdleReleaseInterval(1));
    run(service->install(model(kSmall), {}));
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::seconds(59));
    run(service->cleanup("text", kSmall, "p", 20, 0)); // hand-out at 59 s
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run(service->cachedModelID()), kSmall);
    clock->advanceBy(std::chrono::seconds(59));
    ASSERT_TRUE(eventually([&] { return !run(service->cachedModelID()); }));
    EXPECT_EQ(runtime->cacheCalls, (std::vector<std::string>{"get", "set 0", "clear", "set 777"}));
    EXPECT_EQ(runtime->limit, 777u);
}

TEST_F(LocalLLMServiceTest, IntervalZeroCancelsAndNinetyActsAsSixty) {
    run(service->install(model(kSmall), {}));
    run(service->setIdleReleaseInterval(90));
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::minutes(59));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run(service->cachedModelID()), kSmall);
    run(service->setIdleReleaseInterval(0));
    clock->advanceBy(std::chrono::hours(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run(service->cachedModelID()), kSmall);
    run(service->setIdleReleaseInterval(60)); // a minute past due: released at once
    ASSERT_TRUE(eventually([&] { return !run(service->cachedModelID()); }));
}

TEST_F(LocalLLMServiceTest, UninstallCases) {
    HubClient hub(dir.path() / "hub");
    const auto small = *HubRepoID::parse(kSmall), large = *HubRepoID::parse(kLarge);
    run(service->install(model(kSmall), {}));
    run(service->install(model(kMid), {}));
    fs::create_directories(hub.repositoryFolder(small));
    // Another model: the cached one stays.
    run(service->uninstall(model(kSmall)));
    EXPECT_EQ(run(service->cachedModelID()), kMid);
    EXPECT_FALSE(fs::exists(hub.repositoryFolder(small)));
    // The cached model: released.
    run(service->uninstall(model(kMid)));
    EXPECT_FALSE(run(service->cachedModelID()));
    // Never installed: its folders go and the file is written.
    fs::create_directories(hub.metadataFolder(large));
    fs::remove(stateFile());
    run(service->uninstall(model(kLarge)));
    EXPECT_FALSE(fs::exists(hub.metadataFolder(large)));
    EXPECT_EQ(readState(), R"({"installedModelIDs":[]})");
    EXPECT_THROW(run(service->uninstall(model("nope"))), AppError);
}

TEST(LocalLLMHubIds, OnlyOwnerSlashNameOfSafeCharacters) {
    const std::vector<std::pair<std::string, bool>> cases{{"a/b", true}, {"mlx-community/Qwen3.5-0.8B-MLX-4bit", true},
                                                          {"noslash", false}, {"a/b/c", false}, {"../b", false},
                                                          {"a/..", false}, {"a/.hidden", false}, {"a/b..c", false},
                                                          {"/b", false}, {"a/", false}, {"a b/c", false}};
    for (const auto& [id, ok] : cases) EXPECT_EQ(HubRepoID::parse(id).has_value(), ok) << id;
}

// ---- adapters and the whole road over the loopback hub ----

class LocalLLMHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "data");
        brooksound::ModelRegistry::setBaseURL(std::nullopt);
    }
    void TearDown() override { quill::setApplicationSupportOverride(std::nullopt); }
    TempDir dir{"/tmp/wt-llm-hub-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv noRegistry{"REGISTRY_URL", nullptr};
    quill::testing::ScopedEnv registry{"MODEL_REGISTRY_URL", hub.baseURL()};
};

TEST_F(LocalLLMHubTest, HubBridgeRevisionsAndBadIds) {
    hub.addFile("o/m", "main", "config.json", "{}");
    hub.addFile("o/m", "v2", "config.json", "{\"v\":2}");
    hub.addFile("o/m", "main", "notes.txt", "skip me");
    HubBridge bridge(std::make_shared<HubClient>(dir.path() / "hub"));
    auto folder = bridge.download("o/m", std::nullopt, {"*.json"}, true, {});
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    EXPECT_FALSE(fs::exists(folder / "notes.txt"));
    fs::remove_all(folder);
    folder = bridge.download("o/m", std::string("v2"), {"*.json"}, false, {});
    std::ifstream in(folder / "config.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"v\":2}");
    const auto before = hub.requestsFor("/").size();
    try {
        bridge.download("noslash", std::nullopt, {"*.json"}, false, {});
        ADD_FAILURE();
    } catch (const quill::llm::InvalidRepositoryError& e) {
        EXPECT_EQ(e.identifier, "noslash");
    }
    EXPECT_EQ(hub.requestsFor("/").size(), before);
}

TEST_F(LocalLLMHubTest, HubBridgeDownloadsAtMostEightFilesAtOnce) {
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) hub.addFile("o/many", "main", "part" + std::to_string(i) + ".json", "{}");
    // Each download holds its answer until eight are open at once or every file has been asked for, so a
    // bridge that opens more than eight, or fewer, shows in the peak.
    std::mutex mutex;
    std::condition_variable changed;
    int open = 0, peak = 0, started = 0;
    for (int i = 0; i < kFiles; ++i) {
        hub.onNext("/resolve/", [&](const quill::testing::LoopbackRequest&, quill::testing::LoopbackResponse&) {
            std::unique_lock lock(mutex);
            ++open;
            ++started;
            peak = std::max(peak, open);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return open >= 8 || started == kFiles; });
            // Eight are open: a bridge that allows more gets a moment to open them.
            if (started < kFiles) changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return started == kFiles; });
            --open;
        });
    }
    HubBridge bridge(std::make_shared<HubClient>(dir.path() / "hub"));
    const auto folder = bridge.download("o/many", std::nullopt, {"*.json"}, false, {});
    for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(fs::exists(folder / ("part" + std::to_string(i) + ".json"))) << i;
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, kFiles);
    EXPECT_EQ(peak, 8);
}

TEST_F(LocalLLMHubTest, MissingTemplateBecomesTheRuntimesError) {
    fs::create_directories(dir.path() / "tok");
    fs::copy_file(fs::path(QUILL_QWEN3_TOKENIZER_DIR) / "tokenizer.json", dir.path() / "tok" / "tokenizer.json");
    auto tokenizer = TokenizerFolderLoader().load(dir.path() / "tok");
    EXPECT_THROW(tokenizer->applyChatTemplate(nlohmann::json::array(), std::nullopt, std::nullopt), quill::llm::MissingChatTemplateError);
    EXPECT_EQ(tokenizer->encode("Hello world.", true), (std::vector<int>{9707, 1879, 13}));
}

TEST_F(LocalLLMHubTest, EndToEndInstallCleanupPipelineAndUninstall) {
    // A bigram model: every mixing output is zero, so the next token depends on the current one only.
    const std::vector<std::pair<int, int>> chain{{198, 9707}, {9707, 1879}, {1879, 13}, {13, 151645}};
    quill::testing::LLMTestModelSpec spec;
    spec.family = "qwen3_5";
    spec.layers = 4;
    spec.layerTypes = {"linear_attention", "linear_attention", "linear_attention", "full_attention"};
    spec.nested = true;
    spec.tiedEmbeddings = false;
    spec.partialRotary = 0.25f;
    spec.tokenizerFolder = QUILL_QWEN3_TOKENIZER_DIR;
    spec.shape = [&](const std::string& module, std::vector<float>& w, std::int64_t, std::int64_t in) {
        const bool output = module.ends_with("out_proj") || module.ends_with("o_proj") || module.ends_with("down_proj");
        if (output || module == "model.embed_tokens" || module == "lm_head") std::fill(w.begin(), w.end(), 0.0f);
        for (std::size_t k = 0; k < chain.size(); ++k) {
            if (module == "model.embed_tokens") w[std::size_t(chain[k].first * in) + k] = 1.0f;
            if (module == "lm_head") w[std::size_t(chain[k].second * in) + k] = 10.0f;
        }
    };
    const fs::path published = dir.path() / "published";
    quill::testing::writeLLMTestModel(published, spec);
    hub.addFolder(kSmall, "main", published);

    const fs::path cache = dir.path() / "hub";
    LocalLLMModelCatalogService::Dependencies deps;
    deps.hubCacheRoot = cache;
    auto service = std::make_shared<LocalLLMModelCatalogService>(nullptr, dir.path() / "state.json", deps);
    const std::size_t limitBefore = quill::llm::bufferPool().cacheLimit();
    run(service->install(model(kSmall), {}));
    EXPECT_EQ(run(service->cachedModelID()), kSmall);
    EXPECT_TRUE(fs::exists(cache / "models" / "mlx-community" / "Qwen3.5-0.8B-MLX-4bit" / "model.safetensors"));
    EXPECT_EQ(run(service->cleanup("um so hello world", kSmall, "Fix the text.", 64, 0.0)), "Hello world.");

    CleanupRewritePipelineStep step(std::make_shared<RemoteLLMClient>(), service);  // a local model never reaches the remote client
    PipelineProfile profile;
    profile.cleanup.enabled = true;
    profile.cleanup.softFail = false;
    profile.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::local, kSmall};
    profile.cleanup.temperature = 0.0;
    auto apply = [&] { return step.apply("um so hello world", profile, PipelineContext{}); };
    EXPECT_EQ(run(apply()), "Hello world.");

    run(service->uninstall(model(kSmall)));
    EXPECT_FALSE(fs::exists(cache / "models" / "mlx-community" / "Qwen3.5-0.8B-MLX-4bit"));
    EXPECT_FALSE(fs::exists(cache / ".metadata" / "models" / "mlx-community" / "Qwen3.5-0.8B-MLX-4bit"));
    EXPECT_EQ(quill::llm::bufferPool().cachedBytes(), 0u);
    EXPECT_EQ(quill::llm::bufferPool().cacheLimit(), limitBefore);
}

} // namespace
