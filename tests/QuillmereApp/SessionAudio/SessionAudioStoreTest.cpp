#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Storage/SessionAudioStore.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

const std::string kID = "0F8C1B2A-3D4E-4F50-8A6B-7C8D9E0F1A2B";
const quill::UUID kSession = *quill::UUID::fromString(kID);

// Runs one of the store's operations to its end.
template <typename F>
auto wait(F operation) {
    return quill::runBlocking(std::move(operation));
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void touch(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Decodes the whole file: frames per channel and the first channel's samples.
std::pair<int64_t, std::vector<float>> decode(const fs::path& path) {
    quill::audio::AudioFileReader reader(path);
    auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), 4096);
    std::vector<float> first;
    for (;;) {
        reader.read(*buffer, 4096);
        if (buffer->frameLength() == 0) break;
        first.insert(first.end(), buffer->floatChannelData(0), buffer->floatChannelData(0) + buffer->frameLength());
    }
    return {static_cast<int64_t>(first.size()), first};
}

struct Store {
    quill::testing::TempDir root;
    fs::path folder = root.path() / "Quillmere" / "Recordings";
    SessionAudioStore store{folder};
};

void deleteFile(Store& s, const fs::path& url) {
    wait([&] { return s.store.deleteAudioFile(url); });
}

} // namespace

TEST(SessionAudioStoreTest, PersistEncodesAacAndRemovesTheUncompressedFiles) {
    Store s;
    wait([&] { return s.store.ensureRecordingsDirectory(); });
    fs::path wav = s.folder / (kID + ".wav");
    audiotest::writeFixture(wav, {"wav", "pcm_s16le", 48000, 2}, {{440, 0.5}, {660, 0.25}}, 2.5);
    touch(s.folder / (kID + "-16k.wav"));

    SessionAudioFile file = wait([&] { return s.store.persistSessionAudio(wav, kSession); });
    fs::path m4a = s.folder / (kID + ".m4a");
    EXPECT_EQ(file.path, m4a.string());
    EXPECT_EQ(file.format, "aac");
    EXPECT_EQ(file.sampleRate, 48000.0);
    EXPECT_EQ(file.channels, 2);
    ASSERT_TRUE(file.durationSeconds);
    EXPECT_DOUBLE_EQ(*file.durationSeconds, 2.5);
    EXPECT_EQ(file.byteCount, static_cast<int64_t>(fs::file_size(m4a)));
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(s.folder / (kID + "-16k.wav")));
    EXPECT_FALSE(fs::exists(SessionAudioFolder::partialURL(m4a)));

    quill::audio::AudioFileReader reader(m4a);
    EXPECT_EQ(reader.codecName(), "aac");
    auto [frames, left] = decode(m4a);
    EXPECT_EQ(frames, 120000);
    EXPECT_NEAR(audiotest::toneAmplitude(left, 440, 48000, 24000, 96000), 0.5, 0.02);
}

TEST(SessionAudioStoreTest, PersistingAnM4aInPlaceOnlyRemovesTheCompanion) {
    Store s;
    fs::path m4a = s.folder / (kID + ".m4a");
    fs::create_directories(s.folder);
    audiotest::writeFixture(m4a, quill::audio::AudioFileSettings::aacM4A(16000, 1), {{300, 0.4}}, 1.0);
    touch(s.folder / (kID + "-16k.wav"));
    std::string before = contents(m4a);
    auto file = wait([&] { return s.store.persistSessionAudio(s.folder / "." / (kID + ".m4a"), kSession); });
    EXPECT_EQ(contents(m4a), before);
    EXPECT_FALSE(fs::exists(s.folder / (kID + "-16k.wav")));
    EXPECT_EQ(file.format, "aac");
    EXPECT_DOUBLE_EQ(file.durationSeconds.value_or(0), 1.0);
}

TEST(SessionAudioStoreTest, FailedEncodeKeepsTheSourceAndLeavesNoPartialFile) {
    Store s;
    wait([&] { return s.store.ensureRecordingsDirectory(); });
    // AAC has no 37800 Hz rate: the file is created, the encoder refuses to be configured for it.
    fs::path wav = s.folder / (kID + ".wav");
    audiotest::writeFixture(wav, {"wav", "pcm_s16le", 37800, 1}, {{440, 0.5}}, 0.5);
    try {
        wait([&] { return s.store.persistSessionAudio(wav, kSession); });
        FAIL() << "expected an error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), AppError::Kind::recordingFailed);
        EXPECT_EQ(error.message().rfind("Unable to configure AAC audio file (-", 0), 0u) << error.message();
        EXPECT_EQ(error.message().back(), '.');
    }
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(s.folder / (kID + ".m4a")));
    EXPECT_FALSE(fs::exists(SessionAudioFolder::partialURL(s.folder / (kID + ".m4a"))));

    // encodeAAC over an existing file: the old file stays whole when the new encode fails.
    fs::path old = s.folder / "old.m4a";
    touch(old, "previous recording");
    EXPECT_THROW(wait([&] { return s.store.encodeAAC(wav, old); }), AppError);
    EXPECT_EQ(contents(old), "previous recording");

    // A file that cannot be created at all is a creation failure, not the encoder's.
    fs::path fine = s.folder / "fine.wav";
    audiotest::writeFixture(fine, {"wav", "pcm_s16le", 16000, 1}, {{440, 0.5}}, 0.2);
    try {
        wait([&] { return s.store.encodeAAC(fine, s.folder / "missing" / "out.m4a"); });
        ADD_FAILURE() << "expected an error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message().rfind("Unable to create AAC audio file (-", 0), 0u) << error.message();
    }

    // An unreadable source fails with the reader's error and is left alone.
    fs::path junk = s.folder / "junk.wav";
    touch(junk, "not audio");
    EXPECT_THROW(wait([&] { return s.store.persistSessionAudio(junk, kSession); }), quill::audio::AudioError);
    EXPECT_TRUE(fs::exists(junk));
}

