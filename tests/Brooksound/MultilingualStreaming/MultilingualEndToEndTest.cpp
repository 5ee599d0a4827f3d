// The recognizer end to end on real parts: the tiny variant downloaded from the loopback hub into a
// temporary models root, a 30 s recording written as a 44.1 kHz stereo WAV, read back and fed as 20 ms
// buffers that the recognizer's own converter brings to 16 kHz mono.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "../Models/FakeHub.hpp"
#include "MultilingualTestSupport.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"

namespace {

using namespace mltest;
namespace fs = std::filesystem;

constexpr double kRate = 44100;

// Word k at second s (0.3 s of its tone), for a 30 s recording.
struct Word {
    int tone;
    double at;
};
const std::vector<Word> kWords{{kToneEn, 0.2},    {kToneHello, 1},  {kToneWorld, 5}, {kToneKnew, 11},
                               {kToneYork, 15},   {kToneHello, 21}, {kToneWorld, 25}};
const std::vector<std::string> kRunningText{"hello",           "hello world",           "hello world knew",
                                            "hello world knew york", "hello world knew york hello",
                                            "hello world knew york hello world"};

// The words as a 44.1 kHz stereo recording (the right channel a little quieter).
fs::path writeRecording(const fs::path& folder) {
    std::vector<float> left(size_t(30 * kRate), 0.0f);
    for (const auto& w : kWords) {
        const double f = 400.0 * (w.tone + 1);
        const size_t start = size_t(w.at * kRate);
        for (size_t i = 0; i < size_t(0.3 * kRate); ++i)
            left[start + i] = 0.3f * float(std::sin(2 * std::numbers::pi * f * double(i) / kRate));
    }
    std::vector<float> right(left.size());
    for (size_t i = 0; i < left.size(); ++i) right[i] = 0.8f * left[i];
    const fs::path path = folder / "recording.wav";
    quill::audio::AudioFileWriter writer(path, quill::audio::AudioFileSettings{"wav", "pcm_s16le", int(kRate), 2, 0});
    const float* channels[] = {left.data(), right.data()};
    writer.writePlanar(channels, left.size());
    writer.finish();
    return path;
}

// The recording's 20 ms buffers in their file format.
std::vector<quill::audio::AudioBuffer> twentyMillisecondBuffers(const fs::path& path) {
    quill::audio::AudioFileReader reader(path);
    EXPECT_EQ(reader.processingFormat().sampleRate, kRate);
    EXPECT_EQ(reader.processingFormat().channelCount, 2);
    std::vector<quill::audio::AudioBuffer> buffers;
    while (reader.framePosition() < reader.length()) {
        auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), 882);
        reader.read(*buffer, 882);
        if (buffer->frameLength() == 0) break;
        buffers.push_back(std::move(*buffer));
    }
    return buffers;
}

class MultilingualEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        writeTinyVariant(source.path(), {});
        publishTinyVariant(hub, "multilingual/560ms", source.path());
        variant = await(Manager::downloadVariant("auto", 560, root.path(), nullptr));
        buffers = twentyMillisecondBuffers(writeRecording(source.path()));
    }

    // A recognizer on the downloaded variant with the process's standard switches.
    std::shared_ptr<Manager> load(ModelCounters* counters = nullptr) {
        auto m = std::make_shared<Manager>();
        m->setProcessSettings(brooksound::MultilingualEnvironment::ProcessSettings{});
        if (counters) m->setModelWrapper(counters->wrapper());
        await(m->loadModels(variant));
        return m;
    }

    // Every buffer through processBuffer; the partials the recognizer reported.
    std::vector<std::string> feed(Manager& m, size_t from = 0, size_t to = SIZE_MAX) {
        auto partials = std::make_shared<std::vector<std::string>>();
        std::function<void(const std::string&)> collect = [partials](const std::string& t) { partials->push_back(t); };
        await(m.setPartialCallback(collect));
        for (size_t i = from; i < std::min(to, buffers.size()); ++i) await(m.processBuffer(buffers[i]));
        return *partials;
    }

    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir source{"wt-multiling-e2e-src-"};
    quill::testing::TempDir root{"wt-multiling-e2e-models-"};
    fs::path variant;
    std::vector<quill::audio::AudioBuffer> buffers;
};

}  // namespace

TEST_F(MultilingualEndToEnd, ARecordingFedInTwentyMillisecondBuffersGivesRunningPartialsAndTheFinalText) {
    EXPECT_EQ(variant, root / "nemotron-multilingual" / "multilingual" / "560ms");
    ASSERT_EQ(buffers.size(), 1500u);
    auto m = load();
    const auto partials = feed(*m);
    std::vector<std::string> distinct;
    for (const auto& p : partials) {
        if (p.empty() || (!distinct.empty() && distinct.back() == p)) continue;
        distinct.push_back(p);
    }
    EXPECT_EQ(distinct, kRunningText);
    EXPECT_EQ(await(m->finish()), kRunningText.back());
    const auto summary = await(m->lastFinishSummary());
    EXPECT_EQ(summary.detectedLanguage, "en");
    EXPECT_EQ(summary.processedChunks, 54);  // 30 s in 560 ms chunks, the padded rest included
}

TEST_F(MultilingualEndToEnd, AForcedLanguageSeedsTheDecoderAndIsReported) {
    auto m = load();
    await(m->setLanguage("de"));
    await(m->setUseForcedPrefix(true));
    await(m->reset());
    EXPECT_EQ(await(m->snapshot()).lastToken, kDe);
    feed(*m);
    EXPECT_EQ(await(m->finish()), kRunningText.back());
    EXPECT_EQ(await(m->lastFinishSummary()).detectedLanguage, "de");
}

TEST_F(MultilingualEndToEnd, ASegmentLoopWithResetsReturnsEachSegmentsText) {
    auto m = load();
    // 10 s segments (500 buffers each), each decoded from a clean state.
    std::vector<std::string> texts;
    for (size_t segment = 0; segment < 3; ++segment) {
        if (segment > 0) await(m->reset());
        feed(*m, segment * 500, segment * 500 + 500);
        texts.push_back(await(m->finish()));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"hello world", "knew york", "hello world"}));
}

TEST_F(MultilingualEndToEnd, AVocabularyTermChangesAPick) {
    auto m = load();
    await(m->configureVocabularyBias({brooksound::CustomVocabularyTerm("New York")}));
    feed(*m);
    EXPECT_EQ(await(m->finish()), "hello world new york hello world");
}

TEST_F(MultilingualEndToEnd, AFailureAtTheJointsNthCallThenARetryEqualsACleanRun) {
    auto clean = load();
    feed(*clean);
    const auto expected = await(clean->finishWithTokenTimings());
    for (int failing : {1, 4, 9}) {
        SCOPED_TRACE(failing);
        ModelCounters counters;
        auto m = load(&counters);
        counters.models["joint"]->failAt({counters.calls("joint") + failing});
        size_t failures = 0;
        for (size_t i = 0; i < buffers.size(); ++i) {
            try {
                await(m->processBuffer(buffers[i]));
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "injected prediction failure");
                ++failures;
                await(m->processSamples({}));  // the retry reruns the failed chunk
            }
        }
        EXPECT_EQ(failures, 1u);
        const auto result = await(m->finishWithTokenTimings());
        EXPECT_EQ(result.first, expected.first);
        EXPECT_EQ(ids(result.second), ids(expected.second));
        ASSERT_EQ(result.second.size(), expected.second.size());
        for (size_t i = 0; i < result.second.size(); ++i)
            EXPECT_DOUBLE_EQ(result.second[i].startTime, expected.second[i].startTime);
    }
}
