// A clip of tone words goes from a 44.1 kHz stereo WAV through the audio converter and, in 20 ms
// buffers, through a sliding-window session over the tiny batch family and through the English streaming
// recognizer downloaded from the loopback hub.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "../ASR/TinyAsrFamily.hpp"
#include "../Models/FakeHub.hpp"
#include "../MultilingualStreaming/TinyMultilingualFamily.hpp"
#include "Brooksound/ASR/Live/SlidingWindowAsrSession.hpp"
#include "Brooksound/ASR/Live/StreamingNemotronAsrManager.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "LiveTestSupport.hpp"
#include "NemotronRepository.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using asrtest::await;
namespace fs = std::filesystem;

namespace {

// Tones 2, 3, 4, 6 in turn, half a second each with half a second of silence after it.
const std::vector<int> kTones{2, 3, 4, 6};

void writeClip(const fs::path& path, int seconds) {
    const int rate = 44100;
    std::vector<float> left(size_t(seconds) * rate, 0.0f);
    for (int s = 0; s < seconds; ++s) {
        const double f = 400.0 * (kTones[size_t(s) % kTones.size()] + 1);
        for (int i = 0; i < rate / 2; ++i)
            left[size_t(s) * rate + size_t(i)] = 0.4f * float(std::sin(2 * std::numbers::pi * f * i / rate));
    }
    std::vector<float> right = left;
    quill::audio::AudioFileWriter writer(path, {"wav", "pcm_s16le", rate, 2, 0});
    const float* channels[] = {left.data(), right.data()};
    writer.writePlanar(channels, left.size());
    writer.finish();
}

std::vector<quill::audio::AudioBuffer> twentyMsBuffers(const std::vector<float>& samples) {
    std::vector<quill::audio::AudioBuffer> out;
    for (size_t i = 0; i < samples.size(); i += 320)
        out.push_back(livetest::monoBuffer({samples.begin() + long(i), samples.begin() + long(std::min(samples.size(), i + 320))}));
    return out;
}

std::string repeated(const std::vector<std::string>& words, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (out.empty() ? "" : " ") + words[size_t(i) % words.size()];
    return out;
}

struct EndToEnd : ::testing::Test {
    quill::testing::TempDir dir{"wt-cluster-live-e2e-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    const int seconds = 40;
    std::vector<float> clip;

    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path());
        writeClip(dir / "clip.wav", seconds);
        clip = AudioConverter().resampleAudioFile(dir / "clip.wav");
        ASSERT_NEAR(double(clip.size()), seconds * 16000.0, 16.0);
    }
    void TearDown() override { quill::setApplicationSupportOverride(std::nullopt); }
};

TEST_F(EndToEnd, SlidingWindowSessionTranscribesTheClip) {
    asrtest::writeTinyFamily(AsrModels::defaultCacheDirectory(AsrModelVersion::v3),
                             asrtest::cycleOptions(AsrModelVersion::v3));
    auto session = std::make_shared<SlidingWindowAsrSession>();
    auto manager = await(session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    for (const auto& buffer : twentyMsBuffers(clip)) manager->streamAudio(buffer);
    EXPECT_EQ(await(manager->finish()), repeated({"world", "w3", "w4", "w6"}, seconds));
    auto c = await(manager->counters());
    ASSERT_EQ(c.accumulatedTokenTimestamps.size(), size_t(seconds));
    for (size_t i = 0; i < c.accumulatedTokenTimestamps.size(); ++i) {
        // Word i starts within its own second (12.5 frames per second; a frame early at most).
        EXPECT_GE(c.accumulatedTokenTimestamps[i], int(i * 12.5) - 1) << i;
        if (i > 0) EXPECT_GT(c.accumulatedTokenTimestamps[i], c.accumulatedTokenTimestamps[i - 1]);
        EXPECT_LT(c.accumulatedTokenTimestamps[i], int((i + 1) * 12.5)) << i;
    }
    await(session->cleanup());
}

TEST_F(EndToEnd, StreamingRecognizerFromTheHubTranscribesTheClip) {
    mltest::TinyVariantOptions o;
    o.chunkMelFrames = 56;  // 560 ms
    livetest::publishNemotronRepository(hub, Repo::nemotronStreaming560, dir / "repository", o);
    auto manager = std::dynamic_pointer_cast<StreamingNemotronAsrManager>(makeManager(StreamingModelVariant::nemotron560ms));
    ASSERT_TRUE(manager);
    await(manager->loadModels());
    EXPECT_TRUE(fs::exists(dir.path() / "Brooksound" / "Models" / "nemotron-streaming" / "560ms" / "metadata.json"));
    EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (560ms)");
    std::vector<std::string> partials;
    await(manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); }));
    for (const auto& buffer : twentyMsBuffers(clip)) await(manager->processAudioBuffer(buffer));
    auto [text, timings] = await(manager->finishWithTokenTimings());
    std::string expected;
    for (int i = 0; i < seconds; ++i) expected += std::vector<std::string>{" hello", " world", "!", " york"}[size_t(i) % 4];
    EXPECT_EQ(text, expected.substr(1));
    ASSERT_EQ(timings.size(), size_t(seconds));
    for (size_t i = 0; i < timings.size(); ++i) {
        EXPECT_GE(timings[i].startTime, double(i) - 0.08) << i;
        EXPECT_LT(timings[i].startTime, double(i) + 0.6) << i;
        if (i > 0) EXPECT_GT(timings[i].startTime, timings[i - 1].startTime);
    }
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), text);
}

}  // namespace
