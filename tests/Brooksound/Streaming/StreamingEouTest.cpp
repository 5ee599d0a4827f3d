#include <fstream>
#include <numbers>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/AudioFixtures.hpp"
#include "../Models/FakeHub.hpp"
#include "StreamingHub.hpp"
#include "StreamingTestSupport.hpp"

using namespace brooksound;
using namespace eoutest;
namespace fs = std::filesystem;

namespace {

std::vector<float> zeros(size_t n) { return std::vector<float>(n, 0.0f); }

// Samples [from, to) of a clip.
std::vector<float> slice(const std::vector<float>& s, size_t from, size_t to) {
    return {s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(std::min(to, s.size()))};
}

int cacheCount(const StreamingEouAsrManager::CacheSnapshot& caches) {
    return int(caches.length->value(int64_t(0)));
}

struct Collected {
    std::mutex mutex;
    std::vector<std::string> partials, eous;
    void attach(StreamingEouAsrManager& m) {
        await(m.setPartialCallback([this](const std::string& t) {
            std::lock_guard lock(mutex);
            partials.push_back(t);
        }));
        await(m.setEouCallback([this](const std::string& t) {
            std::lock_guard lock(mutex);
            eous.push_back(t);
        }));
    }
};

}  // namespace

TEST(StreamingEouWindowsTest, WindowsRunOnlyWhenComplete) {
    LoadedEou eou;
    auto& m = *eou.manager;
    eou.feed(zeros(10079));
    EXPECT_EQ(await(m.bufferedSampleCount()), 10079u);
    EXPECT_EQ(cacheCount(await(m.encoderCaches())), 0);
    eou.feed(zeros(1));
    EXPECT_EQ(await(m.bufferedSampleCount()), 4960u);
    EXPECT_EQ(cacheCount(await(m.encoderCaches())), 1);
    eou.feed(zeros(5119));
    EXPECT_EQ(cacheCount(await(m.encoderCaches())), 1);
    eou.feed(zeros(1));
    EXPECT_EQ(await(m.bufferedSampleCount()), 4960u);
    // Each window's new caches replace the old ones: every tensor counts two windows.
    const auto caches = await(m.encoderCaches());
    EXPECT_EQ(cacheCount(caches), 2);
    EXPECT_EQ(caches.preCache->shape(), (std::vector<int64_t>{1, 128, 9}));
    EXPECT_EQ(caches.preCache->value(int64_t(100)), 2.0);
    EXPECT_EQ(caches.channel->value(int64_t(12345)), 2.0);
    EXPECT_EQ(caches.time->value(int64_t(777)), 2.0);
}

TEST(StreamingEouWindowsTest, SizesGiveTheirFramesAndOverlap) {
    struct Case {
        StreamingChunkSize size;
        size_t feed, windows, left;
        int64_t melFrames;
    };
    const Case cases[] = {{StreamingChunkSize::ms160, 2560 + 3 * 1280, 4, 1280, 17},
                          {StreamingChunkSize::ms1280, 3 * 20480 + 5, 3, 5, 129}};
    for (const auto& c : cases) {
        TinyEouOptions options;
        options.size = c.size;
        LoadedEou eou(options, 1280, /*debugFeatures*/ true);
        eou.feed(zeros(c.feed));
        EXPECT_EQ(cacheCount(await(eou.manager->encoderCaches())), int(c.windows));
        EXPECT_EQ(await(eou.manager->bufferedSampleCount()), c.left);
        const fs::path dump = eou.dir / "features.json";
        await(eou.manager->dumpDebugFeatures(dump));
        std::ifstream in(dump);
        const auto json = nlohmann::json::parse(in);
        EXPECT_EQ(json["count"].get<size_t>(), c.windows * 128 * size_t(c.melFrames));
        EXPECT_EQ(json["mel_features"].size(), json["count"].get<size_t>());
    }
}

