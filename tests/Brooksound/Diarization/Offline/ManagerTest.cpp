#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/DiarizationDER.hpp"
#include "Brooksound/Diarization/Offline/OfflineDiarizerManager.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "Support/TwoVoiceSpeech.hpp"
#include "TinyOfflineModels.hpp"

using namespace brooksound;
using namespace offlinetest;
namespace fs = std::filesystem;

namespace {

void writeWav(const std::vector<float>& samples, const fs::path& path) {
    quill::audio::AudioFileWriter writer(path, {"wav", "pcm_s16le", 16000, 1, 0});
    const float* channels[] = {samples.data()};
    writer.writePlanar(channels, samples.size());
    writer.finish();
}

template <class F>
auto run(F f) {
    return quill::runBlocking(std::move(f));
}

DiarizationResult process(OfflineDiarizerManager& m, std::vector<float> samples, OfflineDiarizerManager::ProgressCallback p = {}) {
    return run([&]() -> asio::awaitable<DiarizationResult> { co_return co_await m.process(std::move(samples), p); });
}

// The scripted three-speaker recording: turns of tones A, B and C without pauses.
struct Script {
    std::vector<DERSpeakerSegment> turns;
    std::vector<float> samples;
};
Script threeSpeakers() {
    Script s;
    const std::vector<std::pair<double, double>> parts{{kToneA, 4}, {kToneB, 4}, {kToneC, 4}, {kToneA, 4}, {kToneB, 4},
                                                       {kToneC, 4}, {kToneA, 4}, {kToneB, 4}, {kToneC, 3}, {kToneA, 2.9}};
    Clip clip;
    double t = 0;
    for (const auto& [tone, seconds] : parts) {
        clip.tone(tone, seconds);
        const std::string who = tone == kToneA ? "A" : tone == kToneB ? "B" : "C";
        s.turns.push_back({who, t, t + seconds});
        t += seconds;
    }
    s.samples = std::move(clip.samples);
    return s;
}

size_t temporarySampleFiles(const fs::path& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().starts_with("brooksound-streaming-");
    return n;
}

class OfflineManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        ModelRegistry::setBaseURL(hub.baseURL());
        writeToneRepository(dir.path() / "source");
        writeToneRepository(dir.path() / "marker", {7, false, true});
        hub.addFolder(repoRepositoryId(Repo::diarizer), kDiarizerPinnedRevision, dir.path() / "source" / "speaker-diarization");
        // Temporary sample files go to a folder of this test alone.
        fs::create_directories(dir.path() / "tmp");
        const char* previous = std::getenv("TMPDIR");
        if (previous) savedTmp = previous;
        setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (savedTmp) setenv("TMPDIR", savedTmp->c_str(), 1);
        else unsetenv("TMPDIR");
        ModelHub::setModelLoadFunction({});
        ModelRegistry::setBaseURL(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }
    static OfflineDiarizerConfig quiet() {
        OfflineDiarizerConfig c;
        return c;
    }
    // A manager with the tone models installed directly.
    std::unique_ptr<OfflineDiarizerManager> toneManager(OfflineDiarizerConfig config = {}, bool marker = false) {
        auto m = std::make_unique<OfflineDiarizerManager>(std::move(config));
        m->initialize(loadRepository(dir.path() / (marker ? "marker" : "source")));
        return m;
    }
    size_t programDownloads() const {
        size_t n = 0;
        for (const auto& r : hub.requestsFor("/resolve/")) n += r.path.ends_with("model.mil");
        return n;
    }

    quill::testing::TempDir dir{"wt-diar-offline-manager-"};
    quill::testing::FakeHub hub;
    std::optional<std::string> savedTmp;
};

} // namespace

