#include <fstream>

#include <gtest/gtest.h>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Brooksound/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/AudioFixtures.hpp"
#include "../Models/FakeHub.hpp"
#include "StreamingHub.hpp"
#include "StreamingTestSupport.hpp"
#include "TinyUnifiedFamily.hpp"
#include "../Vocabulary/TinyCtcFamily.hpp"

using namespace brooksound;
using namespace unifiedtest;
using asrtest::await;
namespace fs = std::filesystem;

namespace {

// One family per test program: writing it calibrates the bands.
const fs::path& familyFolder() {
    static quill::testing::TempDir dir("wt-streaming-unified-family-");
    static bool written = false;
    if (!written) {
        writeTinyUnifiedFamily(dir.path(), {});
        written = true;
    }
    return dir.path();
}

// Counts the encoder's runs; fails the joint's chosen calls.
struct Counting {
    std::shared_ptr<eoutest::FailingModel> encoder, joint;
    std::vector<int> failingJointCalls;
    StreamingModelWrapper wrapper() {
        return [this](const std::string& name, quill::ml::MLModelPtr model) -> StreamingModelPtr {
            auto wrapped = StreamingModel::wrap(std::move(model));
            if (name.starts_with("parakeet_unified_encoder"))
                return encoder = std::make_shared<eoutest::FailingModel>(wrapped, std::vector<int>{});
            if (name == "parakeet_unified_joint_decision_single_step")
                return joint = std::make_shared<eoutest::FailingModel>(wrapped, failingJointCalls);
            return wrapped;
        };
    }
};

std::shared_ptr<UnifiedAsrManager> offline(Counting* counting = nullptr,
                                           UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8) {
    auto m = std::make_shared<UnifiedAsrManager>(std::nullopt, UnifiedConfig{}, precision);
    if (counting) m->setModelWrapper(counting->wrapper());
    await(m->loadModels(familyFolder()));
    return m;
}

std::shared_ptr<StreamingUnifiedAsrManager> streaming(Counting* counting = nullptr,
                                                      UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8) {
    auto m = std::make_shared<StreamingUnifiedAsrManager>(std::nullopt, UnifiedConfig::streaming(70, 7, 1), precision);
    if (counting) m->setModelWrapper(counting->wrapper());
    await(m->loadModels(familyFolder()));
    return m;
}

std::string streamAll(StreamingUnifiedAsrManager& m, const std::vector<float>& samples, size_t piece) {
    for (size_t i = 0; i < samples.size(); i += piece) {
        await(m.appendSamples({samples.begin() + std::ptrdiff_t(i),
                               samples.begin() + std::ptrdiff_t(std::min(samples.size(), i + piece))}));
        await(m.processBufferedAudio());
    }
    return await(m.finish());
}

}  // namespace

TEST(UnifiedOfflineTest, WindowsOfTheAudio) {
    struct Case {
        size_t samples;
        int encoderRuns;
    };
    const Case cases[] = {{0, 0}, {100, 1}, {239360, 1}, {239361, 2}, {480000, 3}};
    for (const auto& c : cases) {
        Counting counting;
        auto m = offline(&counting);
        auto clip = wordCycle(int(c.samples / 16000 + 1)).samples;
        clip.resize(c.samples);
        const std::string text = await(m->transcribe(clip));
        EXPECT_EQ(counting.encoder->calls(), c.encoderRuns) << c.samples;
        if (c.samples == 0 || c.samples == 100) EXPECT_EQ(text, "") << c.samples;
    }
}

TEST(UnifiedOfflineTest, ThirtySecondsMergeWithoutRepeatedWords) {
    auto m = offline();
    const auto clip = wordCycle(30).samples;
    const auto result = await(m->transcribeWithTimings(clip));
    EXPECT_EQ(result.text, wordCycleText(30));
    ASSERT_EQ(result.tokenTimings.size(), 30u);
    for (size_t i = 0; i < 30; ++i) EXPECT_NEAR(result.tokenTimings[i].startTime, double(i) + 0.5, 0.09) << i;
    EXPECT_EQ(await(m->transcribe(clip)), result.text);
}

