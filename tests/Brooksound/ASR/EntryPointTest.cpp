#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/MLCompute.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"
#include "TinyAsrFamily.hpp"

using namespace brooksound;
using asrtest::ToneClip;
using asrtest::cycle;
using asrtest::cycleIds;
using asrtest::idsOf;
namespace fs = std::filesystem;

namespace {

class EntryPoints : public ::testing::Test {
protected:
    AsrModels family() {
        auto o = asrtest::cycleOptions(AsrModelVersion::v2);
        auto folder = dir.path() / ("family" + std::to_string(counter++));
        asrtest::writeTinyFamily(folder, o);
        return asrtest::loadTinyFamily(folder, o);
    }
    fs::path writeWav(const std::string& name, const std::vector<float>& samples) {
        auto path = dir.path() / name;
        quill::audio::AudioFileWriter writer(path, {"wav", "pcm_f32le", 16000, 1, 0});
        const float* planes[] = {samples.data()};
        writer.writePlanar(planes, samples.size());
        writer.finish();
        return path;
    }
    // Sample files of the disk-backed path left in the temporary folder.
    size_t streamingLeftovers() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(scratch.path()))
            if (e.path().filename().string().rfind("brooksound-streaming-", 0) == 0) ++n;
        return n;
    }

    quill::testing::TempDir dir{"asr-entry-"};
    quill::testing::TempDir scratch{"asr-scratch-"};
    quill::testing::ScopedEnv tmp{"TMPDIR", scratch.path().string()};
    int counter = 0;
};

} // namespace

TEST_F(EntryPoints, FileLengthPicksWholeReadOrDiskBackedSource) {
    auto models = family();
    struct Case {
        int64_t extraSamples;
        bool streamingEnabled;
        bool viaDisk;
    };
    // 480000 samples is the threshold itself: read whole; one more goes through the disk-backed source
    // unless streaming is off.
    for (const auto& c : {Case{0, true, false}, Case{1, true, true}, Case{1, false, false}}) {
        auto clip = cycle(30);
        clip.silence(c.extraSamples);
        auto file = writeWav("clip" + std::to_string(counter++) + ".wav", clip.samples);
        auto config = ASRConfig::defaultConfig();
        config.streamingEnabled = c.streamingEnabled;
        AsrManager manager(config, models);
        audiotest::LogCapture logs;
        TdtDecoderState state(2);
        auto r = asrtest::await(manager.transcribeURL(file, state));
        EXPECT_EQ(idsOf(r), cycleIds(30)) << c.extraSamples << " " << c.streamingEnabled;
        EXPECT_NEAR(r.duration, double(clip.samples.size()) / 16000.0, 1e-9);
        bool streamed = !logs.messages("AudioSourceFactory", quill::LogType::debug).empty();
        EXPECT_EQ(streamed, c.viaDisk) << c.extraSamples << " " << c.streamingEnabled;
        EXPECT_EQ(streamingLeftovers(), 0u);
    }
}

TEST_F(EntryPoints, DiskBackedSourceDecodesShortFilesAndRemovesItsSampleFile) {
    AsrManager manager(ASRConfig::defaultConfig(), family());
    auto shortFile = writeWav("short.wav", ToneClip().tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).samples);
    auto r = asrtest::await(manager.transcribeSource(shortFile));
    EXPECT_EQ(r.text, "hello world");
    EXPECT_EQ(streamingLeftovers(), 0u);

    auto tooShort = writeWav("tiny.wav", ToneClip().tone(0, 4799).samples);
    try {
        asrtest::await(manager.transcribeSource(tooShort));
        FAIL() << "4799 samples must be refused";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::invalidAudioData);
    }
    EXPECT_EQ(streamingLeftovers(), 0u);

    TdtDecoderState state(2);
    EXPECT_ANY_THROW(asrtest::await(manager.transcribeURL(dir.path() / "missing.wav", state)));
    EXPECT_ANY_THROW(asrtest::await(manager.transcribeSource(dir.path() / "missing.wav")));

    AsrManager empty;
    try {
        asrtest::await(empty.transcribeSource(shortFile));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
    EXPECT_EQ(streamingLeftovers(), 0u);
}

TEST_F(EntryPoints, BufferIsConvertedBeforeDecoding) {
    AsrManager manager(ASRConfig::defaultConfig(), family());
    // 48 kHz stereo: the tones on the left channel, silence on the right; the mixdown halves the level.
    auto mono = ToneClip().tone(0, 8000, 0.9f).tone(1, 8000, 0.9f).silence(8000).tone(2, 8000, 0.9f).samples;
    std::vector<float> left;
    for (float s : mono)
        for (int k = 0; k < 3; ++k) left.push_back(s);  // repeat: a coarse upsampling is enough here
    std::vector<float> right(left.size(), 0.0f);
    auto buffer = quill::audio::AudioBuffer::make({48000, 2, quill::audio::SampleFormat::float32, false},
                                                  uint32_t(left.size()));
    ASSERT_TRUE(buffer);
    const float* planes[] = {left.data(), right.data()};
    buffer->storePlanarFloat(planes, uint32_t(left.size()));
    buffer->setFrameLength(uint32_t(left.size()));
    TdtDecoderState state(2);
    auto r = asrtest::await(manager.transcribeBuffer(*buffer, state));
    EXPECT_EQ(r.text, "hello world");
    EXPECT_NEAR(r.duration, double(mono.size()) / 16000.0, 0.01);
}