TEST_F(OfflineManagerTest, SecondPreparationIsSkippedAndAForcedOnePurges) {
    OfflineDiarizerManager m;
    m.setHubSession(HubSession());
    const fs::path models = dir.path() / "Models";
    quill::testing::LogCapture logs;
    run([&]() -> asio::awaitable<void> { co_await m.prepareModels(models); });
    EXPECT_TRUE(m.models().has_value());
    EXPECT_TRUE(logs.contains("Offline diarizer models loaded from " + models.string()));
    EXPECT_TRUE(logs.contains("Segmentation model prewarmed in "));
    EXPECT_TRUE(logs.contains("Embedding stack prewarmed in "));
    const size_t downloads = programDownloads();
    EXPECT_EQ(downloads, 4u);
    run([&]() -> asio::awaitable<void> { co_await m.prepareModels(models); });
    EXPECT_TRUE(logs.contains("Offline diarizer models already prepared; skipping load"));
    EXPECT_EQ(programDownloads(), downloads);
    run([&]() -> asio::awaitable<void> { co_await m.prepareModels(models, std::nullopt, true); });
    EXPECT_EQ(programDownloads(), 2 * downloads) << "the forced preparation purged the cached models";
}

TEST_F(OfflineManagerTest, FailedFirstLoadFallsBackToAFreshDownload) {
    // The loader's own retry fails too, so the manager's fallback is the one that succeeds.
    std::atomic<int> failures{2};
    ModelHub::setModelLoadFunction([&](const fs::path& folder, const quill::ml::MLModelConfiguration& c) {
        if (folder.filename() == "Embedding.mlmodelc" && failures.fetch_sub(1) > 0) throw std::runtime_error("bad weights");
        return quill::ml::MLModel::load(folder, c);
    });
    OfflineDiarizerManager m;
    m.setHubSession(HubSession());
    quill::testing::LogCapture logs;
    run([&]() -> asio::awaitable<void> { co_await m.prepareModels(dir.path() / "Models"); });
    EXPECT_TRUE(m.models().has_value());
    EXPECT_TRUE(logs.contains("Initial offline diarizer model load failed: bad weights"));
    EXPECT_TRUE(logs.contains("Attempting fallback download and compilation"));
    EXPECT_TRUE(logs.contains("Fallback download + compile completed in "));
}

TEST_F(OfflineManagerTest, FreshManagerLoadsItsModelsAndAnInvalidConfigurationLoadsNothing) {
    OfflineDiarizerConfig bad;
    bad.clustering.threshold = 0;
    OfflineDiarizerManager invalid(bad);
    invalid.setHubSession(HubSession());
    try {
        process(invalid, Clip().tone(kToneA, 12).samples);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.code(), OfflineDiarizationError::Code::invalidConfiguration);
    }
    EXPECT_TRUE(hub.requestsFor("/").empty());
    EXPECT_FALSE(invalid.models());

    OfflineDiarizerManager fresh;
    fresh.setHubSession(HubSession());
    const auto result = process(fresh, Clip().tone(kToneA, 12).samples);
    EXPECT_TRUE(fresh.models());
    EXPECT_EQ(programDownloads(), 4u);
    ASSERT_FALSE(result.segments.empty());
    for (const auto& s : result.segments) EXPECT_EQ(s.speakerId, "S1");
}

TEST_F(OfflineManagerTest, ProgressCountsWindowsAgainstAFixedTotal) {
    auto m = toneManager();
    for (const auto& [seconds, total] : std::vector<std::pair<double, int64_t>>{{30, 15}, {1.5, 1}}) {
        std::vector<std::pair<int64_t, int64_t>> calls;
        std::mutex mutex;
        auto samples = Clip().tone(kToneA, seconds).samples;
        run([&]() -> asio::awaitable<PreparedDiarization> {
            co_return co_await m->prepare(std::move(samples), [&](int64_t done, int64_t estimated) {
                std::lock_guard lock(mutex);
                calls.emplace_back(done, estimated);
            });
        });
        ASSERT_EQ(calls.size(), size_t(total));
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], std::make_pair(int64_t(i + 1), total));
    }
}

TEST_F(OfflineManagerTest, WorkerErrorsReachTheCaller) {
    auto m = toneManager();
    try {
        process(*m, {});
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.code(), OfflineDiarizationError::Code::noSpeechDetected);
    }
    auto marked = toneManager({}, true);
    auto samples = Clip().tone(kToneA, 40).samples;
    samples[size_t(36 * 16000)] = 1.0f;  // the first sample of the window starting at 36 s
    EXPECT_THROW(process(*marked, samples), quill::ml::MLModelError);
    // The manager is usable afterwards.
    EXPECT_FALSE(process(*m, Clip().tone(kToneA, 12).samples).segments.empty());
}