TEST(UnifiedOfflineTest, TimingsAreClampedToTheirNeighboursAndTheDuration) {
    TinyUnifiedOptions options;
    options.neverBlank = true;  // ten tokens on every frame: every end clamps to the next start
    quill::testing::TempDir dir("wt-streaming-unified-");
    writeTinyUnifiedFamily(dir.path(), options);
    UnifiedAsrManager m;
    await(m.loadModels(dir.path()));
    const auto result = await(m.transcribeWithTimings(std::vector<float>(2000, 0.0f)));
    ASSERT_FALSE(result.tokenTimings.empty());
    EXPECT_EQ(result.tokenTimings.size() % 10, 0u);
    const double duration = 2000.0 / 16000.0;
    for (size_t i = 0; i + 1 < result.tokenTimings.size(); ++i)
        EXPECT_EQ(result.tokenTimings[i].endTime, std::max(result.tokenTimings[i + 1].startTime, result.tokenTimings[i].startTime));
    EXPECT_EQ(result.tokenTimings.back().endTime, std::max(duration, result.tokenTimings.back().startTime));
    EXPECT_EQ(result.tokenTimings[0].token, " hel");
}

TEST(UnifiedOfflineTest, FinishEqualsTranscribeWithOneCallback) {
    auto m = offline();
    std::vector<std::string> seen;
    std::mutex mutex;
    await(m->setPartialCallback([&](const std::string& t) {
        std::lock_guard lock(mutex);
        seen.push_back(t);
    }));
    const auto clip = wordCycle(6).samples;
    const std::string expected = await(m->transcribe(clip));
    EXPECT_EQ(expected, wordCycleText(6));
    for (size_t i = 0; i < clip.size(); i += 4000) {
        await(m->appendSamples({clip.begin() + std::ptrdiff_t(i), clip.begin() + std::ptrdiff_t(std::min(clip.size(), i + 4000))}));
        await(m->processBufferedAudio());
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(await(m->finish()), expected);
    EXPECT_EQ(seen, std::vector<std::string>{expected});
    EXPECT_EQ(await(m->currentTranscript()), expected);
    EXPECT_EQ(await(m->finish()), "");
}

TEST(UnifiedOfflineTest, RefusesWorkBeforeLoading) {
    UnifiedAsrManager m;
    try {
        await(m.transcribe(std::vector<float>(100, 0.0f)));
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
}

TEST(UnifiedLoadTest, LogsTheLoadOfEachPrecision) {
    for (auto precision : {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}) {
        audiotest::LogCapture logs;
        offline(nullptr, precision);
        streaming(nullptr, precision);
        EXPECT_EQ(logs.messages("UnifiedOffline", quill::LogType::info),
                  (std::vector<std::string>{"Loading Parakeet Unified offline models from " + familyFolder().string() + "...",
                                            "Parakeet Unified offline models loaded (15 s window, 2 s overlap)."}));
        EXPECT_EQ(logs.messages("UnifiedStreaming", quill::LogType::info),
                  (std::vector<std::string>{"Loading Parakeet Unified models from " + familyFolder().string() + "...",
                                            "Parakeet Unified models loaded (latency 640ms)."}));
    }
    // An int8 encoder that does not load says so before the error.
    quill::testing::TempDir dir("wt-streaming-unified-");
    writeTinyUnifiedFamily(dir.path(), {});
    fs::remove_all(dir / "parakeet_unified_encoder_int8.mlmodelc");
    audiotest::LogCapture logs;
    UnifiedAsrManager m;
    EXPECT_ANY_THROW(await(m.loadModels(dir.path())));
    const auto errors = logs.messages("UnifiedOffline", quill::LogType::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("int8 unified encoder failed to load")) << errors[0];
}

TEST(UnifiedStreamingTest, WindowsWaitForAChunkAndItsLookAhead) {
    Counting counting;
    auto m = streaming(&counting);
    // "hel" in the first seven frames, "lo" in the eighth (the look-ahead): 10,239 samples.
    const auto clip = Clip().silence(3000).tone(0, 4000).silence(1960).tone(1, 1279).samples;
    await(m->appendSamples(clip));
    await(m->processBufferedAudio());
    EXPECT_EQ(counting.encoder->calls(), 0);
    // The 10,240th sample completes the first window; its last frame (the look-ahead) waits.
    await(m->appendSamples({0.0f}));
    await(m->processBufferedAudio());
    EXPECT_EQ(counting.encoder->calls(), 1);
    EXPECT_EQ(await(m->currentTranscript()), "hel");
    EXPECT_EQ(await(m->finish()), "hello");
    // finish again adds nothing; audio after it is ignored until reset.
    EXPECT_EQ(await(m->finish()), "hello");
    await(m->appendSamples(Clip().tone(2, 20000).samples));
    await(m->processBufferedAudio());
    EXPECT_EQ(await(m->finish()), "hello");
    await(m->reset());
    EXPECT_EQ(await(m->currentTranscript()), "");
    EXPECT_EQ(streamAll(*m, Clip().silence(3000).tone(2, 8000).silence(8000).samples, 16000), "world");
}

TEST(UnifiedStreamingTest, FinishOnLessThanAWindow) {
    auto m = streaming();
    await(m->appendSamples(Clip().silence(4000).tone(3, 2000).silence(1000).samples));
    EXPECT_EQ(await(m->finish()), "again");
    EXPECT_EQ(await(m->processedChunks()), 1);
}

TEST(UnifiedStreamingTest, StreamingAndOfflineAgree) {
    const auto clip = wordCycle(12).samples;
    auto s = streaming();
    std::vector<std::string> partials;
    std::mutex mutex;
    await(s->setPartialCallback([&](const std::string& t) {
        std::lock_guard lock(mutex);
        partials.push_back(t);
    }));
    const std::string streamed = streamAll(*s, clip, 320);
    auto o = offline();
    const auto whole = await(o->transcribeWithTimings(clip));
    EXPECT_EQ(streamed, wordCycleText(12));
    EXPECT_EQ(streamed, whole.text);
    EXPECT_EQ(partials.size(), 12u);
    EXPECT_EQ(partials.back(), streamed);
    // Samples are trimmed to one window plus less than a chunk.
    EXPECT_LT(await(s->retainedSampleCount()), size_t(99840 + 8960));
    const auto timings = await(s->drainPendingTokenTimings());
    ASSERT_EQ(timings.size(), whole.tokenTimings.size());
    for (size_t i = 0; i < timings.size(); ++i) {
        EXPECT_EQ(timings[i].tokenId, whole.tokenTimings[i].tokenId);
        EXPECT_NEAR(timings[i].startTime, whole.tokenTimings[i].startTime, 0.08 + 1e-9);
    }
    EXPECT_TRUE(await(s->drainPendingTokenTimings()).empty());
}

TEST(UnifiedStreamingTest, WordTimingsAreDrainedOnce) {
    auto m = streaming();
    streamAll(*m, wordCycle(4).samples, 8000);
    const auto words = await(m->drainPendingWordTimings());
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, "hello");
    EXPECT_EQ(words[2].word, "again");
    EXPECT_TRUE(await(m->drainPendingWordTimings()).empty());
}

TEST(UnifiedStreamingTest, AFailedWindowIsRerunFromTheSameState) {
    const auto clip = wordCycle(8).samples;
    auto clean = streaming();
    const std::string expected = streamAll(*clean, clip, 16000);
    ASSERT_EQ(expected, wordCycleText(8));
    for (int failing : {1, 2, 7, 15}) {
        Counting counting;
        counting.failingJointCalls = {failing};
        auto m = streaming(&counting);
        await(m->appendSamples(clip));
        EXPECT_THROW(await(m->processBufferedAudio()), std::runtime_error) << failing;
        await(m->processBufferedAudio());
        EXPECT_EQ(await(m->finish()), expected) << failing;
    }
}

TEST(UnifiedStreamingTest, RefusesWorkBeforeLoading) {
    StreamingUnifiedAsrManager m;
    EXPECT_EQ(m.displayName(), "Parakeet Unified 0.6B (640ms)");
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) await(m.processBufferedAudio());
            else await(m.finish());
            FAIL() << "expected an error";
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
        }
    }
}