TEST(StreamingEouWindowsTest, AnEncoderWithoutNewPreCacheKeepsTheOldOne) {
    TinyEouOptions options;
    options.withNewPreCache = false;
    LoadedEou eou(options);
    eou.feed(zeros(10080 + 5120));
    const auto caches = await(eou.manager->encoderCaches());
    EXPECT_EQ(cacheCount(caches), 2);
    EXPECT_EQ(caches.preCache->value(int64_t(0)), 0.0);
}

TEST(StreamingEouWindowsTest, ProcessReturnsNothingAndTextArrivesThroughTheCallback) {
    LoadedEou eou;
    Collected seen;
    seen.attach(*eou.manager);
    auto clip = ToneClip().tone(0, 5120).tone(1, 5120).silence(10080);
    auto buffer = quill::audio::AudioBuffer::make(quill::audio::AudioFormat::monoFloat(16000), uint32_t(clip.samples.size()));
    std::copy(clip.samples.begin(), clip.samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(uint32_t(clip.samples.size()));
    EXPECT_EQ(await(eou.manager->process(*buffer)), "");
    EXPECT_EQ(await(eou.manager->currentTranscript()), "hello");
    EXPECT_EQ(seen.partials, (std::vector<std::string>{"hel", "hello"}));
}

TEST(StreamingEouWindowsTest, WithoutModelsAppendingWorksAndProcessingFails) {
    StreamingEouAsrManager m;
    await(m.appendSamples(zeros(10079)));
    EXPECT_NO_THROW(await(m.processBufferedAudio()));
    await(m.appendSamples(zeros(1)));
    try {
        await(m.processBufferedAudio());
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
    EXPECT_EQ(await(m.bufferedSampleCount()), 10080u);
    EXPECT_EQ(await(m.currentTranscript()), "");
}

TEST(StreamingEouWindowsTest, SilenceOfAnInvalidDurationAppendsNothing) {
    StreamingEouAsrManager m;
    for (double seconds : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 0.0})
        await(m.appendSilence(seconds));
    EXPECT_EQ(await(m.bufferedSampleCount()), 0u);
    await(m.appendSilence(0.25));
    await(m.appendSilence(0.00001));  // 0.16 samples, truncated
    EXPECT_EQ(await(m.bufferedSampleCount()), 4000u);
}

TEST(StreamingEouLoadTest, FusedDecoderFollowsTheSwitch) {
    struct Case {
        std::optional<std::string> value;
        bool fusedFile;
        bool infoLine, warning;
    };
    const Case cases[] = {{"1", true, true, false}, {"1", false, false, true}, {"true", true, false, false},
                          {"01", true, false, false}, {std::nullopt, true, false, false}};
    const auto clip = ToneClip().tone(0, 5120).tone(1, 5120).tone(2, 5120).silence(10080);
    for (const auto& c : cases) {
        std::optional<quill::testing::ScopedEnv> env;
        if (c.value) env.emplace("BROOK_EOU_FUSED", *c.value);
        else env.emplace("BROOK_EOU_FUSED", nullptr);
        TinyEouOptions options;
        options.withFused = c.fusedFile;
        audiotest::LogCapture logs;
        LoadedEou eou(options);
        const auto info = logs.messages("StreamingEOU", quill::LogType::info);
        const bool hasInfo = std::count(info.begin(), info.end(),
                                        "BROOK_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        EXPECT_EQ(hasInfo, c.infoLine);
        const auto warnings = logs.messages("StreamingEOU", quill::LogType::error);
        const std::string expected = "BROOK_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                                     eou.dir.path().string() + "; using reference decoder+joint path";
        EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{expected} : std::vector<std::string>{});
        eou.feed(clip.samples);
        EXPECT_EQ(await(eou.manager->finish()), "hello world");
    }
}

TEST(StreamingEouLoadTest, APackageOnlyFolderNamesTheMissingCompiledModel) {
    quill::testing::TempDir dir("wt-streaming-eou-");
    writeTinyEouFamily(dir.path(), {});
    fs::rename(dir / "joint_decision.mlmodelc", dir / "joint_decision.mlpackage");
    StreamingEouAsrManager m;
    try {
        await(m.loadModels(dir.path()));
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
        EXPECT_NE(e.payload().find((dir / "joint_decision.mlmodelc").string()), std::string::npos) << e.payload();
    }
}

TEST(StreamingEouLoadTest, LogsItsSettingsAndLoadSteps) {
    audiotest::LogCapture logs;
    LoadedEou eou;
    await(eou.manager->cleanup());
    const std::vector<std::string> expected{"Initialized with chunk size: 630ms, EOU debounce: 1280ms",
                                            "Loading models from " + eou.dir.path().string() + "...",
                                            "Models loaded successfully.",
                                            "StreamingEouAsrManager resources cleaned up"};
    EXPECT_EQ(logs.messages("StreamingEOU", quill::LogType::info), expected);
    EXPECT_EQ(eou.manager->displayName(), "Parakeet EOU 120M (630ms)");
}

// ---- results and the end of utterance ----

namespace {
// ms320: words in the first nine windows, the pause tone in the decoded part of window 9 (ends at
// 51200), then silence up to window 13 (ends at 71680).
ToneClip debounceClip() {
    return ToneClip().silence(5120).tone(0, 6880).silence(8480).tone(2, 7520).silence(18080).tone(4, 5120).silence(25440);
}
}  // namespace

TEST(StreamingEouResultTest, DebouncedEndOfUtteranceIsConfirmedOnce) {
    audiotest::LogCapture logs;
    LoadedEou eou;
    auto& m = *eou.manager;
    Collected seen;
    seen.attach(m);
    const auto clip = debounceClip().samples;
    ASSERT_EQ(clip.size(), 76640u);
    // Up to window 12 (66560): waiting, not confirmed.
    eou.feed(slice(clip, 0, 66560 + 4960));
    EXPECT_FALSE(await(m.eouDetected()));
    EXPECT_TRUE(await(m.eouTimestampsMs()).empty());
    eou.feed(slice(clip, 66560 + 4960, clip.size()));
    EXPECT_TRUE(await(m.eouDetected()));
    EXPECT_EQ(await(m.eouTimestampsMs()), std::vector<int>{4480});
    EXPECT_EQ(seen.eous, std::vector<std::string>{"hel world"});
    const auto info = logs.messages("StreamingEOU", quill::LogType::info);
    EXPECT_EQ(std::count(info.begin(), info.end(), "EOU confirmed at chunk 13 (4480ms)"), 1);

    // More speech and another pause: no second confirmation until reset.
    eou.feed(ToneClip().tone(3, 5120).tone(4, 5120).silence(40000).samples);
    EXPECT_EQ(await(m.eouTimestampsMs()), std::vector<int>{4480});
    EXPECT_EQ(seen.eous.size(), 1u);
    EXPECT_EQ(await(m.currentTranscript()), "hel world again");

    await(m.reset());
    EXPECT_FALSE(await(m.eouDetected()));
    EXPECT_EQ(await(m.currentTranscript()), "");
    EXPECT_EQ(cacheCount(await(m.encoderCaches())), 0);
    eou.feed(clip);
    EXPECT_EQ(await(m.eouTimestampsMs()), std::vector<int>{4480});
    EXPECT_EQ(seen.eous.size(), 2u);
}

TEST(StreamingEouResultTest, TheWaitStepsThroughEachWindow) {
    // Confirmation comes when 1280 ms of token-free windows have passed since the wait began.
    for (auto [debounce, confirmedAfter] : {std::pair{1280, 71680}, std::pair{640, 61440}, std::pair{0, 51200},
                                            std::pair{-5, 51200}}) {
        LoadedEou eou({}, debounce);
        const auto clip = debounceClip().samples;
        size_t fedUpTo = 0;
        int confirmedAt = 0;
        for (int window = 0; window <= 13; ++window) {
            const size_t end = size_t(window) * 5120 + 10080;
            eou.feed(slice(clip, fedUpTo, end));
            fedUpTo = end;
            if (!confirmedAt && await(eou.manager->eouDetected())) confirmedAt = (window + 1) * 5120;
        }
        EXPECT_EQ(confirmedAt, confirmedAfter) << debounce;
        EXPECT_EQ(await(eou.manager->eouTimestampsMs()), std::vector<int>{confirmedAfter / 16}) << debounce;
    }
}

TEST(StreamingEouResultTest, ATokenCancelsTheWait) {
    LoadedEou eou;
    auto& m = *eou.manager;
    // Pause in window 1, a word in window 3 (cancels), the pause again in window 5; then silence.
    const auto clip = ToneClip().tone(0, 5120).tone(4, 5120).silence(5120).tone(1, 5120).silence(5120)
                          .tone(4, 5120).silence(5120 * 3 + 4960).samples;
    eou.feed(slice(clip, 0, 5 * 5120 + 4960));
    EXPECT_FALSE(await(m.eouDetected()));
    eou.feed(slice(clip, 5 * 5120 + 4960, clip.size()));
    EXPECT_FALSE(await(m.eouDetected())) << "only three token-free windows after the second pause";
    eou.feed(zeros(5120));
    EXPECT_TRUE(await(m.eouDetected()));
    EXPECT_EQ(await(m.eouTimestampsMs()), std::vector<int>{(9 + 1) * 320});
}

TEST(StreamingEouResultTest, TokenTimesFollowTheWindowsFrames) {
    struct Case {
        StreamingChunkSize size;
        std::vector<int> starts;  // sample where each tone word begins
    };
    const Case cases[] = {{StreamingChunkSize::ms160, {640, 2560, 3840}},
                          {StreamingChunkSize::ms320, {1280, 6400, 12800}},
                          {StreamingChunkSize::ms1280, {1280, 12800, 25600}}};
    for (const auto& c : cases) {
        TinyEouOptions options;
        options.size = c.size;
        LoadedEou eou(options);
        ToneClip clip;
        for (size_t k = 0; k < c.starts.size(); ++k) {
            clip.silence(c.starts[k] - int64_t(clip.samples.size()));
            clip.tone(int(k), 1280);
        }
        clip.silence(20480 * 2);
        eou.feed(clip.samples);
        std::vector<int> expected;
        for (int s : c.starts) expected.push_back(s / 16);
        EXPECT_EQ(await(eou.manager->tokenTimestampsMs()), expected) << geometry(c.size).name;
        EXPECT_EQ(await(eou.manager->rawTokenStrings()), (std::vector<std::string>{"\u2581hel", "lo", "\u2581world"}));
    }
}

TEST(StreamingEouResultTest, AnUnknownIdReachesOnlyTheRawPieces) {
    TinyEouOptions options;
    options.tokenIds = {10, 1500, 12};
    options.pieces = {"\u2581hel", "", "\u2581world"};
    LoadedEou eou(options);
    // The family's vocabulary stops at 1025: 1500 has no piece.
    eou.feed(ToneClip().tone(0, 5120).tone(1, 5120).tone(2, 5120).silence(10080).samples);
    EXPECT_EQ(await(eou.manager->rawTokenStrings()), (std::vector<std::string>{"\u2581hel", "<id:1500>", "\u2581world"}));
    EXPECT_EQ(await(eou.manager->currentTranscript()), "hel world");
}

TEST(StreamingEouResultTest, FinishDecodesEverySampleAppended) {
    {  // 100 samples on ms160: one window of which 2460 samples are zeros.
        TinyEouOptions options;
        options.size = StreamingChunkSize::ms160;
        LoadedEou eou(options, 1280, true);
        await(eou.manager->appendSamples(ToneClip().tone(0, 100).samples));
        await(eou.manager->finish());
        EXPECT_EQ(cacheCount(await(eou.manager->encoderCaches())), 1);
        EXPECT_EQ(await(eou.manager->bufferedSampleCount()), 0u);
    }
    {  // ms320 with a word in the last 310 ms of a 630 ms buffer: a window does not decode it, two do.
        LoadedEou eou;
        await(eou.manager->appendSamples(ToneClip().tone(0, 5120).tone(1, 4959).samples));
        EXPECT_EQ(await(eou.manager->finish()), "hello");
        EXPECT_EQ(cacheCount(await(eou.manager->encoderCaches())), 2);
        // finish emptied the results, the stream clock keeps running until reset.
        EXPECT_EQ(await(eou.manager->currentTranscript()), "");
        EXPECT_TRUE(await(eou.manager->tokenTimestampsMs()).empty());
    }
    {  // Without models nothing is buffered: finish returns "".
        StreamingEouAsrManager m;
        EXPECT_EQ(await(m.finish()), "");
    }
}

TEST(StreamingEouResultTest, AFailedWindowIsRetriedFromTheSameState) {
    const auto clip = ToneClip().tone(0, 5120).tone(1, 5120).silence(5120).tone(2, 5120).tone(4, 5120)
                          .silence(5120 * 6).samples;
    LoadedEou clean;
    Collected cleanSeen;
    cleanSeen.attach(*clean.manager);
    clean.feed(clip);
    const auto cleanText = await(clean.manager->currentTranscript());
    const auto cleanTimes = await(clean.manager->tokenTimestampsMs());
    const auto cleanEou = await(clean.manager->eouTimestampsMs());
    ASSERT_EQ(cleanText, "hello world");

    for (int failingCall : {1, 2, 3, 6, 9}) {
        std::shared_ptr<FailingModel> joint;
        auto wrapper = [&](const std::string& name, quill::ml::MLModelPtr model) -> StreamingModelPtr {
            auto wrapped = StreamingModel::wrap(std::move(model));
            if (name != "joint_decision") return wrapped;
            joint = std::make_shared<FailingModel>(wrapped, std::vector<int>{failingCall});
            return joint;
        };
        LoadedEou eou({}, 1280, false, wrapper);
        Collected seen;
        seen.attach(*eou.manager);
        await(eou.manager->appendSamples(clip));
        EXPECT_THROW(await(eou.manager->processBufferedAudio()), std::runtime_error);
        await(eou.manager->processBufferedAudio());
        EXPECT_EQ(await(eou.manager->currentTranscript()), cleanText) << failingCall;
        EXPECT_EQ(await(eou.manager->tokenTimestampsMs()), cleanTimes) << failingCall;
        EXPECT_EQ(await(eou.manager->eouTimestampsMs()), cleanEou) << failingCall;
        EXPECT_EQ(seen.partials, cleanSeen.partials) << failingCall;
        EXPECT_EQ(cacheCount(await(eou.manager->encoderCaches())), cacheCount(await(clean.manager->encoderCaches())));
    }
}

// ---- end to end ----

namespace {
std::vector<quill::audio::AudioBuffer> readPieces(const fs::path& path, uint32_t frames) {
    quill::audio::AudioFileReader reader(path);
    std::vector<quill::audio::AudioBuffer> pieces;
    for (;;) {
        auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), frames);
        reader.read(*buffer, frames);
        if (buffer->frameLength() == 0) break;
        pieces.push_back(std::move(*buffer));
    }
    return pieces;
}
}  // namespace