TEST(SessionAudioStoreTest, SixChannelRecordingKeepsItsLayout) {
    Store s;
    wait([&] { return s.store.ensureRecordingsDirectory(); });
    fs::path wav = s.folder / (kID + ".wav");
    std::vector<audiotest::ChannelSignal> channels(6, {0, 0});
    channels[0] = {440, 0.6};
    audiotest::writeFixture(wav, {"wav", "pcm_f32le", 44100, 6}, channels, 1.0);
    auto file = wait([&] { return s.store.persistSessionAudio(wav, kSession); });
    EXPECT_EQ(file.channels, 6);
    EXPECT_EQ(file.sampleRate, 44100.0);
    auto samples = brooksound::AudioConverter().resampleAudioFile(file.path);
    EXPECT_EQ(samples.size(), 16000u);
    EXPECT_NEAR(audiotest::toneAmplitude(samples, 440, 16000, 2000, 14000), 0.1, 0.01);
}

TEST(SessionAudioStoreTest, FormatNames) {
    using SF = quill::audio::SampleFormat;
    struct Case {
        const char* path;
        SF format;
        const char* expected;
    };
    const Case cases[] = {
        {"/r/a.m4a", SF::float32, "aac"},   {"/r/a.M4A", SF::int16, "aac"},       {"/r/a.FLAC", SF::float32, "flac"},
        {"/r/a.Mp3", SF::float32, "mp3"},   {"/r/a.wav", SF::float32, "pcm_float32"}, {"/r/a.WAV", SF::float64, "pcm_float64"},
        {"/r/a", SF::int16, "pcm_int16"},   {"/r/a.wav", SF::int32, "pcm_int32"}, {"/r/a.wav", SF::other, "other"},
    };
    for (const auto& c : cases) EXPECT_EQ(sessionAudioFormatName(c.path, c.format), c.expected) << c.path;
    EXPECT_EQ(sixteenKilohertzWAVCompanionURL("/r/ABC.wav"), fs::path("/r/ABC-16k.wav"));
}

TEST(SessionAudioStoreTest, DescribesWavFilesAndZeroRates) {
    Store s;
    fs::create_directories(s.folder);
    fs::path wav = s.folder / "x.wav";
    audiotest::writeFixture(wav, {"wav", "pcm_s16le", 22050, 1}, {{440, 0.5}}, 2.0);
    auto file = wait([&] { return s.store.describeAudioFile(wav); });
    EXPECT_EQ(file.format, "pcm_float32"); // samples are described as the reader delivers them
    EXPECT_DOUBLE_EQ(file.durationSeconds.value_or(0), 2.0);
    EXPECT_EQ(file.byteCount, static_cast<int64_t>(fs::file_size(wav)));

    audiotest::ScriptedReader zeroRate(0, 1, 0);
    auto described = SessionAudioFolder::describeAudioFile(s.folder / "gone.wav", zeroRate);
    EXPECT_FALSE(described.durationSeconds);
    EXPECT_EQ(described.sampleRate, 0.0);
    EXPECT_FALSE(described.byteCount); // no such file: no size, no error
    EXPECT_THROW(wait([&] { return s.store.describeAudioFile(s.folder / "gone.wav"); }), quill::audio::AudioError);
}

TEST(SessionAudioStoreTest, RemoveAudioFilesTakesOnlyTheSessionsThreeFiles) {
    Store s;
    for (const char* suffix : {".wav", ".m4a", "-16k.wav", ".txt"}) touch(s.folder / (kID + suffix));
    touch(s.folder / "other.wav");
    wait([&] { return s.store.removeAudioFiles(kSession); });
    EXPECT_FALSE(fs::exists(s.folder / (kID + ".wav")));
    EXPECT_FALSE(fs::exists(s.folder / (kID + ".m4a")));
    EXPECT_FALSE(fs::exists(s.folder / (kID + "-16k.wav")));
    EXPECT_TRUE(fs::exists(s.folder / (kID + ".txt")));
    EXPECT_TRUE(fs::exists(s.folder / "other.wav"));
    wait([&] { return s.store.removeAudioFiles(kSession); }); // nothing left: still fine
}

