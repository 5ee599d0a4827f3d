#include <gtest/gtest.h>

#include <cmath>

#include <vector>

#include "QuillmereApp/Services/Audio/BoundedAudioBufferIngress.hpp"

using quill::audio::AudioBuffer;
using quill::audio::AudioFormat;
using quill::audio::SampleFormat;
using quillmere::AudioIngressEnqueueResult;
using quillmere::BoundedAudioBufferIngress;
using Kind = AudioIngressEnqueueResult::Kind;

namespace {

const AudioFormat kStereo48k{48000, 2, SampleFormat::float32, true};

AudioBuffer filled(const AudioFormat& format, uint32_t frames, float value) {
    auto buffer = AudioBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    for (int p = 0; p < buffer->planeCount(); ++p) {
        auto* data = buffer->planeAs<float>(p);
        for (uint32_t i = 0; i < frames * static_cast<uint32_t>(buffer->stride()); ++i) data[i] = value;
    }
    return *buffer;
}

} // namespace

TEST(BoundedAudioBufferIngress, SixteenDrainInOrderTheSeventeenthOverrunsOnce) {
    BoundedAudioBufferIngress ingress(16);
    ASSERT_TRUE(ingress.prepare(kStereo48k, 8192));
    for (int i = 0; i < 16; ++i) {
        auto result = ingress.enqueue(filled(kStereo48k, 1024, static_cast<float>(i)));
        EXPECT_EQ(result, (AudioIngressEnqueueResult{Kind::accepted, i == 0})) << i;
    }
    EXPECT_EQ(ingress.enqueue(filled(kStereo48k, 1024, 99)), (AudioIngressEnqueueResult{Kind::overrun, true}));
    EXPECT_EQ(ingress.enqueue(filled(kStereo48k, 1024, 99)), (AudioIngressEnqueueResult{Kind::overrun, false}));
    // Queued buffers still drain, in arrival order; freeing slots does not reopen the ring.
    for (int i = 0; i < 16; ++i) {
        auto pending = ingress.takePending();
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->second->planeAs<float>(0)[0], static_cast<float>(i));
        ingress.recycle(pending->first);
    }
    EXPECT_FALSE(ingress.takePending());
    EXPECT_EQ(ingress.enqueue(filled(kStereo48k, 1024, 1)), (AudioIngressEnqueueResult{Kind::overrun, false}));
}

TEST(BoundedAudioBufferIngress, RefusesBuffersItCannotCopy) {
    struct Case {
        const char* name;
        AudioFormat prepared;
        AudioBuffer offered;
    };
    AudioFormat float64{48000, 2, SampleFormat::float64, true};
    auto exactFloat64 = AudioBuffer::make(float64, 16);
    exactFloat64->setFrameLength(16);
    std::vector<Case> cases = {
        {"more frames than a slot", kStereo48k, filled(kStereo48k, 9000, 0)},
        {"another rate", kStereo48k, filled({44100, 2, SampleFormat::float32, true}, 512, 0)},
        {"planar instead of interleaved", kStereo48k, filled({48000, 2, SampleFormat::float32, false}, 512, 0)},
        {"ring for 64-bit float", float64, *exactFloat64},
    };
    for (auto& c : cases) {
        BoundedAudioBufferIngress ingress(4);
        ASSERT_TRUE(ingress.prepare(c.prepared, 8192)) << c.name;
        EXPECT_EQ(ingress.enqueue(c.offered), (AudioIngressEnqueueResult{Kind::incompatibleBuffer, true})) << c.name;
        EXPECT_EQ(ingress.enqueue(c.offered), (AudioIngressEnqueueResult{Kind::overrun, false})) << c.name;
        EXPECT_FALSE(ingress.takePending()) << c.name;
    }
}

TEST(BoundedAudioBufferIngress, PrepareWhilePendingKeepsTheOldRingAndResetUnprepares) {
    BoundedAudioBufferIngress ingress(2);
    EXPECT_EQ(ingress.enqueue(filled(kStereo48k, 8, 0)), (AudioIngressEnqueueResult{Kind::overrun, true}));
    ASSERT_TRUE(ingress.prepare(kStereo48k, 64));
    ASSERT_EQ(ingress.enqueue(filled(kStereo48k, 8, 0.5f)).kind, Kind::accepted);
    EXPECT_FALSE(ingress.prepare(kStereo48k, 128));
    auto pending = ingress.takePending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->second->frameCapacity(), 64u);
    EXPECT_EQ(pending->second->planeAs<float>(0)[3], 0.5f);
    ingress.recycle(pending->first);
    ingress.reset();
    EXPECT_EQ(ingress.enqueue(filled(kStereo48k, 8, 0)), (AudioIngressEnqueueResult{Kind::overrun, true}));
}

TEST(MonoSamplesAndLevel, AveragesChannelsAndMeasuresLevel) {
    AudioFormat stereoInt16{16000, 2, SampleFormat::int16, false};
    auto opposite = AudioBuffer::make(stereoInt16, 4);
    opposite->setFrameLength(4);
    for (int i = 0; i < 4; ++i) {
        opposite->planeAs<int16_t>(0)[i] = 32767;
        opposite->planeAs<int16_t>(1)[i] = -32767;
    }
    auto mono = quillmere::monoSamplesAndLevel(*opposite, true);
    EXPECT_EQ(mono.samples, std::vector<float>(4, 0.0f));
    EXPECT_DOUBLE_EQ(mono.level, 1.0);

    auto quiet = quillmere::monoSamplesAndLevel(filled(AudioFormat::monoFloat(16000), 100, 0.05f), true);
    EXPECT_NEAR(quiet.level, 0.6, 1e-6);
    EXPECT_EQ(quillmere::monoSamplesAndLevel(filled(AudioFormat::monoFloat(16000), 100, 0.05f), false).level, 0.0);

    AudioBuffer interleaved = filled(kStereo48k, 3, 0);
    float* data = interleaved.planeAs<float>(0);
    for (int f = 0; f < 3; ++f) {
        data[2 * f] = 0.2f * static_cast<float>(f);
        data[2 * f + 1] = 0.4f;
    }
    auto mixed = quillmere::monoSamplesAndLevel(interleaved, false);
    ASSERT_EQ(mixed.samples.size(), 3u);
    EXPECT_FLOAT_EQ(mixed.samples[0], 0.2f);
    EXPECT_FLOAT_EQ(mixed.samples[2], 0.4f);

    // Three interleaved channels over more than one partial sum of squares: RMS 0.0216 gives 0.259.
    AudioBuffer three = filled({48000, 3, quill::audio::SampleFormat::float32, true}, 600, 0);
    for (int f = 0; f < 600; ++f) {
        for (int c = 0; c < 3; ++c) three.planeAs<float>(0)[3 * f + c] = 0.01f * static_cast<float>(c + 1);
    }
    auto wide = quillmere::monoSamplesAndLevel(three, true);
    ASSERT_EQ(wide.samples.size(), 600u);
    EXPECT_FLOAT_EQ(wide.samples[599], 0.02f);
    EXPECT_NEAR(wide.level, std::sqrt((0.0001 + 0.0004 + 0.0009) / 3) * 12, 1e-5);
}
