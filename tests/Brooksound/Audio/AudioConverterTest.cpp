#include <gtest/gtest.h>

#include "Support/AudioFixtures.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Support/TempDir.hpp"

using brooksound::AudioConverter;
using brooksound::AudioConverterError;
using quill::audio::AudioBuffer;
using quill::audio::AudioFileSettings;
using quill::audio::AudioFormat;
using quill::audio::SampleFormat;

namespace {

struct FileCase {
    const char* name;
    AudioFileSettings settings;
    std::vector<audiotest::ChannelSignal> channels;
    double expectedAmplitude; // of the 440 Hz tone after mixdown
    long lengthTolerance;     // samples at 16 kHz
    double amplitudeTolerance;
};

const audiotest::ChannelSignal kTone{440, 0.6};
const audiotest::ChannelSignal kSilent{0, 0};

std::vector<FileCase> fileCases() {
    return {
        {"wav_s16_44100_stereo.wav", {"wav", "pcm_s16le", 44100, 2}, {kTone, kSilent}, 0.3, 0, 0.003},
        {"wav_f32_16000_mono.wav", {"wav", "pcm_f32le", 16000, 1}, {kTone}, 0.6, 0, 0.001},
        {"wav_s16_8000_mono.wav", {"wav", "pcm_s16le", 8000, 1}, {kTone}, 0.6, 0, 0.003},
        {"flac_22050_mono.flac", {"flac", "flac", 22050, 1}, {kTone}, 0.6, 0, 0.003},
        {"mp3_44100_stereo.mp3", {"mp3", "libmp3lame", 44100, 2}, {kTone, kTone}, 0.6, 40, 0.03},
        {"opus_48000_stereo.ogg", {"ogg", "libopus", 48000, 2}, {kTone, kSilent}, 0.3, 40, 0.03},
        {"aac_32000_mono.m4a", {"ipod", "aac", 32000, 1}, {kTone}, 0.6, 40, 0.03},
        {"wav_f32_48000_6ch.wav", {"wav", "pcm_f32le", 48000, 6}, {kTone, kSilent, kSilent, kSilent, kSilent, kSilent}, 0.1, 0, 0.003},
        {"flac_44100_6ch.flac", {"flac", "flac", 44100, 6}, {kTone, kTone, kTone, kSilent, kSilent, kSilent}, 0.3, 0, 0.003},
    };
}

} // namespace

class AudioConverterFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(AudioConverterFileTest, FileBecomes16kMonoWithTheToneMixedDown) {
    const FileCase& c = GetParam();
    quill::testing::TempDir dir;
    auto path = dir / c.name;
    audiotest::writeFixture(path, c.settings, c.channels, 1.5);
    auto samples = AudioConverter().resampleAudioFile(path);
    EXPECT_NEAR(static_cast<long>(samples.size()), 24000, c.lengthTolerance);
    ASSERT_GT(samples.size(), 20000u);
    // Whole cycles of 440 Hz and 1000 Hz in the middle second.
    double tone = audiotest::toneAmplitude(samples, 440, 16000, 2000, 18000);
    double other = audiotest::toneAmplitude(samples, 1000, 16000, 2000, 18000);
    EXPECT_NEAR(tone, c.expectedAmplitude, c.amplitudeTolerance);
    EXPECT_LT(other, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioConverterFileTest, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (auto& ch : name) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(AudioConverterTest, PathFormAndOtherTargetRate) {
    quill::testing::TempDir dir;
    auto path = dir / "tone.wav";
    audiotest::writeFixture(path, {"wav", "pcm_s16le", 44100, 1}, {{1000, 0.5}}, 1.0);
    auto samples = AudioConverter::initWithSampleRate(24000).resampleAudioFileAtPath(path.string());
    EXPECT_EQ(samples.size(), 24000u);
    EXPECT_NEAR(audiotest::toneAmplitude(samples, 1000, 24000, 0, 24000), 0.5, 0.003);
}

TEST(AudioConverterTest, EmptyFileGivesNoSamples) {
    quill::testing::TempDir dir;
    auto path = dir / "empty.wav";
    audiotest::writeFixture(path, {"wav", "pcm_s16le", 44100, 2}, {kTone, kTone}, 0);
    EXPECT_TRUE(AudioConverter().resampleAudioFile(path).empty());
}

TEST(AudioConverterTest, UnreadableFileThrowsTheReadersError) {
    quill::testing::TempDir dir;
    EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "missing.wav"), quill::audio::AudioError);
    auto junk = dir / "junk.wav";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("this is not audio at all", f);
    std::fclose(f);
    EXPECT_THROW(AudioConverter().resampleAudioFile(junk), quill::audio::AudioError);
}