// ---- download forms ----

class UnifiedDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir / "Support");
        ModelRegistry::setBaseURL(std::nullopt);
        streamtest::publishRepoFolder(hub, Repo::parakeetUnified, familyFolder());
    }
    void TearDown() override { quill::setApplicationSupportOverride(std::nullopt); }
    // Encoder folders the download wrote.
    std::set<std::string> encodersFetched(const fs::path& root) {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(root / "parakeet-unified-en-0.6b"))
            if (entry.path().filename().string().starts_with("parakeet_unified_encoder"))
                out.insert(entry.path().filename().string());
        return out;
    }
    quill::testing::TempDir dir{"wt-streaming-unified-download-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
};

TEST_F(UnifiedDownloadTest, EachFormFetchesItsSet) {
    const fs::path root = ModelHub::defaultModelsDirectory();
    {
        UnifiedAsrManager m(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::int8);
        await(m.loadModels(std::nullopt, std::nullopt, ProgressHandler{}, HubSession{}));
        EXPECT_TRUE(encodersFetched(root).count("parakeet_unified_encoder_int8.mlmodelc"));
        EXPECT_EQ(await(m.transcribe(wordCycle(2).samples)), "hello");
    }
    {
        UnifiedAsrManager m(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::fp16);
        await(m.loadModels(std::nullopt, std::nullopt, ProgressHandler{}, HubSession{}));
        EXPECT_TRUE(encodersFetched(root).count("parakeet_unified_encoder.mlmodelc"));
    }
    for (auto precision : {UnifiedEncoderPrecision::fp16, UnifiedEncoderPrecision::int8}) {
        const fs::path custom = dir / ("root-" + rawValue(precision));
        StreamingUnifiedAsrManager m(std::nullopt, UnifiedConfig::streaming(70, 7, 1), precision);
        std::vector<double> progress;
        std::mutex mutex;
        await(m.loadModels(custom, std::nullopt,
                           [&](const DownloadProgress& p) {
                               std::lock_guard lock(mutex);
                               progress.push_back(p.fractionCompleted);
                           },
                           HubSession{}));
        EXPECT_TRUE(encodersFetched(custom).count(
            ModelNames::ParakeetUnified::streamingEncoderFileName(precision, "70_7_1")));
        EXPECT_TRUE(fs::exists(custom / "parakeet-unified-en-0.6b" / "vocab.json"));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_EQ(streamAll(m, wordCycle(3).samples, 16000), "hello world");
    }
}