TEST_F(OfflineManagerTest, TemporarySampleFileIsRemovedAfterSuccessAndFailure) {
    writeWav(Clip().tone(kToneA, 6).tone(kToneB, 6).samples, dir.path() / "clip.wav");
    auto ok = toneManager();
    const auto result = run([&]() -> asio::awaitable<DiarizationResult> { co_return co_await ok->process(dir.path() / "clip.wav"); });
    EXPECT_FALSE(result.segments.empty());
    EXPECT_GT(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_EQ(temporarySampleFiles(dir.path() / "tmp"), 0u);

    OfflineDiarizerConfig exporting;
    exporting.exportSettings.embeddingsPath = (dir.path() / "missing" / "out.json").string();
    auto failing = toneManager(exporting);
    EXPECT_THROW(run([&]() -> asio::awaitable<DiarizationResult> { co_return co_await failing->process(dir.path() / "clip.wav"); }),
                 fs::filesystem_error);
    EXPECT_EQ(temporarySampleFiles(dir.path() / "tmp"), 0u);
}

TEST_F(OfflineManagerTest, PreparingModelsWaitsForARunningProcess) {
    auto m = toneManager();
    std::optional<quill::Task<void>> preparation;
    std::atomic<bool> doneDuringProcess{false};
    process(*m, Clip().tone(kToneA, 30).samples, [&](int64_t done, int64_t) {
        if (done == 1) preparation = quill::spawn([&]() -> asio::awaitable<void> { co_await m->prepareModels(); });
        if (done == 15 && preparation->isDone()) doneDuringProcess = true;
    });
    EXPECT_FALSE(doneDuringProcess.load());
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await preparation->join(); });
    EXPECT_TRUE(preparation->isDone());
}

TEST_F(OfflineManagerTest, CancellingTheCallerEndsBothWorkers) {
    auto m = toneManager();
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, cancelled = false;
    auto task = quill::spawn([&]() -> asio::awaitable<DiarizationResult> {
        co_return co_await m->process(Clip().tone(kToneA, 200).samples, [&](int64_t done, int64_t) {
            if (done != 1) return;
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            // Hold the first window until the caller has been cancelled.
            changed.wait_for(lock, std::chrono::seconds(120), [&] { return cancelled; });
        });
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return started; }));
    }
    task.cancel();
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
    EXPECT_THROW(task.get(), quill::CancellationError);
    // Nothing is left holding the manager.
    EXPECT_FALSE(process(*m, Clip().tone(kToneB, 12).samples).segments.empty());
}

TEST_F(OfflineManagerTest, ToneRecordingGivesTheScriptedSpeakersAndTimes) {
    const auto script = threeSpeakers();
    writeWav(script.samples, dir.path() / "three.wav");
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    auto m = toneManager(config);
    const auto result = run([&]() -> asio::awaitable<DiarizationResult> { co_return co_await m->process(dir.path() / "three.wav"); });
    std::vector<DERSpeakerSegment> hypothesis;
    std::string labels;
    for (const auto& s : result.segments) {
        hypothesis.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
        labels += s.speakerId + " ";
    }
    EXPECT_EQ(labels, "S1 S2 S3 S1 S2 S3 S1 S2 S3 S1 ");
    ASSERT_EQ(result.segments.size(), script.turns.size());
    for (size_t i = 0; i < script.turns.size(); ++i) {
        EXPECT_NEAR(result.segments[i].startTimeSeconds, script.turns[i].start, 0.1) << i;
        EXPECT_NEAR(result.segments[i].endTimeSeconds, script.turns[i].end, 0.1) << i;
    }
    const auto der = DiarizationDER::compute(script.turns, hypothesis, 0.01, 0.25);
    EXPECT_EQ(der.der, 0.0) << "confusion " << der.confusion << " miss " << der.miss << " false alarm " << der.falseAlarm;
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 3u);
    ASSERT_TRUE(result.chunkEmbeddings);
    EXPECT_FALSE(result.chunkEmbeddings->empty());
}

// ---- Clustering stage ---------------------------------------------------------------------------------

