#include <gtest/gtest.h>

#include <mutex>

#include "EngineTestSupport.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using enginetest::eventually;
using enginetest::run;
using Adapter = BrooksoundEngineAdapter;
using Target = Adapter::ModelLoadTarget;

namespace {

const std::string v3 = "Brookworks/parakeet-tdt-0.6b-v3-coreml";
const std::string v2 = "Brookworks/parakeet-tdt-0.6b-v2-coreml";

// A recognizer scripted by the test: answers, failures on cue, a hold, and a check that no two
// operations ever run inside it at once.
class ScriptedManager final : public BrookAsrManaging {
public:
    asio::awaitable<brooksound::ASRResult> transcribeFile(std::filesystem::path, std::optional<std::string> language,
                                                          std::vector<CustomVocabularyEntry> vocabulary) override {
        co_return co_await answer(language, vocabulary);
    }
    asio::awaitable<brooksound::ASRResult> transcribeSamples(std::vector<float>, double, std::optional<std::string> language,
                                                             std::vector<CustomVocabularyEntry> vocabulary) override {
        co_return co_await answer(language, vocabulary);
    }
    asio::awaitable<void> cleanup() override {
        ++cleanups;
        co_return;
    }

    asio::awaitable<brooksound::ASRResult> answer(std::optional<std::string> language,
                                                  const std::vector<CustomVocabularyEntry>& vocabulary) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++calls;
        {
            std::lock_guard lock(mutex);
            languages.push_back(language.value_or("<none>"));
            vocabularySizes.push_back(vocabulary.size());
        }
        std::shared_ptr<quill::OneShot> hold;
        {
            std::lock_guard lock(mutex);
            hold = this->hold;
        }
        if (hold) co_await hold->waitIgnoringCancellation();
        inside.fetch_sub(1);
        if (failWithVocabulary && !vocabulary.empty()) throw std::runtime_error("vocabulary failed");
        co_return brooksound::ASRResult{text, 0.9f, duration, 0.1};
    }

    std::mutex mutex;
    std::string text = " hello world \n";
    double duration = 2.0;
    bool failWithVocabulary = false;
    std::shared_ptr<quill::OneShot> hold;
    std::atomic<int> inside{0}, calls{0}, cleanups{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::string> languages;
    std::vector<size_t> vocabularySizes;
};

// Dependencies whose loads the test counts and can hold open.
struct FakeLoads {
    std::mutex mutex;
    std::vector<Target> loaded;
    std::map<Target, std::shared_ptr<ScriptedManager>> managers;
    std::set<Target> present;
    std::shared_ptr<quill::OneShot> hold;
    std::atomic<int> loadCancellations{0};
    std::optional<std::filesystem::path> warmup;

    std::shared_ptr<ScriptedManager> managerFor(Target target) {
        std::lock_guard lock(mutex);
        auto& m = managers[target];
        if (!m) m = std::make_shared<ScriptedManager>();
        return m;
    }
    int loadCount() {
        std::lock_guard lock(mutex);
        return int(loaded.size());
    }

    Adapter::Dependencies dependencies() {
        Adapter::Dependencies d;
        d.loadManager = [this](Target target, ModelDownloadProgressHandler progress) -> asio::awaitable<Adapter::Manager> {
            {
                std::lock_guard lock(mutex);
                loaded.push_back(target);
            }
            if (progress) progress({0.5, brooksound::DownloadPhase::downloading(1, 2)});
            std::shared_ptr<quill::OneShot> held;
            {
                std::lock_guard lock(mutex);
                held = hold;
            }
            if (held) {
                try {
                    co_await held->wait();
                } catch (const quill::CancellationError&) {
                    ++loadCancellations;
                    throw;
                }
            }
            co_return managerFor(target);
        };
        d.modelsExist = [this](Target target) {
            std::lock_guard lock(mutex);
            return present.count(target) != 0;
        };
        d.removeModels = [this](Target target) {
            std::lock_guard lock(mutex);
            present.erase(target);
        };
        d.warmupAudioURL = [this] { return warmup; };
        return d;
    }
};

class EngineAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { quill::setProcessTemporaryDirectoryOverride(dir / "tmp"); std::filesystem::create_directories(dir / "tmp"); }
    void TearDown() override { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }

    std::filesystem::path clip(double seconds) {
        auto path = dir / ("clip-" + std::to_string(++clips) + ".wav");
        writeMonoSamplesToAudioFile(std::vector<float>(size_t(16000 * seconds), 0.1f), path, 16000);
        return path;
    }

