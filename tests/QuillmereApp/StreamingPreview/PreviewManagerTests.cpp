#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "Brooksound/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Brooksound/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewManagers.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"
#include "QuillmereApp/Transcription/UnifiedOfflineAsrManagerAdapter.hpp"
#include "Support/TempDir.hpp"
#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../../Brooksound/Models/FakeHub.hpp"
#include "../../Brooksound/MultilingualStreaming/TinyMultilingualFamily.hpp"
#include "../../Brooksound/Streaming/StreamingHub.hpp"
#include "../../Brooksound/Streaming/TinyEouFamily.hpp"
#include "../../Brooksound/Streaming/TinyUnifiedFamily.hpp"

using namespace quillmere;
using asrtest::await;
using mltest::operator+;
namespace fs = std::filesystem;

namespace {

// Samples at 48 kHz of 16 kHz material (each sample held three times: the tones stay where they were).
std::vector<float> at48k(const std::vector<float>& samples16k) {
    std::vector<float> out;
    for (float v : samples16k) out.insert(out.end(), 3, v);
    return out;
}

// The tiny families on a loopback hub, the models folder in a private data home.
class PreviewManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir / "Support");
        brooksound::ModelRegistry::setBaseURL(std::nullopt);
        eoutest::writeTinyEouFamily(dir / "eou", {});
        publish(brooksound::Repo::parakeetEou320, dir / "eou");
        unifiedtest::writeTinyUnifiedFamily(dir / "unified", {});
        publish(brooksound::Repo::parakeetUnified, dir / "unified");
    }
    void TearDown() override { quill::setApplicationSupportOverride(std::nullopt); }

    void publish(brooksound::Repo repo, const fs::path& folder) { streamtest::publishRepoFolder(hub, repo, folder); }

    // One dictation through the preview service: start, 20 ms batches at 16 kHz (capture converts before
    // it forwards), finish.
    std::pair<std::string, std::vector<std::string>> dictate(BrookStreamingPreviewService& service,
                                                             RealtimePreviewStrategy strategy,
                                                             const std::vector<float>& samples16k) {
        auto previews = std::make_shared<std::vector<std::string>>();
        auto mutex = std::make_shared<std::mutex>();
        BrookStreamingPreviewService::PreviewCallback onPreview = [previews, mutex](std::string text) -> asio::awaitable<void> {
            std::lock_guard lock(*mutex);
            previews->push_back(std::move(text));
            co_return;
        };
        await(service.start(strategy, std::nullopt, onPreview));
        const auto& samples = samples16k;
        for (size_t i = 0; i < samples.size(); i += 320)
            await(service.appendSamples({samples.begin() + std::ptrdiff_t(i),
                                         samples.begin() + std::ptrdiff_t(std::min(samples.size(), i + 320))},
                                        16000));
        const std::string text = await(service.finish());
        std::lock_guard lock(*mutex);
        return {text, *previews};
    }

    quill::testing::TempDir dir{"wt-streaming-preview-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
};

}  // namespace

TEST_F(PreviewManagerTest, TheEnglishStreamingPreviewRunsTheEndOfUtteranceRecognizer) {
    auto service = std::make_shared<BrookStreamingPreviewService>(
        BrookStreamingPreviewService::Dependencies{makeStreamingPreviewManager});
    const auto clip = asrtest::ToneClip().silence(3200).tone(0, 5120).tone(1, 5120).silence(3000).tone(2, 6000).silence(12000);
    const auto [text, previews] = dictate(*service, RealtimePreviewStrategy::brookStreamingEnglishPreview, clip.samples);
    EXPECT_EQ(text, "hello world");
    ASSERT_FALSE(previews.empty());
    EXPECT_EQ(previews.back(), "hello world");
    EXPECT_TRUE(fs::exists(brooksound::ModelHub::defaultModelsDirectory() / "parakeet-eou-streaming" /
                           "parakeet-eou-streaming" / "320ms" / "vocab.json"));
    // The next dictation reuses the loaded recognizer from a clean state.
    const auto again = dictate(*service, RealtimePreviewStrategy::brookStreamingEnglishPreview,
                               asrtest::ToneClip().silence(3200).tone(3, 6000).silence(12000).samples);
    EXPECT_EQ(again.first, "again");
}

TEST_F(PreviewManagerTest, TheUnifiedPreviewRunsTheUnifiedStreamingRecognizer) {
    auto service = std::make_shared<BrookStreamingPreviewService>(
        BrookStreamingPreviewService::Dependencies{makeStreamingPreviewManager});
    const auto [text, previews] =
        dictate(*service, RealtimePreviewStrategy::parakeetUnifiedEnglishPreview, unifiedtest::wordCycle(5).samples);
    EXPECT_EQ(text, unifiedtest::wordCycleText(5));
    ASSERT_FALSE(previews.empty());
    EXPECT_EQ(previews.back(), text);
}