namespace {

TimedEmbedding timed(int64_t chunk, int64_t speaker, std::vector<float> direction) {
    TimedEmbedding t;
    t.chunkIndex = chunk;
    t.speakerIndex = speaker;
    t.startFrame = 0;
    t.endFrame = 9;
    t.startTime = double(chunk) * 2;
    t.endTime = t.startTime + 1;
    t.embedding256.assign(256, 0.0f);
    for (size_t i = 0; i < direction.size(); ++i) t.embedding256[i] = direction[i];
    t.rho128.assign(128, 0.0);
    for (size_t i = 0; i < 128; ++i) t.rho128[i] = 2.0 * t.embedding256[i];
    t.frameWeights.assign(10, 1.0f);
    return t;
}

PreparedDiarization prepared(std::vector<TimedEmbedding> embeddings, int64_t chunks) {
    PreparedDiarization p;
    p.segmentation.numChunks = chunks;
    p.segmentation.numFrames = 10;
    p.segmentation.numSpeakers = 3;
    p.segmentation.frameDuration = 0.5;
    for (int64_t c = 0; c < chunks; ++c) {
        p.segmentation.chunkOffsets.push_back(double(c) * 5);
        p.segmentation.speakerWeights.push_back(std::vector<std::vector<float>>(10, {1.0f, 0.0f, 0.0f}));
    }
    p.timedEmbeddings = std::move(embeddings);
    p.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(16000 * 20, 0.0f));
    // The workers overlapped: their times exceed the wall time.
    p.segmentationSeconds = 5;
    p.embeddingExtractionSeconds = 5;
    p.prepareWallSeconds = 1;
    return p;
}

} // namespace

TEST_F(OfflineManagerTest, NonFiniteEmbeddingsAreFilteredButStillAssigned) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<TimedEmbedding> embeddings;
        const char* line;
    };
    const std::vector<Case> cases{
        {"some", {timed(0, 0, {1, 0}), timed(1, 0, {1, 0.1f}), timed(2, 0, {nan, 1}), timed(3, 0, {0.9f, 0})},
         "Clustering will use 3/4 embeddings (NaN filtered)"},
        {"all", {timed(0, 0, {nan, 1}), timed(1, 0, {1, nan})}, "Clustering will use 2/2 embeddings (NaN filtered)"},
        {"one kept", {timed(0, 0, {1, 0}), timed(1, 0, {nan, 0})}, "Clustering will use 1/2 embeddings (NaN filtered)"},
    };
    for (const auto& c : cases) {
        OfflineDiarizerConfig config;
        config.exposeChunkEmbeddings = true;
        auto m = toneManager(config);
        quill::testing::LogCapture logs;
        const auto result = m->finishDiarization(prepared(c.embeddings, 4));
        EXPECT_TRUE(logs.contains(c.line)) << c.name;
        ASSERT_TRUE(result.chunkEmbeddings) << c.name;
        ASSERT_EQ(result.chunkEmbeddings->size(), c.embeddings.size()) << c.name;
        // The NaN embedding's similarities are all NaN: the nearest-centroid scan leaves it at centroid 0.
        if (std::string(c.name) == "some") EXPECT_EQ((*result.chunkEmbeddings)[2].speakerId, "S1");
    }
}