TEST(StreamingEouEndToEndTest, AStereoFileFedIn20MsPiecesGivesTheSameResultAsOnePiece) {
    quill::testing::TempDir dir("wt-streaming-e2e-");
    // Words "hel", "lo", "world", then the pause tone and silence, at 44.1 kHz in two channels.
    const double rate = 44100;
    struct Segment {
        int tone;  // -1 silence
        double seconds;
    };
    const Segment segments[] = {{-1, 0.2}, {0, 0.4}, {1, 0.4}, {-1, 0.3}, {2, 0.5}, {-1, 0.2}, {4, 0.4}, {-1, 2.0}};
    std::vector<float> left, right;
    for (const auto& s : segments) {
        const size_t n = size_t(s.seconds * rate);
        for (size_t i = 0; i < n; ++i) {
            const double t = double(left.size()) / rate;
            const float v = s.tone < 0 ? 0.0f : float(0.5 * std::sin(2 * std::numbers::pi * asrtest::toneFrequency(s.tone) * t));
            left.push_back(v);
            right.push_back(v);
        }
    }
    const fs::path wav = dir / "clip.wav";
    {
        quill::audio::AudioFileWriter writer(wav, {"wav", "pcm_f32le", 44100, 2, 0});
        const float* channels[] = {left.data(), right.data()};
        writer.writePlanar(channels, left.size());
        writer.finish();
    }
    struct Run {
        std::vector<std::string> partials, eous;
        std::vector<int> times, eouTimes;
        std::string text;
    };
    auto run = [&](uint32_t pieceFrames) {
        LoadedEou eou;
        Collected seen;
        seen.attach(*eou.manager);
        for (const auto& piece : readPieces(wav, pieceFrames)) {
            await(eou.manager->appendAudio(piece));
            await(eou.manager->processBufferedAudio());
        }
        Run r;
        r.times = await(eou.manager->tokenTimestampsMs());
        r.eouTimes = await(eou.manager->eouTimestampsMs());
        r.text = await(eou.manager->finish());
        r.partials = seen.partials;
        r.eous = seen.eous;
        return r;
    };
    const Run pieces = run(882);
    EXPECT_EQ(pieces.text, "hello world");
    EXPECT_EQ(pieces.partials, (std::vector<std::string>{"hel", "hello", "hello world"}));
    EXPECT_EQ(pieces.eous, std::vector<std::string>{"hello world"});
    ASSERT_EQ(pieces.eouTimes.size(), 1u);
    // The pause starts at 2.0 s: its window ends at 2.24 s (the wait begins), confirmed 1280 ms later.
    EXPECT_EQ(pieces.eouTimes[0], 2240 + 1280);
    ASSERT_EQ(pieces.times.size(), 3u);
    EXPECT_NEAR(pieces.times[0], 200, 80);
    EXPECT_NEAR(pieces.times[1], 600, 80);
    EXPECT_NEAR(pieces.times[2], 1300, 80);

    const Run whole = run(uint32_t(left.size()));
    EXPECT_EQ(whole.text, pieces.text);
    EXPECT_EQ(whole.partials, pieces.partials);
    EXPECT_EQ(whole.eouTimes, pieces.eouTimes);
    EXPECT_EQ(whole.times, pieces.times);
}