TEST_F(EntryPoints, CancellingALongRunStopsItAndFailsItsProgress) {
    auto config = ASRConfig::defaultConfig();
    config.parallelChunkConcurrency = 4;
    AsrManager manager(config, family());
    auto stream = asrtest::await(manager.progressStream());
    // Ten minutes: about forty chunks, far more than can finish before the cancellation lands.
    auto audio = std::make_shared<std::vector<float>>(cycle(600).samples);
    auto state = std::make_shared<TdtDecoderState>(2);
    auto run = quill::spawn([&manager, audio, state]() -> asio::awaitable<ASRResult> {
        co_return co_await manager.transcribeSamples(*audio, *state);
    });
    // Wait for the first fraction after 0.0, then cancel.
    auto firstStep = quill::runBlocking([stream]() -> asio::awaitable<std::vector<double>> {
        std::vector<double> seen;
        while (seen.size() < 2) {
            auto v = co_await stream.next();
            if (!v) break;
            seen.push_back(*v);
        }
        co_return seen;
    });
    ASSERT_EQ(firstStep.size(), 2u);
    auto cancelledAt = std::chrono::steady_clock::now();
    run.cancel();
    EXPECT_THROW(run.get(), quill::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(30));
    // The stream ends with the same error rather than with 1.0.
    EXPECT_THROW(quill::runBlocking([stream]() -> asio::awaitable<void> {
                     for (;;) {
                         auto v = co_await stream.next();
                         if (!v) co_return;
                         if (*v >= 1.0) throw std::logic_error("finished despite the cancellation");
                     }
                 }),
                 quill::CancellationError);
    // The manager serves the next call.
    TdtDecoderState fresh(2);
    EXPECT_EQ(idsOf(asrtest::await(manager.transcribeSamples(cycle(4).samples, fresh))), cycleIds(4));
}

TEST_F(EntryPoints, ManyChunksMergeTheSameWhateverThePoolSize) {
    auto models = family();
    auto clip = cycle(100);  // 1600000 samples: eight chunks
    std::vector<std::vector<int>> runs;
    // Workers never outnumber the runtime's thread budget; pin it so that the pool sizes asked for hold on
    // a machine with fewer cores.
    const int budget = quill::ml::computeThreads();
    quill::ml::setComputeThreads(4);
    for (int64_t concurrency : {1, 3, 4}) {
        auto config = ASRConfig::defaultConfig();
        config.parallelChunkConcurrency = concurrency;
        AsrManager manager(config, models);
        audiotest::LogCapture logs;
        TdtDecoderState state(2);
        runs.push_back(idsOf(asrtest::await(manager.transcribeSamples(clip.samples, state))));
        auto pool = logs.messages("ASR", quill::LogType::debug);
        bool logged = std::find(pool.begin(), pool.end(),
                                "ChunkProcessor using worker pool of size " + std::to_string(concurrency)) != pool.end();
        EXPECT_EQ(logged, concurrency > 1) << concurrency;
    }
    {
        // A budget of two threads caps a pool of four at two workers.
        quill::ml::setComputeThreads(2);
        auto config = ASRConfig::defaultConfig();
        config.parallelChunkConcurrency = 4;
        AsrManager manager(config, models);
        audiotest::LogCapture logs;
        TdtDecoderState state(2);
        runs.push_back(idsOf(asrtest::await(manager.transcribeSamples(clip.samples, state))));
        auto pool = logs.messages("ASR", quill::LogType::debug);
        EXPECT_NE(std::find(pool.begin(), pool.end(), "ChunkProcessor using worker pool of size 2"), pool.end());
    }
    quill::ml::setComputeThreads(budget);
    EXPECT_EQ(runs[3], runs[0]);
    EXPECT_EQ(runs[0], cycleIds(100));
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

TEST_F(EntryPoints, ChunkTokenTimesLieOnTheWholeAudiosFrameGrid) {
    // Tone i starts at sample 16000·i, i.e. at frame 12.5·i: tones two apart start exactly 25 frames
    // apart, so their tokens must too, whichever chunk (with or without left context) decoded them.
    auto config = ASRConfig::defaultConfig();
    config.seamGapRepair = false;
    AsrManager manager(config, family());
    TdtDecoderState state(2);
    auto r = asrtest::await(manager.transcribeSamples(cycle(40).samples, state));
    ASSERT_EQ(idsOf(r), cycleIds(40));
    const auto& t = *r.tokenTimings;
    // From token 1: the first token's start is held at 0 by the emission delay.
    for (size_t i = 1; i + 2 < t.size(); ++i)
        EXPECT_NEAR(t[i + 2].startTime - t[i].startTime, 2.0, 1e-9) << "tokens " << i << " and " << i + 2;
    // And the first window agrees with the single-window path.
    auto single = asrtest::await(manager.transcribeSamples(cycle(15).samples, state));
    for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(t[i].startTime, (*single.tokenTimings)[i].startTime, 1e-9) << i;
}