TEST_F(OfflineManagerTest, ConstrainedAssignmentKeepsOneWindowsSpeakersApart) {
    // Window 0 holds two embeddings that both lie closest to the first speaker.
    const std::vector<TimedEmbedding> embeddings{timed(0, 0, {1, 0}), timed(0, 1, {0.9f, 0.2f}), timed(1, 0, {0, 1}),
                                                 timed(2, 0, {0.05f, 1}), timed(3, 0, {1, 0.05f})};
    for (const bool constrained : {true, false}) {
        OfflineDiarizerConfig config;
        config.clustering.constrainedAssignment = constrained;
        config.exposeChunkEmbeddings = true;
        config.clustering.threshold = 0.3;
        auto m = toneManager(config);
        quill::testing::LogCapture logs;
        const auto result = m->finishDiarization(prepared(embeddings, 4));
        const auto& chunks = *result.chunkEmbeddings;
        ASSERT_EQ(chunks.size(), 5u);
        if (constrained) EXPECT_NE(chunks[0].speakerId, chunks[1].speakerId);
        else EXPECT_EQ(chunks[0].speakerId, chunks[1].speakerId);
        EXPECT_TRUE(logs.contains("Clustering completed in "));
    }
    // One centroid: two embeddings of one window both take it instead of one being left out.
    {
        OfflineDiarizerConfig config;
        config.exposeChunkEmbeddings = true;
        auto single = toneManager(config);
        const auto result = single->finishDiarization(prepared({timed(0, 0, {1, 0}), timed(0, 1, {1, 0.01f}), timed(1, 0, {1, 0})}, 2));
        for (const auto& c : *result.chunkEmbeddings) EXPECT_EQ(c.speakerId, "S1");
    }
    // With speaker bounds that force a re-clustering, the nearest centroid is used even when constrained.
    OfflineDiarizerConfig bounded;
    bounded.clustering.numSpeakers = 1;
    bounded.exposeChunkEmbeddings = true;
    auto m = toneManager(bounded);
    const auto result = m->finishDiarization(prepared(embeddings, 4));
    for (const auto& c : *result.chunkEmbeddings) EXPECT_EQ(c.speakerId, "S1");
}

TEST_F(OfflineManagerTest, ChunkGridKeepsCellsOutsideTheGridUnassignedAndTheLaterEmbeddingWins) {
    const std::vector<TimedEmbedding> embeddings{timed(0, 0, {1, 0}), timed(0, 0, {0, 1}), timed(5, 0, {1, 0}), timed(1, 4, {1, 0}),
                                                 timed(1, 1, {1, 0})};
    const auto grid = OfflineDiarizerManager::buildChunkAssignments(embeddings, {0, 1, 0, 0, -2}, 2, 3, 2);
    EXPECT_EQ(grid, (std::vector<std::vector<int64_t>>{{1, -2, -2}, {-2, -2, -2}}));
    EXPECT_EQ(OfflineDiarizerManager::buildChunkAssignments(embeddings, {0, 5}, 2, 3, 2),
              (std::vector<std::vector<int64_t>>{{0, -2, -2}, {-2, -2, -2}}))
        << "an assignment beyond the centroids is ignored";
}

TEST_F(OfflineManagerTest, HistogramCountsUnassignedEmbeddings) {
    // Three embeddings in one window, two speakers: the constrained path leaves one at -2.
    const std::vector<TimedEmbedding> embeddings{timed(0, 0, {1, 0}), timed(0, 1, {0, 1}), timed(0, 2, {1, 0.1f}),
                                                 timed(1, 0, {1, 0}), timed(1, 1, {0, 1})};
    OfflineDiarizerConfig config;
    config.clustering.threshold = 0.3;
    auto m = toneManager(config);
    quill::testing::LogCapture logs;
    const auto result = m->finishDiarization(prepared(embeddings, 2));
    bool found = false;
    for (const auto& l : logs.lines("OfflineDiarizer"))
        if (l.starts_with("Clustering completed in ")) {
            found = true;
            EXPECT_NE(l.find("-2: 1"), std::string::npos) << l;
            EXPECT_NE(l.find("with 2 centroids"), std::string::npos) << l;
        }
    EXPECT_TRUE(found);
    EXPECT_FALSE(result.chunkEmbeddings.has_value()) << "chunk embeddings are absent unless asked for";
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->postProcessingSeconds, 0.0) << "the overlapped workers exceed the wall time";
    EXPECT_GE(result.timings->speakerClusteringSeconds, 0.0);
    EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->speakerClusteringSeconds + 10.0);
}

TEST_F(OfflineManagerTest, EmptyEmbeddingsAndMissingModelsAreErrors) {
    auto m = toneManager();
    try {
        m->finishDiarization(prepared({}, 1));
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.code(), OfflineDiarizationError::Code::noSpeechDetected);
    }
    OfflineDiarizerManager bare;
    try {
        bare.finishDiarization(prepared({timed(0, 0, {1, 0})}, 1));
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_STREQ(e.what(), "Model not loaded: offline-diarizer");
    }
}

// ---- Export -------------------------------------------------------------------------------------------