    quill::testing::TempDir dir{"engine-adapter-"};
    int clips = 0;
    FakeLoads loads;
    std::shared_ptr<ModelCatalogStore> store = std::make_shared<ModelCatalogStore>(dir / "db.sqlite");
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>(store, loads.dependencies(), clock);
};

FileTranscriptionRequest fileRequest(std::filesystem::path url, std::string model, std::optional<std::string> language = std::nullopt,
                                     std::vector<CustomVocabularyEntry> vocabulary = {}) {
    return {std::move(url), ResolvedTranscriptionTarget::local(std::move(model)), std::move(language), std::move(vocabulary)};
}

} // namespace

TEST_F(EngineAdapterTest, ConcurrentLookupsShareOneLoadAndOnlyTheStarterSeesProgress) {
    loads.hold = quill::OneShot::make();
    std::atomic<int> progressCalls{0};
    std::vector<quill::Task<Adapter::Manager>> lookups;
    for (int i = 0; i < 10; ++i) {
        ModelDownloadProgressHandler handler = [&](const brooksound::DownloadProgress&) { ++progressCalls; };
        lookups.push_back(enginetest::start(adapter->manager(v3, std::nullopt, handler)));
    }
    ASSERT_TRUE(eventually([&] { return loads.loadCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    loads.hold->wake();
    std::set<BrookAsrManaging*> managers;
    for (auto& lookup : lookups) managers.insert(lookup.get().get());
    EXPECT_EQ(managers.size(), 1u);
    EXPECT_EQ(loads.loadCount(), 1);
    EXPECT_EQ(progressCalls, 1);
}

// Changed behaviour: a cancelled waiter fails alone instead of cancelling the load of everyone.
TEST_F(EngineAdapterTest, CancelledWaiterFailsAloneAndTheOtherGetsTheRecognizer) {
    loads.hold = quill::OneShot::make();
    auto first = enginetest::start(adapter->manager(v3, std::nullopt));
    ASSERT_TRUE(eventually([&] { return loads.loadCount() == 1; }));
    auto second = enginetest::start(adapter->manager(v3, std::nullopt));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    first.cancel();
    EXPECT_THROW(first.get(), quill::CancellationError);
    loads.hold->wake();
    EXPECT_NE(second.get(), nullptr);
    EXPECT_EQ(loads.loadCancellations, 0);
    EXPECT_TRUE(run(adapter->isModelLoaded(v3)));
}

TEST_F(EngineAdapterTest, LoadAbandonedByEveryWaiterIsCancelled) {
    loads.hold = quill::OneShot::make();
    auto only = enginetest::start(adapter->manager(v3, std::nullopt));
    ASSERT_TRUE(eventually([&] { return loads.loadCount() == 1; }));
    only.cancel();
    EXPECT_THROW(only.get(), quill::CancellationError);
    ASSERT_TRUE(eventually([&] { return loads.loadCancellations == 1; }));
    loads.hold = nullptr;
    EXPECT_NE(run(adapter->manager(v3, std::nullopt)), nullptr); // a new load
    EXPECT_EQ(loads.loadCount(), 2);
}

TEST_F(EngineAdapterTest, IdleRecognizerIsReleasedAMinuteAfterItsLastUse) {
    run(adapter->setIdleReleaseInterval(1));
    run(adapter->transcribeFile(fileRequest(clip(1), v2)));
    auto manager = loads.managerFor(Target::parakeetV2);
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::seconds(59));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(run(adapter->isModelLoaded(v2)));
    clock->advanceBy(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return manager->cleanups == 1; }));
    EXPECT_FALSE(run(adapter->isModelLoaded(v2)));
}

TEST_F(EngineAdapterTest, TimerFiringDuringATranscriptionWaitsAFullIntervalMore) {
    run(adapter->setIdleReleaseInterval(1));
    run(adapter->manager(v2, std::nullopt));
    auto manager = loads.managerFor(Target::parakeetV2);
    manager->hold = quill::OneShot::make();
    auto busy = enginetest::start(adapter->transcribeFile(fileRequest(clip(1), v2)));
    ASSERT_TRUE(eventually([&] { return manager->inside == 1; }));
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::seconds(60)); // due while busy: re-armed
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_EQ(manager->cleanups, 0);
    manager->hold->wake();
    busy.get();
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(std::chrono::seconds(59));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(manager->cleanups, 0);
    clock->advanceBy(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return manager->cleanups == 1; }));
}

