#include <cmath>

#include <gtest/gtest.h>

#include "QuillmereApp/Services/Audio/StreamingAudioConverter.hpp"

using namespace quillmere;
using quill::audio::AudioBuffer;
using quill::audio::AudioFormat;
using quill::audio::SampleFormat;

namespace {

std::vector<float> sine(size_t count, double rate, double hz = 440.0) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    return out;
}

TEST(StreamingAudioConverterTest, NonPositiveRatesGiveNoConverter) {
    for (auto [source, target] : std::vector<std::pair<double, double>>{{0, 16000}, {48000, 0}, {-1, 16000}, {48000, -16000}}) {
        EXPECT_EQ(StreamingAudioConverter::make(source, target, SampleRateConverterAlgorithm::mastering, 127), nullptr)
            << source << " -> " << target;
    }
}

TEST(StreamingAudioConverterTest, RatesWithinHalfAHertzPassThrough) {
    for (double source : {16000.0, 16000.3}) {
        auto converter = StreamingAudioConverter::make(source, 16000, SampleRateConverterAlgorithm::mastering, 127);
        ASSERT_NE(converter, nullptr);
        const auto batch = sine(1000, source);
        EXPECT_EQ(converter->convert(batch), batch);
        EXPECT_TRUE(converter->flush().empty());
    }
}

TEST(StreamingAudioConverterTest, AnEmptyBatchReturnsNothingAndChangesNothing) {
    auto converter = StreamingAudioConverter::make(48000, 16000, SampleRateConverterAlgorithm::mastering, 127);
    ASSERT_NE(converter, nullptr);
    EXPECT_TRUE(converter->convert({}).empty());
    EXPECT_EQ(converter->inputCapacity(), 4096u);
    EXPECT_EQ(converter->outputCapacity(), 5120u);
    // Nothing was held back either: a flush now gives nothing.
    EXPECT_TRUE(converter->flush().empty());
}

TEST(StreamingAudioConverterTest, BatchesConvertToAThirdOnceFlushedWithTheSignalIntact) {
    for (auto [algorithm, quality] : std::vector<std::pair<SampleRateConverterAlgorithm, int>>{
             {SampleRateConverterAlgorithm::mastering, 127}, {SampleRateConverterAlgorithm::normal, 64}}) {
        auto converter = StreamingAudioConverter::make(48000, 16000, algorithm, quality);
        ASSERT_NE(converter, nullptr);
        const auto input = sine(48000, 48000);
        std::vector<float> output;
        bool someBatchHeldBack = false;
        for (size_t offset = 0; offset < input.size(); offset += 1024) {
            std::vector<float> batch(input.begin() + long(offset), input.begin() + long(std::min(offset + 1024, input.size())));
            auto part = converter->convert(batch);
            someBatchHeldBack |= part.size() < batch.size() / 3;
            output.insert(output.end(), part.begin(), part.end());
        }
        auto tail = converter->flush();
        output.insert(output.end(), tail.begin(), tail.end());
        EXPECT_TRUE(someBatchHeldBack);
        EXPECT_NEAR(double(output.size()), 16000.0, 2.0);
        // The 440 Hz tone survives: compare the middle against the ideal tone at 16 kHz.
        const auto expected = sine(16000, 16000);
        double error = 0;
        for (size_t i = 2000; i < 14000; ++i) error = std::max(error, std::fabs(double(output[i]) - double(expected[i])));
        EXPECT_LT(error, 0.01);
    }
}

TEST(StreamingAudioConverterTest, BuffersGrowAsLargeBatchesNeed) {
    struct Row {
        double source;
        size_t batch;
        uint32_t input;
        uint32_t output;
    };
    for (const auto& row : std::vector<Row>{{44100, 20000, 20000, 8281}, {48000, 10000, 10000, 5120}}) {
        auto converter = StreamingAudioConverter::make(row.source, 16000, SampleRateConverterAlgorithm::mastering, 127);
        ASSERT_NE(converter, nullptr);
        converter->convert(sine(row.batch, row.source));
        EXPECT_EQ(converter->inputCapacity(), row.input) << row.source;
        EXPECT_EQ(converter->outputCapacity(), row.output) << row.source;
    }
}

TEST(StreamingAudioConverterTest, ErrorTextsAreTheUsersOwn) {
    EXPECT_STREQ(StreamingAudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(StreamingAudioConverterError::conversionFailed("bad input").what(), "Audio conversion failed: bad input");
    EXPECT_STREQ(StreamingAudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
    EXPECT_STREQ(StreamingAudioConverterError::failedToCreateBuffer().what(), "Failed to create audio conversion buffer");
}

TEST(MakeFloatPCMBufferTest, InterleavedIntegersBecomePlanarFloatOfTheSameShape) {
    auto chunk = AudioBuffer::make({48000, 2, SampleFormat::int16, true}, 480);
    ASSERT_TRUE(chunk);
    chunk->setFrameLength(480);
    auto* samples = chunk->planeAs<int16_t>(0);
    for (int i = 0; i < 480; ++i) {
        samples[2 * i] = int16_t(i * 10);
        samples[2 * i + 1] = int16_t(-i * 10);
    }
    auto converted = makeFloatPCMBuffer(*chunk);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->format(), (AudioFormat{48000, 2, SampleFormat::float32, false}));
    EXPECT_EQ(converted->frameLength(), 480u);
    EXPECT_FLOAT_EQ(converted->floatChannelData(0)[100], 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(converted->floatChannelData(1)[100], -1000.0f / 32768.0f);
}

TEST(MakeFloatPCMBufferTest, PlanarFloatIsCopiedAndEmptyOrInvalidChunksGiveNone) {
    auto chunk = AudioBuffer::make({44100, 2, SampleFormat::float32, false}, 256);
    ASSERT_TRUE(chunk);
    chunk->setFrameLength(200);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 200; ++i) chunk->floatChannelData(c)[i] = float(i) * (c ? -1e-3f : 1e-3f);
    }
    auto copy = makeFloatPCMBuffer(*chunk);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->format(), chunk->format());
    EXPECT_EQ(copy->frameCapacity(), 200u);
    EXPECT_NE(copy->floatChannelData(0), chunk->floatChannelData(0));
    EXPECT_EQ(std::vector<float>(copy->floatChannelData(1), copy->floatChannelData(1) + 200),
              std::vector<float>(chunk->floatChannelData(1), chunk->floatChannelData(1) + 200));

    chunk->setFrameLength(0);
    EXPECT_FALSE(makeFloatPCMBuffer(*chunk));
}

} // namespace