TEST(AudioConverterTest, ReadFailureKeepsEarlierBlocksButFailsOnTheFirst) {
    audiotest::ScriptedReader third(16000, 2, 3);
    auto samples = AudioConverter().resampleAudioFile(third);
    ASSERT_EQ(samples.size(), 2u * 16000u); // two blocks of max(4096, rate) frames
    EXPECT_EQ(samples.front(), 1.0f);
    EXPECT_EQ(samples.back(), 2.0f);

    audiotest::ScriptedReader first(16000, 2, 1);
    EXPECT_THROW(AudioConverter().resampleAudioFile(first), quill::audio::AudioError);

    audiotest::ScriptedReader small(2000, 2, 2); // blocks are never smaller than 4096 frames
    auto lowRate = AudioConverter(AudioFormat::monoFloat(2000)).resampleAudioFile(small);
    EXPECT_EQ(lowRate.size(), 4096u);
}

TEST(AudioConverterTest, SampleArrays) {
    AudioConverter converter;
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    std::vector<float> same{0.1f, -0.2f, 0.3f};
    EXPECT_EQ(converter.resample(same, 16000), same);
    auto tone = audiotest::makeSignal({440, 0.5}, 48000, 48000);
    auto down = converter.resample(tone, 48000);
    EXPECT_EQ(down.size(), 16000u);
    EXPECT_NEAR(audiotest::toneAmplitude(down, 440, 16000, 0, 16000), 0.5, 0.002);
    auto up = converter.resampleSamples(down, 16000, 44100);
    EXPECT_EQ(up.size(), 44100u);
    EXPECT_NEAR(audiotest::toneAmplitude(up, 440, 44100, 4410, 44100 - 4410), 0.5, 0.002);
    EXPECT_THROW(converter.resampleSamples(same, 0, 16000), AudioConverterError);
    EXPECT_THROW(converter.resampleSamples(same, 16000, -1), AudioConverterError);
}

TEST(AudioConverterTest, MasteringFilterRemovesContentAboveTheNewNyquist) {
    // 7 kHz survives, 9 kHz would alias to 7 kHz at 16 kHz and must be gone.
    auto high = audiotest::makeSignal({9000, 0.5}, 48000, 48000);
    auto pass = audiotest::makeSignal({7000, 0.5}, 48000, 48000);
    AudioConverter converter;
    auto aliased = converter.resample(high, 48000);
    auto kept = converter.resample(pass, 48000);
    EXPECT_LT(audiotest::toneAmplitude(aliased, 7000, 16000, 1000, 15000), 1e-3);
    EXPECT_NEAR(audiotest::toneAmplitude(kept, 7000, 16000, 1000, 15000), 0.5, 0.005);
}

namespace {
AudioBuffer bufferOf(const AudioFormat& format, const std::vector<std::vector<float>>& channels) {
    auto buffer = AudioBuffer::make(format, static_cast<uint32_t>(channels[0].size()));
    std::vector<const float*> pointers;
    for (auto& c : channels) pointers.push_back(c.data());
    buffer->storePlanarFloat(pointers.data(), static_cast<uint32_t>(channels[0].size()));
    buffer->setFrameLength(static_cast<uint32_t>(channels[0].size()));
    return *buffer;
}
} // namespace

TEST(AudioConverterTest, MatchingBufferIsCopiedOthersAreConverted) {
    audiotest::LogCapture logs;
    AudioConverter converter(std::nullopt, true);
    std::vector<float> mono = audiotest::makeSignal({300, 0.4, 0.1}, 16000, 1000);
    auto planar = bufferOf(AudioFormat::monoFloat(16000), {mono});
    EXPECT_EQ(converter.resampleBuffer(planar), mono);
    EXPECT_TRUE(logs.messages("AudioConverter", quill::LogType::debug).empty());

    auto interleaved = bufferOf({16000, 1, SampleFormat::float32, true}, {mono});
    auto converted = converter.resampleBuffer(interleaved);
    ASSERT_EQ(converted.size(), mono.size());
    for (size_t i = 0; i < mono.size(); ++i) ASSERT_NEAR(converted[i], mono[i], 1e-6);
    auto lines = logs.messages("AudioConverter", quill::LogType::debug);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Audio conversion: 1000 samples → 1000 samples, ratio: 1.0");

    auto empty = AudioBuffer::make(AudioFormat::monoFloat(16000), 16);
    EXPECT_TRUE(converter.resampleBuffer(*empty).empty());
}