TEST_F(EngineAdapterTest, IdleIntervalIsClampedAndZeroKeepsRecognizers) {
    run(adapter->setIdleReleaseInterval(90));
    EXPECT_EQ(run(adapter->idleReleaseIntervalSeconds()), 3600);
    run(adapter->manager(v2, std::nullopt));
    run(adapter->setIdleReleaseInterval(-5));
    EXPECT_EQ(run(adapter->idleReleaseIntervalSeconds()), 0);
    clock->advanceBy(std::chrono::hours(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(run(adapter->isModelLoaded(v2)));
}

TEST_F(EngineAdapterTest, InstalledIsStoredRememberedOrPresent) {
    EXPECT_TRUE(run(adapter->installedModels()).empty());
    ModelCatalog stored;
    stored.installed = {Adapter::modelDefinition(v2).descriptor};
    run(store->save(stored));
    loads.present.insert(Target::parakeetTdtCtc110M);
    run(adapter->install(Adapter::modelDefinition(v3).descriptor, {}));
    std::vector<std::string> ids;
    for (const auto& d : run(adapter->installedModels())) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{v3, v2, "Brookworks/parakeet-tdt-ctc-110m-coreml"}));
    auto document = run(store->load());
    ASSERT_TRUE(document.isLoaded());
    EXPECT_EQ(document.loaded()->installed.size(), 3u);
    EXPECT_EQ(document.loaded()->available.size(), 8u);

    // A stored entry whose files are gone stays until it is uninstalled.
    run(adapter->uninstall(Adapter::modelDefinition(v2).descriptor));
    ids.clear();
    for (const auto& d : run(adapter->installedModels())) ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Brookworks/parakeet-tdt-ctc-110m-coreml"}));
}

TEST_F(EngineAdapterTest, EnglishAndGermanDictationsLoadTwoKeys) {
    run(adapter->transcribeFile(fileRequest(clip(1), v3, "en-US")));
    run(adapter->transcribeFile(fileRequest(clip(1), v3, "de")));
    run(adapter->transcribeFile(fileRequest(clip(1), v3, "auto")));
    auto keys = run(adapter->loadedKeys());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].target, Target::parakeetV3);
    EXPECT_EQ(keys[1].target, Target::parakeetV3StableMultilingual);
    // The language reaches the recognizer unchanged.
    EXPECT_EQ(loads.managerFor(Target::parakeetV3)->languages, (std::vector<std::string>{"en-US", "auto"}));
}

TEST_F(EngineAdapterTest, TranscriptionTable) {
    // A file without frames fails before anything loads.
    auto empty = dir / "empty.wav";
    {
        quill::audio::AudioFileWriter writer(empty, {"wav", "pcm_s16le", 16000, 1, 0});
        const float* channels[1] = {nullptr};
        writer.writePlanar(channels, 0);
        writer.finish();
    }
    try {
        run(adapter->transcribeFile(fileRequest(empty, v2)));
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Audio recording is empty or not ready yet. Try recording a bit longer and speaking before transcribing.");
    }
    try {
        run(adapter->transcribeSamples({quill::UUID(), {0.1f}, 0, ResolvedTranscriptionTarget::local(v2), std::nullopt, {}}));
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Audio recording has an invalid sample rate.");
    }
    EXPECT_EQ(loads.loadCount(), 0);

    auto manager = loads.managerFor(Target::parakeetV2);
    manager->duration = 0.4;
    auto transcript = run(adapter->transcribeFile(fileRequest(clip(1), v2)));
    EXPECT_EQ(transcript.text, "hello world");
    EXPECT_EQ(transcript.languageCode, std::optional<std::string>("en"));
    EXPECT_EQ(transcript.segments, (std::vector<TranscriptSegment>{{0, 1.0, "hello world"}}));

    manager->duration = 7.25;
    transcript = run(adapter->transcribeSamples({quill::UUID(), {0.1f, 0.2f}, 16000, ResolvedTranscriptionTarget::local(v2), " de ", {}}));
    EXPECT_EQ(transcript.segments, (std::vector<TranscriptSegment>{{0, 7.25, "hello world"}}));
    EXPECT_EQ(transcript.languageCode, std::optional<std::string>(" de "));

    manager->text = "  \n ";
    try {
        run(adapter->transcribeFile(fileRequest(clip(1), v2)));
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), AppError::Kind::emptyTranscript);
        EXPECT_EQ(error.message(), "The selected Brooksound model returned an empty transcript. Try speaking closer to the mic, "
                                   "recording longer than 1 second, or choosing a different model.");
    }
    try {
        run(adapter->transcribeFile(fileRequest(clip(1), "Brookworks/unknown")));
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "Unsupported Brooksound model: Brookworks/unknown");
    }
}

