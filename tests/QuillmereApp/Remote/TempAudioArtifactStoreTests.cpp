#include <gtest/gtest.h>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Transcription/TempAudioArtifactStore.hpp"
#include "RemoteTestSupport.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class TempAudioArtifactStoreTest : public ::testing::Test {
protected:
    fs::path make(const fs::path& path) {
        fs::create_directories(path.parent_path());
        testing::writeFile(path, "audio");
        return path;
    }
    void track(const fs::path& file, const quill::UUID& session) {
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await store_.track(file, session); });
    }
    void cleanup(const quill::UUID& session) {
        quill::runBlocking([&]() -> asio::awaitable<void> { co_await store_.cleanup(session); });
    }

    quill::testing::TempDir root_{"quill-artifacts-"};
    fs::path tmp_ = root_ / "tmp";
    TempAudioArtifactStore store_{(fs::create_directories(root_ / "tmp"), root_ / "tmp")};
    quill::UUID session_;
    quill::UUID other_;
};

TEST_F(TempAudioArtifactStoreTest, DeletesOnlyFilesInsideTheTemporaryFolder) {
    auto session = make(tmp_ / "quillmere-session-1.wav");
    auto nested = make(tmp_ / "sub" / "quillmere-input-test-1.wav");
    auto recording = make(root_ / "Recordings" / "A.m4a");
    // A sibling whose name merely begins with the temporary folder's name.
    auto lookalike = make(root_ / "tmp-user" / "keep.wav");
    // A file the user gave that lies in the shared temporary folder, next to ours.
    auto userFile = make(root_ / "shared" / "dictation.wav");
    fs::create_symlink(userFile, tmp_ / "link-to-user.wav");

    for (const auto& file : {session, nested, recording, lookalike, tmp_ / "link-to-user.wav"}) track(file, session_);
    track(tmp_, session_);  // the folder itself is not inside itself
    cleanup(session_);

    EXPECT_FALSE(fs::exists(session));
    EXPECT_FALSE(fs::exists(nested));
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_TRUE(fs::exists(lookalike));
    EXPECT_TRUE(fs::exists(userFile));
    EXPECT_TRUE(fs::is_symlink(tmp_ / "link-to-user.wav"));
    EXPECT_TRUE(fs::exists(tmp_));
}

TEST_F(TempAudioArtifactStoreTest, SpellingsOfOneFileAreOneEntry) {
    auto file = make(tmp_ / "quillmere-session-2.wav");
    fs::create_directories(tmp_ / "sub");
    track(file, session_);
    track(tmp_ / "." / "sub" / ".." / "quillmere-session-2.wav", session_);
    TempAudioArtifactTracker tracker(tmp_);
    tracker.track(file, session_);
    tracker.track(tmp_ / "sub" / ".." / "quillmere-session-2.wav", session_);
    EXPECT_EQ(tracker.trackedFiles(session_).size(), 1u);
    cleanup(session_);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(TempAudioArtifactStoreTest, SessionsAreIndependentAndMissingFilesAreSkipped) {
    auto a1 = make(tmp_ / "a1.wav");
    auto a2 = make(tmp_ / "a2.wav");
    auto b1 = make(tmp_ / "b1.wav");
    track(a1, session_);
    track(a2, session_);
    track(b1, other_);
    fs::remove(a1);  // someone else was faster

    cleanup(session_);
    EXPECT_FALSE(fs::exists(a2));
    EXPECT_TRUE(fs::exists(b1));

    cleanup(session_);           // a second cleanup does nothing
    cleanup(quill::UUID());      // nor does one for a session that tracked nothing
    EXPECT_TRUE(fs::exists(b1));

    // After cleanup a session starts afresh.
    auto a3 = make(tmp_ / "a3.wav");
    track(a3, session_);
    cleanup(session_);
    EXPECT_FALSE(fs::exists(a3));
    cleanup(other_);
    EXPECT_FALSE(fs::exists(b1));
}

TEST(TemporaryDirectoryTest, ContainmentByResolvedComponents) {
    quill::testing::TempDir root;
    fs::create_directories(root / "t" / "in");
    fs::create_directories(root / "tt");
    struct Case {
        fs::path file;
        bool inside;
    };
    const std::vector<Case> cases{
        {root / "t" / "a.wav", true},
        {root / "t" / "in" / "b.wav", true},
        {root / "t" / "in" / ".." / "c.wav", true},
        {root / "t" / ".." / "tt" / "d.wav", false},
        {root / "tt" / "e.wav", false},
        {root / "t", false},
        {root / "t" / "", false},
        {root / "t" / "..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(quill::isInsideDirectory(c.file, root / "t"), c.inside) << c.file;
    EXPECT_TRUE(quill::isInsideDirectory(root / "t" / "f", root / "t" / ""));
}

TEST(TemporaryDirectoryTest, ProcessFolderIsPrivate) {
    quill::setProcessTemporaryDirectoryOverride(std::nullopt);
    auto dir = quill::processTemporaryDirectory();
    EXPECT_EQ(dir, quill::processTemporaryDirectory());
    ASSERT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(fs::status(dir).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_TRUE(dir.filename().string().starts_with("quillmere-"));
}

} // namespace
} // namespace quillmere
