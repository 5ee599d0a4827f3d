#include <gtest/gtest.h>

#include <fstream>
#include <span>

#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Support/TempDir.hpp"

// memcpy from a null pointer is undefined even for zero bytes; the undefined-behaviour sanitizer
// stops these two at once. They assert the copies' results as well.

TEST(EmptyCopyTest, EmptySpanClearsTheRestOfTheArray) {
    brooksound::ANEMemoryOptimizer optimizer;
    auto array = quill::ml::MLMultiArray::make({1, 8}, quill::ml::MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < 8; ++i) array->setValue(i, 1.0f);
    optimizer.copyFloats(std::span<const float>(), *array, 0, true);
    for (int64_t i = 0; i < 8; ++i) EXPECT_EQ(array->value(i), 0.0f) << i;
    const float two[] = {2.0f, 3.0f};
    optimizer.copyFloats(std::span<const float>(two), *array, 6, false);
    EXPECT_EQ(array->value(6), 2.0f);
    EXPECT_EQ(array->value(7), 3.0f);
}

TEST(EmptyCopyTest, FirstReadOfAFileHasNoLeftoversToCopy) {
    quill::testing::TempDir dir;
    auto path = dir / "tone.wav";
    {
        std::vector<float> ramp(800);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % 100) / 200.0f;
        const float* planes[] = {ramp.data()};
        quill::audio::AudioFileWriter writer(path, quill::audio::AudioFileSettings{"wav", "pcm_f32le", 16000, 1, 0});
        writer.writePlanar(planes, ramp.size());
        writer.finish();
    }
    quill::audio::AudioFileReader reader(path);
    auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), 300);
    ASSERT_TRUE(buffer);
    size_t total = 0;
    for (;;) {
        reader.read(*buffer, 300);
        if (buffer->frameLength() == 0) break;
        if (total == 0) EXPECT_NEAR(buffer->floatChannelData(0)[150], 0.25f, 1e-3f);
        total += buffer->frameLength();
    }
    EXPECT_EQ(total, 800u);
}
