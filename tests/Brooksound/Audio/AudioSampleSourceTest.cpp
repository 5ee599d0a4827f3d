#include <gtest/gtest.h>

#include <fstream>

#include "Support/AudioFixtures.hpp"
#include "Brooksound/Audio/AudioSampleSource.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;

namespace {

std::vector<float> ramp(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
}

// Points the system's temporary folder at a test folder so leftover sample files can be counted.
struct TempFolder {
    quill::testing::TempDir dir;
    quill::testing::ScopedEnv env{"TMPDIR", dir.path().string()};
    size_t files() const {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (e.path().filename().string().rfind("brooksound-streaming-", 0) == 0) ++n;
        }
        return n;
    }
};

void expectWindows(const AudioSampleSource& source) {
    struct Case {
        int64_t offset, count;
        std::vector<float> expected; // destination of 10 samples pre-filled with -1
    };
    auto filled = [](std::vector<float> head) {
        head.resize(10, -1.0f);
        return head;
    };
    const Case cases[] = {
        {-5, 10, filled({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {95, 10, filled({95, 96, 97, 98, 99})},
        {100, 10, filled({})},
        {250, 10, filled({})},
        {40, 3, filled({40, 41, 42})},
        {40, 0, filled({})},
        {40, -2, filled({})},
    };
    ASSERT_EQ(source.sampleCount(), 100);
    for (const auto& c : cases) {
        std::vector<float> destination(10, -1.0f);
        source.copySamples(destination.data(), c.offset, c.count);
        EXPECT_EQ(destination, c.expected) << "offset " << c.offset << " count " << c.count;
    }
}

} // namespace

TEST(AudioSampleSourceTest, ArraySourceWindows) {
    expectWindows(ArrayAudioSampleSource(ramp(100)));
    std::vector<float> destination(4, -1.0f);
    ArrayAudioSampleSource({}).copySamples(destination.data(), 0, 4);
    EXPECT_EQ(destination, std::vector<float>(4, -1.0f));
}

TEST(AudioSampleSourceTest, DiskBackedSourceWindowsAndSharing) {
    TempFolder tmp;
    auto path = tmp.dir / "raw.raw";
    auto samples = ramp(100);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), 400);
        out.write("xy", 2); // a trailing partial sample is not counted
    }
    auto bytes = std::make_shared<const MappedBytes>(path);
    DiskBackedAudioSampleSource source(bytes, path, static_cast<int64_t>(bytes->size() / 4));
    expectWindows(source);
    DiskBackedAudioSampleSource copy = source;
    copy.cleanup();
    EXPECT_FALSE(std::filesystem::exists(path));
    expectWindows(source); // bytes stay readable after the file is gone
    EXPECT_THROW(source.cleanup(), std::filesystem::filesystem_error);
}

TEST(AudioSourceFactoryTest, StereoFileStreamsToSixteenKilohertzMono) {
    TempFolder tmp;
    quill::testing::TempDir fixtures;
    auto path = fixtures / "stereo.flac";
    audiotest::writeFixture(path, {"flac", "flac", 44100, 2}, {{440, 0.6}, {0, 0}}, 3.0);
    audiotest::LogCapture logs;
    auto [source, elapsed] = AudioSourceFactory().makeDiskBackedSource(path, 16000);
    EXPECT_GE(elapsed, 0.0);
    EXPECT_EQ(source.fileURL().parent_path(), tmp.dir.path());
    auto name = source.fileURL().filename().string();
    EXPECT_EQ(name.rfind("brooksound-streaming-", 0), 0u);
    EXPECT_EQ(name.size(), std::string("brooksound-streaming-").size() + 36 + 4);
    EXPECT_EQ(name.substr(name.size() - 4), ".raw");
    auto uuid = name.substr(21, 36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(uuid[i], '-') << uuid;
        else EXPECT_TRUE(isdigit(uuid[i]) || (uuid[i] >= 'A' && uuid[i] <= 'F')) << uuid;
    }
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 48000, 2);
    EXPECT_EQ(std::filesystem::file_size(source.fileURL()), static_cast<uintmax_t>(source.sampleCount()) * 4);
    std::vector<float> all(static_cast<size_t>(source.sampleCount()));
    source.copySamples(all.data(), 0, source.sampleCount());
    EXPECT_NEAR(audiotest::toneAmplitude(all, 440, 16000, 8000, 40000), 0.3, 0.005);

    auto debug = logs.messages("AudioSourceFactory", quill::LogType::debug);
    ASSERT_GE(debug.size(), 3u);
    EXPECT_EQ(debug[0], "Streaming conversion 44100.0Hz×2ch → 16000.0Hz×1ch");
    EXPECT_EQ(debug[1], "Streaming audio temp file size=" + std::to_string(source.sampleCount() * 4) + " bytes");
    EXPECT_EQ(debug[2], "Streaming audio total samples=" + std::to_string(source.sampleCount()));
    source.cleanup();
    EXPECT_EQ(tmp.files(), 0u);
}