// ---- download ----

TEST(StreamingEouDownloadTest, TheDefaultFormFetchesIntoTheDoubledFolder) {
    quill::testing::TempDir dir("wt-streaming-download-");
    quill::setApplicationSupportOverride(dir / "Support");
    ModelRegistry::setBaseURL(std::nullopt);
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    const fs::path source = dir / "source";
    writeTinyEouFamily(source, {});
    streamtest::publishRepoFolder(hub, Repo::parakeetEou320, source);
    StreamingEouAsrManager m;
    std::vector<double> progress;
    std::mutex mutex;
    await(m.loadModels(std::nullopt, std::nullopt,
                       [&](const DownloadProgress& p) {
                           std::lock_guard lock(mutex);
                           progress.push_back(p.fractionCompleted);
                       },
                       HubSession{}));
    const fs::path folder = ModelHub::defaultModelsDirectory() / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "320ms";
    EXPECT_TRUE(fs::exists(folder / "streaming_encoder.mlmodelc" / "model.mil")) << folder;
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_FALSE(progress.empty());
    await(m.appendSamples(ToneClip().tone(0, 5120).tone(1, 5120).silence(10080).samples));
    EXPECT_EQ(await(m.finish()), "hello");
    quill::setApplicationSupportOverride(std::nullopt);
}