TEST_F(PreviewManagerTest, TheMultilingualPreviewRunsTheRealtimeMultilingualRecognizer) {
    const fs::path variant = dir / "multilingual";
    mltest::writeTinyVariant(variant, {});
    mltest::publishTinyVariant(hub, "multilingual/560ms", variant);
    auto service = std::make_shared<BrookStreamingPreviewService>(
        BrookStreamingPreviewService::Dependencies{makeStreamingPreviewManager});
    const auto clip = mltest::silence(3000) + mltest::tone(mltest::kToneHello, 4000) + mltest::silence(6000) +
                      mltest::tone(mltest::kToneWorld, 4000) + mltest::silence(12000);
    const auto [text, previews] = dictate(*service, RealtimePreviewStrategy::nemotronMultilingualRealtimePreview, clip);
    EXPECT_EQ(text, "hello world");
    ASSERT_FALSE(previews.empty());
    EXPECT_EQ(previews.back(), text);
    EXPECT_TRUE(fs::exists(brooksound::ModelHub::defaultModelsDirectory() / "nemotron-multilingual" / "multilingual" /
                           "560ms" / "metadata.json"));
}

TEST_F(PreviewManagerTest, AClearedCallbackReceivesNothing) {
    auto recognizer = std::make_shared<brooksound::StreamingEouAsrManager>();
    await(recognizer->loadModels(dir / "eou"));
    auto manager = makeEouPreviewManager(recognizer);
    await(manager->prepareLanguage(std::string("de")));
    await(manager->prepareLanguage(std::nullopt));
    std::atomic<int> calls{0};
    await(manager->setPartialTranscriptCallback([&](std::string) { ++calls; }));
    const auto clip = asrtest::ToneClip().tone(0, 5120).tone(1, 5120).silence(10080).samples;
    await(manager->appendSamples(clip, 16000));
    await(manager->processBufferedAudio());
    const int before = calls.load();
    EXPECT_GT(before, 0);
    await(manager->clearPartialTranscriptCallback());
    await(manager->appendSamples(asrtest::ToneClip().tone(2, 5120).silence(10080).samples, 16000));
    await(manager->processBufferedAudio());
    EXPECT_EQ(calls.load(), before);
    EXPECT_EQ(await(manager->finish()), "hello world");
}

TEST_F(PreviewManagerTest, SamplesAreHandedOverAtTheirOwnRate) {
    // 48 kHz: converted by the recognizer, the same text as the 16 kHz samples.
    auto recognizer = std::make_shared<brooksound::StreamingEouAsrManager>();
    await(recognizer->loadModels(dir / "eou"));
    auto manager = makeEouPreviewManager(recognizer);
    const auto clip = asrtest::ToneClip().silence(3200).tone(0, 5120).tone(1, 5120).silence(10080).samples;
    await(manager->appendSamples(at48k(clip), 48000));
    EXPECT_EQ(await(recognizer->bufferedSampleCount()), clip.size());
    EXPECT_EQ(await(manager->finish()), "hello");
    // A rate no buffer can have is refused with the preview's message; nothing is appended.
    try {
        await(manager->appendSamples(clip, 0));
        FAIL() << "expected an error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), AppError::Kind::recordingFailed);
        EXPECT_EQ(e.message(), "Unable to prepare streaming preview audio buffer.");
    }
    EXPECT_EQ(await(recognizer->bufferedSampleCount()), 0u);
}

// ---- the unified model as an on-device recognizer ----

TEST_F(PreviewManagerTest, TheUnifiedModelLoadsBothEncodersWithProgressInTwoHalves) {
    EXPECT_FALSE(unifiedEnglishModelsExist());
    std::vector<double> fractions;
    std::mutex mutex;
    brooksound::ProgressHandler progress = [&](const brooksound::DownloadProgress& p) {
        std::lock_guard lock(mutex);
        fractions.push_back(p.fractionCompleted);
    };
    auto recognizer = await(loadUnifiedEnglishRecognizer(progress));
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::count(fractions.begin(), fractions.end(), 0.5) >= 1);
    EXPECT_TRUE(unifiedEnglishModelsExist());

    const auto clip = unifiedtest::wordCycle(6).samples;
    auto result = await(recognizer->transcribeSamples(clip, 16000, std::string("de"), {}));
    EXPECT_EQ(result.text, unifiedtest::wordCycleText(6));
    EXPECT_EQ(result.confidence, 1.0f);
    EXPECT_EQ(result.duration, double(clip.size()) / 16000.0);
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_EQ(result.tokenTimings->size(), 6u);
    // Samples at another rate are converted first.
    std::vector<float> at48(clip.size() * 3);
    for (size_t i = 0; i < at48.size(); ++i) at48[i] = clip[i / 3];
    EXPECT_EQ(await(recognizer->transcribeSamples(at48, 48000, std::nullopt, {})).text, result.text);
    await(recognizer->cleanup());

    // Presence needs every file, "metadata.json" included.
    fs::remove(brooksound::unifiedModelDirectory(brooksound::ModelHub::defaultModelsDirectory()) / "metadata.json");
    EXPECT_FALSE(unifiedEnglishModelsExist());
}
