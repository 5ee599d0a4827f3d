#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Brooksound/Diarization/LSEEND/LSEENDFeatureProvider.hpp"
#include "TinyLSEEND.hpp"

using namespace brooksound;
using namespace diartest;

namespace {

std::vector<float> tone(size_t count, double frequency = 700.0, float amplitude = 0.3f) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / 16000.0));
    return out;
}

std::vector<float> maskOf(const LSEENDInput& input) { return input.decoderMask->toFloats(); }

} // namespace

TEST(StreamingChunkQueueTest, SizesFollowTheGeometry) {
    LSEENDFeatureProvider provider(tinyLSEENDMetadata());
    struct Case {
        StreamingChunkQueue queue;
        int64_t stride, chunk, left, context, padded;
    };
    const Case cases[] = {{provider.melQueue(), 80, 1600, 240, 240, 1840}, {provider.audioQueue(), 1, 3200, 256, 352, 3552}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.queue.stride(), c.stride);
        EXPECT_EQ(c.queue.chunkFloats(), c.chunk);
        EXPECT_EQ(c.queue.leftContextFloats(), c.left);
        EXPECT_EQ(c.queue.contextFloats(), c.context);
        EXPECT_EQ(c.queue.paddedChunkFloats(), c.padded);
        EXPECT_EQ(c.queue.pendingCount(), c.left) << "the left context starts as zeros";
    }
    EXPECT_EQ(provider.flushSampleCount(), 2016);
    EXPECT_EQ(provider.decoderMaskPattern(), (std::vector<float>{0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(provider.input().melFeatures->count(), 1840);
}

TEST(StreamingChunkQueueTest, WindowsOverlapByTheContext) {
    StreamingChunkQueue queue(4, 1, 2, 1);
    std::vector<float> values(11); // 1 zero of left context in front: 12 pending = 2.25 chunks + context
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i + 1);
    queue.append(values);
    EXPECT_EQ(queue.availableChunks(), 2);
    auto all = queue.popAllChunks();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(queue.pendingCount(), 4) << "the partial chunk and the context stay";
    EXPECT_FALSE(queue.popChunk());
    queue.appendZeros(3);
    auto next = queue.popChunk();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, (std::vector<float>{8, 9, 10, 11, 0, 0, 0}));
    queue.reset();
    EXPECT_EQ(queue.pendingCount(), 1);
    EXPECT_FALSE(queue.isEmpty());
    StreamingChunkQueue noContext(4, 0, 0, 1);
    EXPECT_TRUE(noContext.isEmpty());
}

TEST(LSEENDFeatureProviderTest, FirstWindowNeedsAWholeAudioChunk) {
    LSEENDFeatureProvider provider(tinyLSEENDMetadata());
    const auto audio = tone(3296);
    provider.addAudio(std::span(audio).first(3295), std::nullopt, true);
    EXPECT_EQ(provider.readyChunkCount(), 0);
    EXPECT_EQ(provider.melQueue().pendingCount(), 240) << "no mel frame yet";
    provider.addAudio(std::span(audio).subspan(3295), std::nullopt, true);
    EXPECT_EQ(provider.melQueue().pendingCount(), 240 + 20 * 80);
    EXPECT_EQ(provider.readyChunkCount(), 1);

    auto* input = provider.nextInput();
    ASSERT_TRUE(input);
    EXPECT_EQ(maskOf(*input), (std::vector<float>{0, 0, 1, 1, 1}));
    EXPECT_EQ(input->warmupFrames, 2);
    EXPECT_EQ(provider.decoderMaskEnd(), 5);
    EXPECT_FALSE(provider.nextInput());
    provider.addAudio(tone(3200), std::nullopt, true);
    input = provider.nextInput();
    ASSERT_TRUE(input);
    EXPECT_EQ(maskOf(*input), (std::vector<float>{1, 1, 1, 1, 1}));
    EXPECT_EQ(input->warmupFrames, 0);
    EXPECT_EQ(provider.decoderMaskEnd(), 7);
    provider.addAudio(tone(3200), std::nullopt, true);
    ASSERT_TRUE(provider.nextInput());
    EXPECT_EQ(provider.decoderMaskEnd(), 7);
}

