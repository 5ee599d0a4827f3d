#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Services/Audio/MeteredAudioRecorder.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;

namespace {

// A 16 kHz mono 16-bit WAV of `frames` frames counting up, so that kept frames can be checked.
std::filesystem::path writeRamp(const quill::testing::TempDir& dir, const std::string& name, size_t frames, int rate = 16000) {
    const auto file = dir / name;
    std::vector<float> ramp(frames);
    for (size_t i = 0; i < frames; ++i) ramp[i] = float(i % 1000) / 2000.0f;
    quill::audio::AudioFileWriter writer(file, {"wav", "pcm_s16le", rate, 1, 0});
    const float* channels[1] = {ramp.data()};
    writer.writePlanar(channels, frames);
    writer.finish();
    return file;
}

std::string message(const std::function<void()>& action, AppError::Kind kind) {
    try {
        action();
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), kind);
        return error.message();
    }
    return "(no error)";
}

std::vector<std::string> folderEntries(const quill::testing::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AudioFileUtilitiesTest, DurationAndValidationOfFiles) {
    quill::testing::TempDir dir;
    EXPECT_DOUBLE_EQ(audioFileDurationSeconds(writeRamp(dir, "a.wav", 48000), "Audio recording"), 3.0);
    const auto empty = writeRamp(dir, "empty.wav", 0);
    EXPECT_EQ(message([&] { validateAudioFile(empty, "Prepared audio"); }, AppError::Kind::transcriptionFailed),
              "Prepared audio is empty or not ready yet. Try recording a bit longer and speaking before transcribing.");
    EXPECT_NO_THROW(validateAudioFile(dir / "a.wav", "Prepared audio"));
    EXPECT_THROW(validateAudioFile(dir / "missing.wav", "Prepared audio"), quill::audio::AudioError);
}

TEST(AudioFileUtilitiesTest, SampleValidationChecksTheRateFirst) {
    struct Row {
        int64_t count;
        double rate;
        std::string expected;
    };
    const std::string emptyText = "Realtime final audio is empty or not ready yet. Try recording a bit longer and speaking before transcribing.";
    for (const auto& row : std::vector<Row>{{0, 0, "Realtime final audio has an invalid sample rate."},
                                            {10, -1, "Realtime final audio has an invalid sample rate."},
                                            {0, 16000, emptyText},
                                            {-3, 16000, emptyText},
                                            {1, 16000, "(no error)"}}) {
        EXPECT_EQ(message([&] { validateAudioSamples(row.count, "Realtime final audio", row.rate); }, AppError::Kind::transcriptionFailed),
                  row.expected);
    }
}

TEST(AudioFileUtilitiesTest, WritingMonoSamplesReportsBadInputInOrderAndWritesFloatWav) {
    quill::testing::TempDir dir;
    struct Row {
        std::vector<float> samples;
        double rate;
        std::string expected;
    };
    for (const auto& row : std::vector<Row>{{{}, 0, "Realtime chunk has invalid sample rate."},
                                            {{0.1f}, -5, "Realtime chunk has invalid sample rate."},
                                            {{}, 16000, "Realtime chunk is empty."},
                                            {{0.1f}, std::numeric_limits<double>::infinity(), "Failed to create realtime chunk format"}}) {
        EXPECT_EQ(message([&] { writeMonoSamplesToAudioFile(row.samples, dir / "x.wav", row.rate); }, AppError::Kind::recordingFailed),
                  row.expected);
    }
    const std::vector<float> samples{0.25f, -0.5f, 0.125f};
    writeMonoSamplesToAudioFile(samples, dir / "chunk.wav", 16000);
    quill::audio::AudioFileReader reader(dir / "chunk.wav");
    EXPECT_EQ(reader.codecName(), "pcm_f32le");
    auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), 8);
    reader.read(*buffer, 8);
    ASSERT_EQ(buffer->frameLength(), 3u);
    EXPECT_EQ(std::vector<float>(buffer->floatChannelData(0), buffer->floatChannelData(0) + 3), samples);
}

TEST(AudioFileUtilitiesTest, TrimmingCutsTheTailInBlocksOrLeavesTheFileAlone) {
    quill::testing::TempDir dir;
    struct Row {
        size_t frames;
        double seconds;
        int64_t expectedFrames;
        std::vector<uint32_t> blocks;
    };
    for (const auto& row : std::vector<Row>{{160000, 1.5, 136000, {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 4928}},
                                            {48000, 0.5, 40000, {16384, 16384, 7232}},
                                            {48000, 0, 48000, {}},
                                            {48000, 0.00003, 48000, {}},
                                            {48000, 10, 0, {}}}) {
        const auto file = writeRamp(dir, "t.wav", row.frames);
        std::vector<uint32_t> blocks;
        trimAudioFileTail(file, row.seconds, {[&](uint32_t frames) { blocks.push_back(frames); }, nullptr});
        quill::audio::AudioFileReader reader(file);
        EXPECT_EQ(reader.length(), row.expectedFrames) << row.seconds;
        EXPECT_EQ(reader.codecName(), "pcm_s16le");
        EXPECT_EQ(reader.processingFormat().sampleRate, 16000);
        EXPECT_EQ(blocks, row.blocks) << row.seconds;
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"t.wav"}) << "no sibling left";
    }
    // The kept frames are the file's first ones.
    const auto file = writeRamp(dir, "t.wav", 20000);
    trimAudioFileTail(file, 0.25);
    const auto original = [] {
        std::vector<float> v(16000);
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 1000) / 2000.0f;
        return v;
    }();
    quill::audio::AudioFileReader reader(file);
    auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), 20000);
    reader.read(*buffer, 20000);
    ASSERT_EQ(buffer->frameLength(), 16000u);
    for (size_t i = 0; i < 16000; i += 997) EXPECT_NEAR(buffer->floatChannelData(0)[i], original[i], 1e-4) << i;
}

TEST(AudioFileUtilitiesTest, AFailedReplacementLeavesTheOriginalUntouched) {
    quill::testing::TempDir dir;
    const auto file = writeRamp(dir, "keep.wav", 32000);
    TrimAudioFileHooks hooks;
    hooks.replace = [](const std::filesystem::path&, const std::filesystem::path& original) {
        throw std::filesystem::filesystem_error("replace refused", original, std::make_error_code(std::errc::permission_denied));
    };
    EXPECT_THROW(trimAudioFileTail(file, 1.0, hooks), std::filesystem::filesystem_error);
    EXPECT_EQ(quill::audio::AudioFileReader(file).length(), 32000);
    // Only the trimmed copy stays beside it, as a failed replacement leaves it.
    const auto names = folderEntries(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".trim-", 0), 0u);
    EXPECT_EQ(names[1], "keep.wav");
}

TEST(AudioFileUtilitiesTest, PrivateAudioFilesAreNewAndOwnerOnly) {
    quill::testing::TempDir dir;
    createPrivateAudioFile(dir / "a.wav");
    struct stat info{};
    ASSERT_EQ(stat((dir / "a.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THROW(createPrivateAudioFile(dir / "a.wav"), std::filesystem::filesystem_error);
}

TEST(MeterScaleTest, DecibelsMapLinearlyBetweenMinusFiftyAndZero) {
    for (auto [db, level] : std::vector<std::pair<double, double>>{{-160, 0}, {-60, 0}, {-50, 0}, {-25, 0.5}, {0, 1}, {3, 1}}) {
        EXPECT_DOUBLE_EQ(normalizedMeterLevel(db), level) << db;
    }
}

} // namespace