TEST_F(OfflineManagerTest, ExportRoundTripsCompactJsonWithKeysInOrder) {
    auto m = toneManager();
    std::vector<TimedEmbedding> embeddings{timed(0, 1, {1, 0.25f}), timed(3, 0, {0.1f, 1})};
    embeddings[0].startTime = 0.1;
    const fs::path path = dir.path() / "embeddings.json";
    m->exportEmbeddings(embeddings, {4}, path.string());
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("[{\"chunkIndex\":0,\"speakerIndex\":1,\"startFrame\":0,\"endFrame\":9,\"startTime\":0.1,"
                                 "\"endTime\":1.0,\"embedding256\":[1.0,0.25,0.0"))
        << text.substr(0, 200);
    EXPECT_EQ(text.find(' '), std::string::npos);
    const auto decoded = OfflineDiarizerManager::decodeExport(text);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].cluster, 4);
    EXPECT_EQ(decoded[1].cluster, -1) << "no assignment for the second entry";
    EXPECT_EQ(decoded[1].chunkIndex, 3);
    EXPECT_EQ(decoded[0].embedding256, embeddings[0].embedding256);
    EXPECT_EQ(decoded[1].rho128, embeddings[1].rho128);
    EXPECT_EQ(decoded[0].startTime, 0.1);
    // A missing key fails decoding.
    auto broken = nlohmann::json::parse(text);
    broken[0].erase("cluster");
    EXPECT_ANY_THROW(OfflineDiarizerManager::decodeExport(broken.dump()));
}

TEST_F(OfflineManagerTest, ExportReplacesFilesWholeAndWritesNonFiniteValuesAsNull) {
    auto m = toneManager();
    const fs::path path = dir.path() / "embeddings.json";
    std::ofstream(path) << std::string(100000, 'x');
    auto embeddings = std::vector<TimedEmbedding>{timed(0, 0, {1, 0}), timed(1, 0, {0, 1})};
    embeddings[1].rho128[3] = std::numeric_limits<double>::infinity();
    embeddings[1].embedding256[7] = std::numeric_limits<float>::quiet_NaN();
    quill::testing::LogCapture logs;
    m->exportEmbeddings(embeddings, {0, 1}, path.string());
    const auto decoded = OfflineDiarizerManager::decodeExport([&] {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }());
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_TRUE(std::isnan(decoded[1].embedding256[7]));
    EXPECT_TRUE(std::isnan(decoded[1].rho128[3]));
    EXPECT_TRUE(logs.contains("non-finite values as null in entries 1 (chunk 1, speaker 0)"));
    // Nothing but the file itself is left in the folder.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename().string().find("embeddings") != std::string::npos;
    EXPECT_EQ(entries, 1u);
    EXPECT_THROW(m->exportEmbeddings(embeddings, {0, 1}, (dir.path() / "missing" / "e.json").string()), fs::filesystem_error);
}

TEST_F(OfflineManagerTest, PublicChunkEmbeddingsAreNumberedFromS1OrEmptyOnACountMismatch) {
    auto m = toneManager();
    const std::vector<TimedEmbedding> embeddings{timed(0, 0, {1, 0}), timed(1, 2, {0, 1})};
    const auto chunks = m->buildPublicChunkEmbeddings(embeddings, {0, 1});
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].speakerId, "S1");
    EXPECT_EQ(chunks[1].speakerId, "S2");
    EXPECT_EQ(chunks[1].speakerIndex, 2);
    EXPECT_EQ(chunks[1].rho128, embeddings[1].rho128);
    quill::testing::LogCapture logs;
    EXPECT_TRUE(m->buildPublicChunkEmbeddings(embeddings, {0}).empty());
    EXPECT_TRUE(logs.contains("buildPublicChunkEmbeddings: timedEmbeddings.count (2) != assignments.count (1); chunkEmbeddings will be empty"));
}

TEST_F(OfflineManagerTest, SegmentsEndWithTheRecording) {
    // Windows cover 20 s, zero padding included, of a 12 s recording.
    auto p = prepared({timed(0, 0, {1, 0}), timed(1, 0, {1, 0}), timed(2, 0, {1, 0}), timed(3, 0, {1, 0})}, 4);
    p.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(16000 * 12, 0.0f));
    const auto result = toneManager()->finishDiarization(p);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, 0.0f);
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, 12.0f);
}