TEST(LSEENDFeatureProviderTest, FlushCompletesTheLastChunk) {
    LSEENDFeatureProvider fresh(tinyLSEENDMetadata());
    fresh.flush(false);
    // 256 context + 2016 flush zeros = 2272 pending; 2272 - 352 = 1920, padded by 1280 to a whole chunk.
    EXPECT_EQ(fresh.audioQueue().pendingCount(), 256 + 2016 + 1280);
    LSEENDFeatureProvider processed(tinyLSEENDMetadata());
    processed.flush(true);
    EXPECT_EQ(processed.readyChunkCount(), 1);
    EXPECT_TRUE(processed.nextInput());
    EXPECT_FALSE(processed.nextInput());

    // 1280 samples make the count after the flush zeros a whole chunk plus context: no padding.
    LSEENDFeatureProvider aligned(tinyLSEENDMetadata());
    aligned.addAudio(tone(1280), std::nullopt, false);
    aligned.flush(false);
    EXPECT_EQ(aligned.audioQueue().pendingCount(), 256 + 1280 + 2016);
}

TEST(LSEENDFeatureProviderTest, RunningMeanNormalization) {
    // Constant features (silence) normalize to zeros in every frame; the first frame of any signal does too.
    LSEENDFeatureProvider constant(tinyLSEENDMetadata());
    constant.addAudio(std::vector<float>(3296 + 3200, 0.0f), std::nullopt, true);
    auto* input = constant.nextInput();
    ASSERT_TRUE(input);
    const auto values = input->melFeatures->toFloats();
    for (size_t i = 240; i < values.size(); ++i) ASSERT_EQ(values[i], 0.0f) << i;

    LSEENDFeatureProvider varying(tinyLSEENDMetadata());
    auto audio = tone(3296, 500.0, 0.01f);
    const auto louder = tone(3200, 2500.0, 0.5f);
    audio.insert(audio.end(), louder.begin(), louder.end());
    varying.addAudio(audio, std::nullopt, true);
    input = varying.nextInput();
    ASSERT_TRUE(input);
    const auto first = input->melFeatures->toFloats();
    for (size_t b = 0; b < 80; ++b) EXPECT_EQ(first[240 + b], 0.0f) << "first frame, band " << b;
    double energy = 0;
    for (size_t i = 240 + 80; i < first.size(); ++i) energy += std::abs(first[i]);
    EXPECT_GT(energy, 1.0) << "a changing signal is not flattened";
}

TEST(LSEENDFeatureProviderTest, ResampledAndEmptyAudio) {
    LSEENDFeatureProvider provider(tinyLSEENDMetadata());
    provider.addAudio(std::vector<float>{}, 8000.0, true);
    EXPECT_EQ(provider.audioQueue().pendingCount(), 256);
    provider.addAudio(tone(1000), 16000.0, false);
    EXPECT_EQ(provider.audioQueue().pendingCount(), 256 + 1000);
    provider.addAudio(tone(1000), 8000.0, false);
    EXPECT_NEAR(double(provider.audioQueue().pendingCount()), 256 + 1000 + 2000, 4);
}

TEST(LSEENDFeatureProviderTest, SnapshotAndRestore) {
    LSEENDFeatureProvider provider(tinyLSEENDMetadata());
    provider.addAudio(tone(5000), std::nullopt, true);
    ASSERT_TRUE(provider.nextInput());
    provider.input().state().encRetScale->setValue(0, 4.0);
    const auto snapshot = provider.snapshot();
    const auto melBefore = provider.melQueue().pendingCount();
    const auto audioBefore = provider.audioQueue().pendingCount();

    provider.addAudio(tone(9000, 900.0), std::nullopt, true);
    while (provider.nextInput()) {}
    provider.input().state().encRetScale->setValue(0, 9.0);
    EXPECT_EQ(snapshot.state.encRetScale->value(0), 4.0) << "the snapshot holds a deep copy";

    provider.restore(snapshot, true);
    EXPECT_EQ(provider.melQueue().pendingCount(), melBefore);
    EXPECT_EQ(provider.audioQueue().pendingCount(), audioBefore);
    EXPECT_EQ(provider.decoderMaskEnd(), 5);
    EXPECT_EQ(provider.input().state().encRetScale->value(0), 9.0) << "model state kept";
    provider.restore(snapshot, false);
    EXPECT_EQ(provider.input().state().encRetScale->value(0), 4.0);

    // The same audio after a restore gives the same window as before.
    LSEENDFeatureProvider straight(tinyLSEENDMetadata());
    straight.addAudio(tone(5000), std::nullopt, true);
    straight.nextInput();
    straight.addAudio(tone(3200, 300.0), std::nullopt, true);
    provider.addAudio(tone(3200, 300.0), std::nullopt, true);
    auto* a = straight.nextInput();
    auto* b = provider.nextInput();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->melFeatures->toFloats(), b->melFeatures->toFloats());

    provider.reset();
    EXPECT_EQ(provider.decoderMaskEnd(), 0);
    EXPECT_EQ(provider.audioQueue().pendingCount(), 256);
    EXPECT_EQ(provider.melQueue().pendingCount(), 240);
    EXPECT_EQ(provider.input().state().encRetScale->value(0), 0.0);
}