TEST(AudioConverterTest, StereoIntegerInterleavedBufferIsAveragedAndResampled) {
    auto left = audiotest::makeSignal({440, 0.8}, 44100, 44100);
    std::vector<float> right(44100, 0.0f);
    auto buffer = bufferOf({44100, 2, SampleFormat::int16, true}, {left, right});
    auto out = AudioConverter().resampleBuffer(buffer);
    EXPECT_EQ(out.size(), 16000u);
    EXPECT_NEAR(audiotest::toneAmplitude(out, 440, 16000, 0, 16000), 0.4, 0.003);
}

TEST(AudioConverterTest, SixChannelsAtFortyEightKilohertzAreAveragedAndInterpolated) {
    audiotest::LogCapture logs;
    const uint32_t frames = 4801;
    std::vector<std::vector<float>> channels(6, std::vector<float>(frames));
    for (int c = 0; c < 6; ++c) {
        for (uint32_t i = 0; i < frames; ++i) channels[c][i] = static_cast<float>((c + 1) * 0.01 * std::sin(i * 0.01));
    }
    auto buffer = bufferOf({48000, 6, SampleFormat::float32, false}, channels);
    AudioConverter converter(std::nullopt, true);
    auto out = converter.resampleBuffer(buffer);
    ASSERT_EQ(out.size(), frames / 3);
    for (size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < 6; ++c) sum += channels[c][i * 3];
        ASSERT_FLOAT_EQ(out[i], (1.0f / 6.0f) * sum) << i; // ratio 3: every output lands on an input frame
    }
    auto lines = logs.messages("AudioConverter", quill::LogType::debug);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Manual resampling: 6 channels → mono, 48000.0Hz → 16000.0Hz");

    auto atTarget = bufferOf({16000, 6, SampleFormat::float32, false}, channels);
    auto averaged = converter.resampleBuffer(atTarget);
    ASSERT_EQ(averaged.size(), frames);
    EXPECT_FLOAT_EQ(averaged[100], (1.0f / 6.0f) * (channels[0][100] + channels[1][100] + channels[2][100] +
                                                    channels[3][100] + channels[4][100] + channels[5][100]));
    EXPECT_EQ(logs.messages("AudioConverter", quill::LogType::debug).size(), 1u);
}

TEST(AudioConverterTest, ManualPathInterpolatesBetweenFrames) {
    // 3 channels at 24 kHz to 16 kHz: ratio 1.5, outputs at 0, 1.5, 3, 4.5 ...
    std::vector<float> ramp{0, 3, 6, 9, 12, 15};
    auto buffer = bufferOf({24000, 3, SampleFormat::float32, true}, {ramp, ramp, ramp});
    auto out = AudioConverter().resampleBuffer(buffer);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 4.5f);
    EXPECT_FLOAT_EQ(out[2], 9.0f);
    EXPECT_FLOAT_EQ(out[3], 13.5f);
}

TEST(AudioConverterTest, ErrorDescriptions) {
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError::conversionFailed("bad").what(), "Audio conversion failed: bad");
    EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError::failedToCreateBuffer().what(), "Failed to create conversion buffer");
    EXPECT_STREQ(AudioConverterError::failedToCreateSourceFormat().what(),
                 "Failed to create a source audio format description for CMSampleBuffer.");
}

TEST(AudioConverterTest, FileNamesAreNeverReadAsProtocols) {
    quill::testing::TempDir dir;
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Relative names that spell a protocol: "pipe:1" would be standard output, "concat:" a file list.
    for (const char* name : {"pipe:1.wav", "concat:tone.wav"}) {
        audiotest::writeFixture(name, {"wav", "pcm_s16le", 16000, 1}, {{440, 0.5}}, 0.25);
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
        EXPECT_EQ(AudioConverter().resampleAudioFile(name).size(), 4000u) << name;
    }
    std::filesystem::current_path(previous);
}

TEST(AudioConverterTest, EveryEncodingAndLayoutMixesDownAlike) {
    // Two channels of known values in each buffer encoding; the mono result is their average whatever the layout.
    std::vector<float> left{0.5f, -0.25f, 0.75f, -1.0f}, right{0.25f, 0.25f, -0.75f, 0.5f};
    for (SampleFormat format : {SampleFormat::float32, SampleFormat::float64, SampleFormat::int16, SampleFormat::int32}) {
        for (bool interleaved : {false, true}) {
            auto buffer = bufferOf({16000, 2, format, interleaved}, {left, right});
            std::vector<float> channel(4);
            buffer.copyChannelAsFloat(1, channel.data());
            for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(channel[i], right[i], 1e-4) << quill::audio::sampleFormatName(format);
            auto mono = AudioConverter().resampleBuffer(buffer);
            ASSERT_EQ(mono.size(), 4u);
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_NEAR(mono[i], (left[i] + right[i]) / 2, 1e-4) << quill::audio::sampleFormatName(format) << interleaved;
            }
        }
    }
}