TEST_F(EngineAdapterTest, FailingVocabularyRunIsRepeatedWithout) {
    auto manager = loads.managerFor(Target::parakeetV2);
    manager->failWithVocabulary = true;
    auto transcript = run(adapter->transcribeFile(fileRequest(clip(1), v2, std::nullopt, {{"Quillmere", {"quill mere"}}})));
    EXPECT_EQ(transcript.text, "hello world");
    EXPECT_EQ(manager->vocabularySizes, (std::vector<size_t>{1, 0}));
}

TEST_F(EngineAdapterTest, RemoteTargetNamingACatalogModelRunsOnTheDevice) {
    RemoteTranscriptionTarget remote;
    remote.modelID = v2;
    FileTranscriptionRequest request{clip(1), ResolvedTranscriptionTarget::remote(remote), std::nullopt, {}};
    EXPECT_EQ(run(adapter->transcribeFile(request)).text, "hello world");
}

TEST_F(EngineAdapterTest, ConcurrentTranscriptionsOfOneKeyNeverOverlap) {
    auto manager = loads.managerFor(Target::parakeetV2);
    auto hold = quill::OneShot::make();
    {
        std::lock_guard lock(manager->mutex);
        manager->hold = hold;
    }
    std::vector<quill::Task<Transcript>> tasks;
    for (int i = 0; i < 4; ++i) tasks.push_back(enginetest::start(adapter->transcribeFile(fileRequest(clip(1), v2))));
    ASSERT_TRUE(eventually([&] { return manager->calls == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(manager->calls, 1);
    {
        std::lock_guard lock(manager->mutex);
        manager->hold = nullptr;
    }
    hold->wake();
    for (auto& t : tasks) EXPECT_EQ(t.get().text, "hello world");
    EXPECT_EQ(manager->calls, 4);
    EXPECT_FALSE(manager->overlapped);
}

namespace {
struct PrewarmLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    PrewarmLines() {
        quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& record) {
            if (record.category != "brook-prewarm") return;
            std::lock_guard lock(mutex);
            lines.push_back(record.message);
        });
    }
    ~PrewarmLines() {
        quill::UnifiedLog::setSinkForTesting({});
        quill::UnifiedLog::setMinimumEnabledType(quill::LogType::info);
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
};
} // namespace

TEST_F(EngineAdapterTest, WarmUpWritesItsDebugLinesInOrder) {
    PrewarmLines captured;
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    loads.warmup = clip(1);
    run(adapter->loadAndWarmUp(v2));
    const std::string file = loads.warmup->filename().string();
    EXPECT_EQ(captured.get(),
              (std::vector<std::string>{
                  "start model=" + v2,
                  "download progress model=" + v2 +
                      " progress=DownloadProgress(fractionCompleted: 0.5, phase: downloading(completedFiles: 1, totalFiles: 2))",
                  "model loaded model=" + v2, "warmup transcription start model=" + v2 + " file=" + file,
                  "warmup transcription completed model=" + v2 + " textLength=14 audioDuration=2.00s processing=0.10s"}));
    EXPECT_EQ(loads.managerFor(Target::parakeetV2)->languages, std::vector<std::string>{"en"});
}

TEST_F(EngineAdapterTest, WarmUpWithoutASampleStillSucceeds) {
    PrewarmLines captured;
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    run(adapter->loadAndWarmUp(v2));
    EXPECT_EQ(captured.get().back(), "warmup sample missing model=" + v2);
    EXPECT_TRUE(run(adapter->isModelLoaded(v2)));
}

TEST_F(EngineAdapterTest, NoWarmUpLineIsWrittenWithDebugOff) {
    PrewarmLines captured;
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::info);
    loads.warmup = clip(1);
    run(adapter->loadAndWarmUp(v2));
    EXPECT_TRUE(captured.get().empty());
}

TEST_F(EngineAdapterTest, FailedWarmUpKeepsTheRecognizer) {
    PrewarmLines captured;
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
    loads.warmup = clip(1);
    loads.managerFor(Target::parakeetV2)->text = " ";
    run(adapter->loadAndWarmUp(v2)); // a blank warm-up result is no failure of the recognizer
    auto manager = loads.managerFor(Target::parakeetV2);
    manager->failWithVocabulary = true;
    EXPECT_TRUE(run(adapter->isModelLoaded(v2)));
}
