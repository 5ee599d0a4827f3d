#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Support/TempDir.hpp"

using brooksound::AudioConverter;
using brooksound::AudioConverterError;

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// A 16-bit PCM WAV file that declares `rate`, `channels` and a data chunk of `declaredBytes`, and holds
// `frames` frames of a quiet ramp.
std::string wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t declaredBytes, std::uint32_t frames) {
    std::string data;
    for (std::uint32_t i = 0; i < frames * channels; ++i) put16(data, std::uint16_t(std::int16_t(i % 200) * 16));
    std::string out = "RIFF";
    put32(out, 36 + declaredBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, channels);
    put32(out, rate);
    put32(out, std::uint32_t(std::uint64_t(rate) * channels * 2));
    put16(out, std::uint16_t(channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, declaredBytes);
    return out + data;
}

std::filesystem::path writeWav(const quill::testing::TempDir& dir, const std::string& name, const std::string& bytes) {
    auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace

// A header's rate sized the read buffer: 1 GHz stereo asked for 8 GB before one sample was read.
TEST(AudioClaimsTest, RatesBeyondWhatTheResamplerSupportsAreAFormatError) {
    quill::testing::TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint32_t frames;
    };
    for (const Case& c : {Case{"ghz.wav", 1000000000u, 2, 1}, Case{"mhz.wav", 16800000u, 1, 580}}) {
        auto file = writeWav(dir, c.name, wav(c.rate, c.channels, c.frames * c.channels * 2u, c.frames));
        try {
            AudioConverter().resampleAudioFile(file);
            ADD_FAILURE() << c.name << " should be refused";
        } catch (const AudioConverterError& e) {
            EXPECT_EQ(e.kind(), AudioConverterError::Kind::failedToCreateConverter) << c.name;
        }
    }
}

TEST(AudioClaimsTest, HighestSupportedRateStillConverts) {
    quill::testing::TempDir dir;
    auto file = writeWav(dir, "768k.wav", wav(768000, 1, 768000 * 2, 768000));
    auto samples = AudioConverter().resampleAudioFile(file);
    EXPECT_NEAR(double(samples.size()), 16000.0, 16.0);
}

// A data chunk claiming a day and a half of audio holds a tenth of a second: the result holds what
// arrived, and no memory was set aside for the claim.
TEST(AudioClaimsTest, DeclaredLengthReservesNoMoreThanASmallCap) {
    quill::testing::TempDir dir;
    auto file = writeWav(dir, "claims.wav", wav(16000, 1, 0x7FFFFF00u, 1600));
    auto samples = AudioConverter().resampleAudioFile(file);
    EXPECT_EQ(samples.size(), 1600u);
    EXPECT_LE(samples.capacity(), std::size_t(16000) * 300 + 64);
}
