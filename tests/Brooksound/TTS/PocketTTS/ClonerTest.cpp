#include <gtest/gtest.h>

#include <cmath>

#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsVoiceCloner.hpp"
#include "PocketFixtures.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "PocketHubFixture.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
namespace C = brooksound::PocketTtsVoiceCloner;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {

std::string failure(const std::function<void()>& f) { return pocketFailure(f); }

std::vector<float> ramp(size_t n, float scale) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(i % 997) * scale;
    return v;
}

class PocketTtsCloner : public ::testing::Test {
protected:
    quill::testing::TempDir dir{"wt-pocket-"};

    quill::ml::MLModelPtr encoder(int frames, const std::string& dtype = "fp32") {
        quill::testing::MLProgramWriter writer;
        auto program = mimiEncoderProgram(writer, frames, ramp(size_t(frames) * 1024, 0.001f), dtype);
        return loadProgram(writer, dir / ("enc" + std::to_string(frames) + dtype + ".mlmodelc"), program);
    }
};

TEST_F(PocketTtsCloner, FrameCountsFollowThePromptAndTheEncoder) {
    auto wide = encoder(130), narrow = encoder(10), twenty = encoder(20);
    struct Row {
        size_t samples;
        quill::ml::MLModel* model;
        int64_t frames;
    } rows[] = {{24000, twenty.get(), 13}, {24000, narrow.get(), 10}, {300000, wide.get(), 125}, {240001, wide.get(), 125}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.samples);
        std::vector<float> samples(row.samples, 0.0f);
        samples[row.samples - 1] = 0.5f;  // beyond 10 s this sample is cut away
        auto voice = C::cloneVoice(samples, *row.model, std::nullopt);
        EXPECT_EQ(voice.promptLength, row.frames);
        ASSERT_EQ(voice.audioPrompt.size(), size_t(row.frames) * 1024);
        EXPECT_FALSE(voice.cacheSnapshot);
        float added = row.samples > 240000 ? 0.0f : 0.5f;
        EXPECT_FLOAT_EQ(voice.audioPrompt[1500], float(1500 % 997) * 0.001f + added);
    }
    EXPECT_EQ(failure([&] { C::cloneVoice(std::vector<float>(23999), *twenty, std::nullopt); }),
              "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    C::SpeakerProjection narrowProjection{std::vector<float>(32768), std::vector<float>(32768)};
    auto half = encoder(20, "fp16");
    EXPECT_EQ(C::cloneVoice(std::vector<float>(24000), *half, narrowProjection).audioPrompt.size(), 13u * 1024);
}

TEST_F(PocketTtsCloner, HalfPrecisionDenseAndStridedReadAlike) {
    const int64_t rows = 3, width = 1024;
    auto values = ramp(size_t(rows * width), 0.01f);
    for (auto& v : values) v = quill::ml::roundToHalf(v);
    auto dense32 = MLMultiArray::fromFloats(values, {1, rows, width});
    auto dense16 = dense32->copy(MLMultiArrayDataType::float16);
    MLMultiArray strided16({1, rows, width}, MLMultiArrayDataType::float16, {rows * 2048, 2048, 2});
    strided16.writeFloats(values.data());
    MLMultiArray strided32({1, rows, width}, MLMultiArrayDataType::float32, {rows * 1100, 1100, 1});
    strided32.writeFloats(values.data());
    for (const MLMultiArray* a : {dense32.get(), dense16.get(), &strided16, &strided32}) {
        EXPECT_EQ(C::conditioningFloats(*a, 2, width), std::vector<float>(values.begin(), values.begin() + 2 * width));
    }
    // Through a model: a half-precision encoder gives the single-precision values rounded to half.
    auto h = C::cloneVoice(std::vector<float>(24000), *encoder(13, "fp16"), std::nullopt);
    auto s = C::cloneVoice(std::vector<float>(24000), *encoder(13), std::nullopt);
    ASSERT_EQ(h.audioPrompt.size(), s.audioPrompt.size());
    for (size_t i = 0; i < s.audioPrompt.size(); i += 101) EXPECT_EQ(h.audioPrompt[i], quill::ml::roundToHalf(s.audioPrompt[i]));
}

TEST(PocketTtsSpeakerProjection, MatchesPlainProducts) {
    const int64_t frames = 3;
    auto input = ramp(size_t(frames * 1024), 0.002f);
    C::SpeakerProjection p{ramp(32768, 0.0005f), ramp(32768, -0.0003f)};
    std::reverse(p.targetProj.begin(), p.targetProj.end());
    auto out = p.apply(input, frames);
    ASSERT_EQ(out.size(), size_t(frames * 1024));
    for (int64_t f = 0; f < frames; ++f) {
        double latent[32];
        for (int k = 0; k < 32; ++k) {
            latent[k] = 0;
            for (int r = 0; r < 1024; ++r) latent[k] += double(input[size_t(f * 1024 + r)]) * p.encoderRecoverPinv[size_t(r * 32 + k)];
        }
        for (int j = 0; j < 1024; j += 37) {
            double want = 0;
            for (int k = 0; k < 32; ++k) want += latent[k] * p.targetProj[size_t(j * 32 + k)];
            EXPECT_NEAR(out[size_t(f * 1024 + j)], want, 1e-3 * std::max(1.0, std::fabs(want)));
        }
    }
    EXPECT_TRUE(p.apply({}, 0).empty());
    EXPECT_NE(failure([&] { p.apply(input, 2); }), "no error");
}

TEST_F(PocketTtsCloner, VoiceFilesBySize) {
    struct Row {
        size_t bytes;
        std::string want;
    } rows[] = {
        {4096, "1"}, {4097, "1"}, {512000, "125"},
        {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {4095, "Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)"},
        {516096, "Voice file too large: 126 frames (max 125)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        auto file = dir / "v.bin";
        writeFile(file, Bytes(row.bytes, 0));
        EXPECT_EQ(failure([&] { throw PocketTTSError::processingFailed(std::to_string(C::loadVoice(file).promptLength)); }),
                  row.want);
    }
}

TEST_F(PocketTtsCloner, SavedVoicesLoadBackAndReplaceWholeFiles) {
    PocketTtsVoiceData voice;
    voice.audioPrompt = ramp(2 * 1024, -0.25f);
    voice.promptLength = 2;
    auto file = dir / "mine.voice";
    writeFile(file, Bytes(9000, 7));
    C::saveVoice(voice, file);
    auto back = C::loadVoice(file);
    EXPECT_EQ(back.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(back.promptLength, 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

    C::saveVoice(PocketTtsVoiceData{}, file);
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_NE(failure([&] { C::loadVoice(file); }), "no error");
    EXPECT_THROW(C::saveVoice(voice, dir / "missing" / "x.voice"), std::filesystem::filesystem_error);
}

TEST_F(PocketTtsCloner, AudioFilesAreReadAt24kHz) {
    std::vector<float> samples(24000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(float(i) * 0.05f);
    auto wav = dir / "prompt.wav";
    writeFile(wav, AudioWAV::makeData(samples, false, 24000));
    auto read = C::loadAudio(wav);
    ASSERT_EQ(read.size(), samples.size());
    EXPECT_NEAR(read[100], samples[100], 1e-3);

    auto empty = dir / "empty.wav";
    writeFile(empty, AudioWAV::makeData({}, false, 24000));
    EXPECT_EQ(failure([&] { C::loadAudio(empty); }), "Failed to load audio file: Processing failed: Audio file contains no samples");
    EXPECT_EQ(failure([&] { C::loadAudio(dir / "none.wav"); }).rfind("Failed to load audio file: ", 0), 0u);
}

}  // namespace