TEST(SessionAudioStoreTest, DeleteAudioFileOnlyInsideTheRecordingsFolder) {
    Store s;
    fs::path inside = s.folder / "a.m4a";
    fs::path nested = s.folder / "old" / "b.wav";
    fs::path outside = s.root.path() / "Quillmere" / "QuillDb.sqlite";
    touch(inside);
    touch(nested);
    touch(outside);
    deleteFile(s, inside);
    deleteFile(s, nested);
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_FALSE(fs::exists(nested));
    deleteFile(s, s.folder / "never-there.m4a"); // nothing to delete: no error

    for (const fs::path& refused : {outside, s.folder / ".." / "QuillDb.sqlite", fs::path("/etc/passwd"), s.folder}) {
        EXPECT_THROW(deleteFile(s, refused), fs::filesystem_error) << refused;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(s.folder));

    // A link inside the folder is removed as a link; its target outside stays.
    fs::create_symlink(outside, s.folder / "link.m4a");
    deleteFile(s, s.folder / "link.m4a");
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.folder / "link.m4a")));
    EXPECT_TRUE(fs::exists(outside));
    // A folder linked into Recordings does not make its contents deletable.
    fs::create_directory_symlink(s.root.path() / "Quillmere", s.folder / "escape");
    EXPECT_THROW(deleteFile(s, s.folder / "escape" / "QuillDb.sqlite"), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(outside));
}

TEST(SessionAudioStoreTest, DeleteAllRecordingsKeepsHiddenItems) {
    Store s;
    wait([&] { return s.store.deleteAllRecordings(); }); // no folder yet: nothing happens
    EXPECT_FALSE(fs::exists(s.folder));
    touch(s.folder / "a.m4a");
    touch(s.folder / "b.wav");
    touch(s.folder / "sub" / "c.wav");
    touch(s.folder / ".keep");
    wait([&] { return s.store.deleteAllRecordings(); });
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(s.folder)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{".keep"});
}

TEST(SessionAudioStoreTest, EnsureRecordingsDirectory) {
    Store s;
    wait([&] { return s.store.ensureRecordingsDirectory(); });
    EXPECT_TRUE(fs::is_directory(s.folder));
    wait([&] { return s.store.ensureRecordingsDirectory(); });

    quill::testing::TempDir root;
    touch(root / "blocked");
    SessionAudioStore blocked(root / "blocked" / "Recordings");
    EXPECT_THROW(wait([&] { return blocked.ensureRecordingsDirectory(); }), fs::filesystem_error);
    EXPECT_THROW(wait([&] { return blocked.persistSessionAudio(root / "x.wav", kSession); }), fs::filesystem_error);
}

TEST(SessionAudioStoreTest, DeleteWaitsForARunningEncode) {
    Store s;
    wait([&] { return s.store.ensureRecordingsDirectory(); });
    fs::path wav = s.folder / (kID + ".wav");
    audiotest::writeFixture(wav, {"wav", "pcm_s16le", 48000, 2}, {{440, 0.5}, {220, 0.5}}, 40.0);
    fs::path partial = SessionAudioFolder::partialURL(s.folder / (kID + ".m4a"));

    auto persist = quill::spawn([&] { return s.store.persistSessionAudio(wav, kSession); });
    while (!fs::exists(partial) && !persist.isDone()) std::this_thread::yield();
    bool encodeWasRunning = fs::exists(partial);
    // Queued behind the encode: run during it, it would pull the partial file away (the persist fails);
    // run before it, the finished .m4a would stay.
    wait([&] { return s.store.deleteAllRecordings(); });
    SessionAudioFile file = persist.get();
    EXPECT_EQ(file.format, "aac");
    EXPECT_DOUBLE_EQ(file.durationSeconds.value_or(0), 40.0);
    EXPECT_TRUE(fs::is_empty(s.folder));
    if (!encodeWasRunning) GTEST_SKIP() << "the encode finished before the delete was queued";
}

TEST(SessionAudioStoreTest, ConcurrentSessionsAllPersist) {
    Store s;
    wait([&] { return s.store.ensureRecordingsDirectory(); });
    std::vector<quill::UUID> ids(4);
    for (size_t i = 0; i < ids.size(); ++i) {
        audiotest::writeFixture(s.folder / (ids[i].uuidString() + ".wav"), {"wav", "pcm_s16le", 16000, 1},
                                {{200.0 + 100 * i, 0.5}}, 1.0 + i);
    }
    std::vector<quill::Task<SessionAudioFile>> tasks;
    for (const auto& id : ids) {
        tasks.push_back(quill::spawn([&s, id] { return s.store.persistSessionAudio(s.folder / (id.uuidString() + ".wav"), id); }));
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        SessionAudioFile file = tasks[i].get();
        EXPECT_EQ(file.path, (s.folder / (ids[i].uuidString() + ".m4a")).string());
        EXPECT_DOUBLE_EQ(file.durationSeconds.value_or(0), 1.0 + i);
        EXPECT_FALSE(fs::exists(s.folder / (ids[i].uuidString() + ".wav")));
    }
}