// ---- vocabulary ----

TEST(UnifiedVocabularyTest, ASessionConfiguredMidStreamKeepsEveryWordOnce) {
    using namespace brooksound;
    quill::testing::TempDir dir("wt-streaming-vocab-");
    quill::setApplicationSupportOverride(dir / "Support");
    const fs::path ctcFolder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    vocabtest::writeTinyCtcFamily(ctcFolder);
    auto session = std::make_shared<const VocabularyBoostingSession>(VocabularyBoostingSession::createBlocking(
        CustomVocabularyContext({CustomVocabularyTerm("Kubernetes")}, 0.5f, -12.0f, 0.52f, 0.54f, 3),
        CtcModels::loadDirectBlocking(ctcFolder, CtcModelVariant::ctc110m), std::nullopt));
    quill::setApplicationSupportOverride(std::nullopt);

    // 20 s of words; the session arrives after the first four. The words are not the term, so the
    // rescored segments keep them: what changes is only where the text waits.
    const auto clip = wordCycle(20).samples;
    auto m = streaming();
    std::vector<std::string> partials;
    std::mutex mutex;
    await(m->setPartialCallback([&](const std::string& t) {
        std::lock_guard lock(mutex);
        partials.push_back(t);
    }));
    audiotest::LogCapture logs;
    const size_t split = 4 * 16000;
    await(m->appendSamples({clip.begin(), clip.begin() + std::ptrdiff_t(split)}));
    await(m->processBufferedAudio());
    const std::string before = await(m->currentTranscript());
    EXPECT_EQ(before, wordCycleText(4).substr(0, before.size()));
    await(m->configureVocabularyBoosting(session));
    EXPECT_EQ(logs.messages("UnifiedStreaming", quill::LogType::info),
              std::vector<std::string>{"Vocabulary boosting configured with 1 terms"});
    for (size_t i = split; i < clip.size(); i += 8000) {
        await(m->appendSamples({clip.begin() + std::ptrdiff_t(i), clip.begin() + std::ptrdiff_t(std::min(clip.size(), i + 8000))}));
        await(m->processBufferedAudio());
        // Text only grows: nothing recognized earlier is lost or repeated while segments are rescored.
        const std::string now = await(m->currentTranscript());
        EXPECT_EQ(now, wordCycleText(20).substr(0, now.size()));
    }
    EXPECT_EQ(await(m->finish()), wordCycleText(20));
    std::lock_guard lock(mutex);
    EXPECT_EQ(partials.back(), wordCycleText(20));
}