TEST(AudioSourceFactoryTest, EmptyFileGivesAnEmptySource) {
    TempFolder tmp;
    quill::testing::TempDir fixtures;
    auto path = fixtures / "empty.wav";
    audiotest::writeFixture(path, {"wav", "pcm_s16le", 16000, 1}, {{440, 0.5}}, 0);
    auto [source, elapsed] = AudioSourceFactory().makeDiskBackedSource(path, 16000);
    EXPECT_EQ(source.sampleCount(), 0);
    EXPECT_EQ(std::filesystem::file_size(source.fileURL()), 0u);
    source.cleanup();
}

TEST(AudioSourceFactoryTest, FailuresAreProcessingErrorsAndLeaveNoFile) {
    TempFolder tmp;
    audiotest::LogCapture logs;
    AudioSourceFactory factory;

    // A read error halfway: the reader's message under "Failed while reading audio: ", logged once before mapping.
    try {
        factory.makeDiskBackedSource([] { return std::make_unique<audiotest::ScriptedReader>(16000, 1, 3); }, 16000);
        FAIL() << "expected an error";
    } catch (const AudioSourceError& error) {
        EXPECT_EQ(error.message(), "Failed while reading audio: disk went away");
        EXPECT_STREQ(error.what(), "Processing failed: Failed while reading audio: disk went away");
    }
    auto errors = logs.messages("AudioSourceFactory", quill::LogType::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Streaming conversion failed before file mapping: Processing failed: Failed while reading audio: disk went away");
    EXPECT_EQ(tmp.files(), 0u);

    // A file that cannot be opened is wrapped.
    try {
        factory.makeDiskBackedSource(tmp.dir / "missing.wav", 16000);
        FAIL() << "expected an error";
    } catch (const AudioSourceError& error) {
        EXPECT_EQ(error.message().rfind("Streaming audio source creation failed: ", 0), 0u) << error.message();
    }
    errors = logs.messages("AudioSourceFactory", quill::LogType::error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].rfind("Streaming audio source creation failed: ", 0), 0u);

    // An impossible target rate cannot get a converter.
    try {
        factory.makeDiskBackedSource([] { return std::make_unique<audiotest::ScriptedReader>(44100, 2, 0, 2); }, 0);
        FAIL() << "expected an error";
    } catch (const AudioSourceError& error) {
        EXPECT_EQ(error.message(), "Unsupported audio format 44100 Hz, 2 ch, Float32, deinterleaved; failed to create converter");
    }
    EXPECT_EQ(tmp.files(), 0u);
}

TEST(AudioSourceFactoryTest, UnwritableTemporaryFolderIsReported) {
    quill::testing::ScopedEnv env("TMPDIR", std::string("/nonexistent-folder-for-audio-test"));
    try {
        AudioSourceFactory().makeDiskBackedSource([] { return std::make_unique<audiotest::ScriptedReader>(16000, 1, 0, 1); },
                                                  16000);
        FAIL() << "expected an error";
    } catch (const AudioSourceError& error) {
        EXPECT_EQ(error.message().rfind("Failed to create temporary audio buffer at /nonexistent-folder-for-audio-test/brooksound-streaming-", 0), 0u)
            << error.message();
    }
}

TEST(AudioSourceFactoryTest, SameRateBlocksPassThroughUnchanged) {
    TempFolder tmp;
    auto [source, elapsed] =
        AudioSourceFactory().makeDiskBackedSource([] { return std::make_unique<audiotest::ScriptedReader>(16000, 2, 0, 2); }, 16000);
    ASSERT_EQ(source.sampleCount(), 2 * 16384);
    float first = 0, last = 0;
    source.copySamples(&first, 0, 1);
    source.copySamples(&last, source.sampleCount() - 1, 1);
    EXPECT_EQ(first, 1.0f);
    EXPECT_EQ(last, 2.0f);
    source.cleanup();
}

TEST(AudioSourceTest, TextForms) {
    EXPECT_EQ(toString(AudioSource::microphone), "microphone");
    EXPECT_EQ(toString(AudioSource::system), "system");
}
