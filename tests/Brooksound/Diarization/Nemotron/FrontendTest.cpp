#include <gtest/gtest.h>

#include <algorithm>

#include "../Streaming/TinySortformer.hpp"
#include "Brooksound/Diarization/Nemotron/Nemotron3Frontend.hpp"

using namespace brooksound;
using namespace diartest;

namespace {

// chunkLen 9, no left context, right context 4: core 72, right 32, capacity 104 mel frames.
Nemotron3Config withLeft(int64_t left) {
    Nemotron3Config c = Nemotron3Config::fast();
    c.chunkLeftContext = left;
    return c;
}

std::vector<float> speechLike(double seconds) {
    Clip clip;
    while (double(clip.samples.size()) < seconds * 16000) clip.tone(kToneA, 0.13).noise(0.07, 0.05f).tone(kToneB, 0.11).silence(0.03);
    clip.samples.resize(size_t(seconds * 16000));
    return clip.samples;
}

std::vector<Nemotron3Chunk> streamed(const Nemotron3Config& config, const std::vector<float>& audio, size_t piece,
                                     int64_t* framesBeforeFlush = nullptr) {
    Nemotron3StreamingFrontend frontend(config);
    std::vector<Nemotron3Chunk> chunks;
    for (size_t at = 0; at < audio.size(); at += piece) {
        frontend.appendAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
        while (auto c = frontend.nextChunk(false)) chunks.push_back(std::move(*c));
        // Only the audio the next frames still need stays buffered.
        EXPECT_LE(frontend.bufferedSamples(), 512 + int64_t(piece));
    }
    if (framesBeforeFlush) *framesBeforeFlush = frontend.melFramesComputed();
    while (auto c = frontend.nextChunk(true)) chunks.push_back(std::move(*c));
    EXPECT_FALSE(frontend.nextChunk(true)) << "a repeated flush computes nothing new";
    return chunks;
}

std::vector<Nemotron3Chunk> batch(const Nemotron3Config& config, const std::vector<float>& audio) {
    auto mel = makeNemotron3MelSpectrogram(0.97f);
    auto features = mel.computeFlat(audio);
    const int64_t frames = audio.empty() ? 0 : features.frameCount;
    Nemotron3FeatureLoader loader(config, features.features, frames, frames);
    std::vector<Nemotron3Chunk> chunks;
    while (auto c = loader.next()) chunks.push_back(std::move(*c));
    return chunks;
}

void expectSameChunks(const std::vector<Nemotron3Chunk>& a, const std::vector<Nemotron3Chunk>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(a[i].chunkLength, b[i].chunkLength);
        EXPECT_EQ(a[i].leftContext, b[i].leftContext);
        EXPECT_EQ(a[i].rightContext, b[i].rightContext);
        ASSERT_EQ(a[i].features.size(), b[i].features.size());
        float worst = 0;
        for (size_t k = 0; k < a[i].features.size(); ++k) worst = std::max(worst, std::abs(a[i].features[k] - b[i].features[k]));
        EXPECT_LT(worst, 1e-4f);
    }
}

} // namespace

TEST(Nemotron3FrontendTest, AnyPieceSizeGivesTheBatchChunks) {
    const auto audio = speechLike(1.0);
    const auto expected = batch(withLeft(0), audio);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[0].chunkLength, 101);
    EXPECT_EQ(expected[0].rightContext, 29);
    EXPECT_EQ(expected[1].chunkLength, 29);
    EXPECT_EQ(expected[1].rightContext, 0);
    EXPECT_EQ(expected[1].features.size(), size_t(104 * 128));
    // Rows past the content are zero.
    EXPECT_TRUE(std::all_of(expected[1].features.begin() + 29 * 128, expected[1].features.end(), [](float v) { return v == 0; }));
    for (size_t piece : {size_t(1), size_t(160), size_t(7919)}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        int64_t beforeFlush = 0;
        const auto chunks = streamed(withLeft(0), audio, piece, &beforeFlush);
        EXPECT_EQ(beforeFlush, 99);
        expectSameChunks(chunks, expected);
    }
}

TEST(Nemotron3FrontendTest, FirstChunkWaitsForItsRightContext) {
    const auto audio = speechLike(1.2);
    Nemotron3StreamingFrontend frontend(withLeft(0));
    // 103 frames need 103 * 160 + 256 - 160 samples; frame 104 arrives with sample 16736.
    frontend.appendAudio(std::span(audio).first(16735));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed(), 103);
    frontend.appendAudio(std::span(audio).subspan(16735, 1));
    auto chunk = frontend.nextChunk(false);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunkLength, 104);
    EXPECT_EQ(chunk->leftContext, 0);
    EXPECT_EQ(chunk->rightContext, 32);
    EXPECT_EQ(frontend.nextCoreMel(), 72);
    EXPECT_FALSE(frontend.nextChunk(false));
}

TEST(Nemotron3FrontendTest, LeftContextChunksMatchTheLoader) {
    const auto audio = speechLike(2.5);
    const auto expected = batch(withLeft(1), audio);
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(expected[0].leftContext, 0);
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(expected[i].leftContext, 8);
    EXPECT_EQ(expected[1].chunkLength, 8 + 72 + 32);
    expectSameChunks(streamed(withLeft(1), audio, 997), expected);
}

TEST(Nemotron3FrontendTest, ResetStartsAgainAtSampleZero) {
    const auto first = speechLike(0.7), second = speechLike(1.3);
    Nemotron3StreamingFrontend frontend(withLeft(0));
    frontend.appendAudio(first);
    while (frontend.nextChunk(false)) {}
    frontend.reset();
    EXPECT_EQ(frontend.samplesReceived(), 0);
    EXPECT_EQ(frontend.melFramesComputed(), 0);
    std::vector<Nemotron3Chunk> chunks;
    frontend.appendAudio(second);
    while (auto c = frontend.nextChunk(false)) chunks.push_back(std::move(*c));
    while (auto c = frontend.nextChunk(true)) chunks.push_back(std::move(*c));
    expectSameChunks(chunks, batch(withLeft(0), second));
}

TEST(Nemotron3FrontendTest, ShortAndEmptyInputsGiveNothing) {
    Nemotron3StreamingFrontend frontend(withLeft(0));
    frontend.appendAudio(std::vector<float>(255, 0.1f));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed(), 0);
    frontend.appendAudio(std::vector<float>(1, 0.1f));
    frontend.computeMelFrames(false);
    EXPECT_EQ(frontend.melFramesComputed(), 1);

    Nemotron3StreamingFrontend empty(withLeft(0));
    EXPECT_FALSE(empty.nextChunk(true));
    Nemotron3FeatureLoader loader(withLeft(0), {}, 0, 0);
    EXPECT_FALSE(loader.next());
}