namespace {
// The unified family that hears the CTC family's eight tones and writes the term as two words, and a
// session for "Kubernetes" over the CTC family.
struct KubernetesFixture {
    KubernetesFixture() {
        using namespace brooksound;
        quill::setApplicationSupportOverride(dir / "Support");
        const fs::path ctcFolder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        vocabtest::writeTinyCtcFamily(ctcFolder);
        session = std::make_shared<const VocabularyBoostingSession>(VocabularyBoostingSession::createBlocking(
            CustomVocabularyContext({CustomVocabularyTerm("Kubernetes")}, 0.5f, -12.0f, 0.52f, 0.54f, 3),
            CtcModels::loadDirectBlocking(ctcFolder, CtcModelVariant::ctc110m), std::nullopt));
        quill::setApplicationSupportOverride(std::nullopt);
        TinyUnifiedOptions options;
        options.tokenIds = {10, 11, 12, 13, 14, 15, 16, 17};
        options.pieces = {"\u2581de", "ploy", "\u2581to", "\u2581cu", "ber", "\u2581net", "es", "\u2581now"};
        for (int k = 0; k < 8; ++k) options.frequencies.push_back(asrtest::toneFrequency(k));
        writeTinyUnifiedFamily(dir / "unified", options);
    }
    // "deploy to cuber netes now", `times` times.
    static Clip phrases(int times) {
        Clip clip;
        for (int i = 0; i < times; ++i) {
            clip.silence(2000);
            for (int k = 0; k < 8; ++k) clip.toneAt(asrtest::toneFrequency(k), 4000).silence(2000);
        }
        return clip;
    }
    quill::testing::TempDir dir{"wt-streaming-vocab-"};
    std::shared_ptr<const brooksound::VocabularyBoostingSession> session;
};
}  // namespace

TEST(UnifiedVocabularyTest, TheOfflineRecognizerReplacesAMisrecognizedTerm) {
    KubernetesFixture f;
    UnifiedAsrManager m;
    await(m.loadModels(f.dir / "unified"));
    const auto clip = KubernetesFixture::phrases(1);
    EXPECT_EQ(await(m.transcribe(clip.samples)), "deploy to cuber netes now");
    await(m.configureVocabularyBoosting(f.session));
    EXPECT_EQ(await(m.transcribe(clip.samples)), "deploy to Kubernetes now");
    // The timings keep describing the recognized tokens.
    const auto withTimings = await(m.transcribeWithTimings(clip.samples));
    EXPECT_EQ(withTimings.text, "deploy to Kubernetes now");
    EXPECT_EQ(withTimings.tokenTimings.size(), 8u);
}

TEST(UnifiedVocabularyTest, AStreamGetsTheTermReplacedSegmentWise) {
    KubernetesFixture f;
    StreamingUnifiedAsrManager m;
    await(m.loadModels(f.dir / "unified"));
    const auto clip = KubernetesFixture::phrases(7).samples;  // about 22 s
    const size_t first = 50000;                               // one phrase before the session
    await(m.appendSamples({clip.begin(), clip.begin() + std::ptrdiff_t(first)}));
    await(m.processBufferedAudio());
    const std::string before = await(m.currentTranscript());
    ASSERT_NE(before.find("cuber"), std::string::npos);
    await(m.configureVocabularyBoosting(f.session));
    for (size_t i = first; i < clip.size(); i += 16000) {
        await(m.appendSamples({clip.begin() + std::ptrdiff_t(i), clip.begin() + std::ptrdiff_t(std::min(clip.size(), i + 16000))}));
        await(m.processBufferedAudio());
        const std::string now = await(m.currentTranscript());
        // The text from before the session stays as it was; nothing is rescored before 15 s of its audio.
        EXPECT_TRUE(now.starts_with(before)) << now;
        if (i + 16000 - first < 15 * 16000) EXPECT_EQ(now.find("Kubernetes"), std::string::npos) << now;
    }
    const std::string final = await(m.finish());
    EXPECT_TRUE(final.starts_with(before)) << final;
    // Every later phrase has the term; a rescored segment keeps the space before its first word.
    EXPECT_EQ(final.find("cuber", before.size()), std::string::npos) << final;
    ASSERT_GT(final.size(), before.size());
    EXPECT_EQ(final[before.size()], ' ') << final;
    EXPECT_NE(final.find("now deploy to Kubernetes now deploy to Kubernetes now"), std::string::npos) << final;
}
