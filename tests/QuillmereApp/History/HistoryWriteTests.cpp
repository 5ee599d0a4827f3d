#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

class HistoryWrites : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir_ / "QuillDb.sqlite"; }
    std::vector<SessionRecord> all(SessionHistoryStoreCore& store) {
        return store.fetchPage(HistoryQuery{}, 1000, std::nullopt).records;
    }
    long long indexRows(const RawConnection& raw, const UUID& id) {
        return raw.integer("SELECT COUNT(*) FROM sessions_fts WHERE session_id = '" + id.uuidString() + "'");
    }
    quill::testing::TempDir dir_;
};

TEST_F(HistoryWrites, InsertStoresEveryFieldAndReplaceOverwritesTheWholeRow) {
    SessionHistoryStoreCore store(path(), true);
    SessionRecord full = makeFullRecord(1700000000.25);
    store.insert(full);

    auto stored = all(store);
    ASSERT_EQ(stored.size(), 1u);
    SessionRecord expected = full;
    expected.recordingTrace.reset(); // pages leave the trace out; it is read on its own
    EXPECT_EQ(stored[0], expected);
    EXPECT_EQ(store.recordingTrace(full.id), full.recordingTrace);

    RawConnection raw(path());
    // Same id, every other field different or absent.
    SessionRecord replacement = makeRecord(1700000100, "brand new words");
    replacement.id = full.id;
    store.insert(replacement);

    stored = all(store);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], replacement);
    EXPECT_FALSE(store.recordingTrace(full.id));
    const long long newRowid = raw.integer("SELECT rowid FROM sessions");
    EXPECT_EQ(indexRows(raw, full.id), 1);
    EXPECT_EQ(raw.integer("SELECT rowid FROM sessions_fts WHERE session_id = '" + full.id.uuidString() + "'"), newRowid);
    EXPECT_EQ(raw.scalar("SELECT raw_transcript FROM sessions_fts"), std::optional<std::string>("brand new words"));
}

TEST_F(HistoryWrites, DeliveryStatusDeleteAndDeleteAll) {
    SessionHistoryStoreCore store(path(), true);
    SessionRecord a = makeRecord(100, "first session text");
    SessionRecord b = makeRecord(200, "second session text");
    store.insert(a);
    store.insert(b);
    RawConnection raw(path());

    store.updateDeliveryStatus(a.id, "Pasted");
    store.updateDeliveryStatus(UUID(), "Nothing"); // unknown id: no error, no change
    auto stored = all(store);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].deliveryStatus, std::optional<std::string>("Pasted"));
    EXPECT_FALSE(stored[0].deliveryStatus);

    store.deleteSession(UUID()); // unknown id: no error
    store.deleteSession(a.id);
    EXPECT_EQ(ids(all(store)), std::vector<std::string>{b.id.uuidString()});
    EXPECT_EQ(indexRows(raw, a.id), 0);
    EXPECT_EQ(indexRows(raw, b.id), 1);

    store.deleteAll();
    EXPECT_TRUE(all(store).empty());
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sessions_fts"), 0);
    EXPECT_EQ(raw.scalar("SELECT value FROM database_metadata WHERE key = 'history_search_index_version'"),
              std::optional<std::string>("1"));
    store.deleteAll(); // empty table
}

TEST_F(HistoryWrites, ClearingAudioColumnsForgetsEveryAudioFieldAndNothingElse) {
    SessionHistoryStoreCore store(path(), true);
    SessionRecord full = makeFullRecord(100);
    store.insert(full);
    ASSERT_EQ(store.listAudioFiles(), (std::vector<SessionAudioFileReference>{{full.id, "/tmp/a.m4a"}}));

    store.clearAudioFileColumns();

    SessionRecord expected = full;
    expected.recordingTrace.reset();
    expected.audioFilePath.reset();
    expected.audioDurationSeconds.reset();
    expected.audioSampleRate.reset();
    expected.audioChannels.reset();
    expected.audioFormat.reset();
    expected.audioByteCount.reset();
    EXPECT_EQ(all(store).at(0), expected);
    EXPECT_TRUE(store.listAudioFiles().empty());
}

TEST_F(HistoryWrites, ClearingAudioColumnsReportsAFailure) {
    // A database that cannot be opened: its folder is a regular file.
    std::filesystem::path blocker = dir_ / "not-a-folder";
    { std::ofstream(blocker) << "x"; }
    SessionHistoryStoreCore store(blocker / "QuillDb.sqlite", true);
    EXPECT_ANY_THROW(store.clearAudioFileColumns());

    // A statement that fails: the caller must keep the files the rows still name.
    SessionHistoryStoreCore working(path(), true);
    SessionRecord full = makeFullRecord(100);
    working.insert(full);
    RawConnection raw(path());
    raw.execute("CREATE TRIGGER block_clear BEFORE UPDATE OF audio_file_path ON sessions "
                "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    try {
        working.clearAudioFileColumns();
        FAIL() << "clearing should have failed";
    } catch (const SQLiteStoreError& error) {
        EXPECT_EQ(error.kind(), SQLiteStoreError::Kind::execute);
        EXPECT_EQ(error.message(), "injected");
    }
    EXPECT_EQ(working.listAudioFiles().size(), 1u);
}

TEST_F(HistoryWrites, NonFiniteDurationFailsTheInsertAndChangesNothing) {
    SessionHistoryStoreCore store(path(), true);
    SessionRecord bad = makeRecord(100);
    bad.stepDurations = std::map<std::string, double>{{"llm", std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_THROW(store.insert(bad), JSONEncodingError);
    EXPECT_TRUE(all(store).empty());
    RawConnection raw(path());
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sessions_fts"), 0);
}

// Each write is made to fail inside its transaction by a trigger; the rows and their index rows must be
// exactly as before, and the store must go on working.
struct RollbackCase {
    const char* name;
    const char* trigger;
    std::function<void(SessionHistoryStoreCore&, const SessionRecord& existing)> write;
    SQLiteStoreError::Kind expectedKind;
};

TEST_F(HistoryWrites, FailedStatementRollsBackTheWholeWrite) {
    const std::vector<RollbackCase> cases = {
        {"replace", "BEFORE INSERT ON sessions",
         [](SessionHistoryStoreCore& store, const SessionRecord& existing) {
             SessionRecord replacement = makeRecord(500, "replacement text");
             replacement.id = existing.id;
             store.insert(replacement);
         },
         SQLiteStoreError::Kind::step},
        {"insert new", "BEFORE INSERT ON sessions",
         [](SessionHistoryStoreCore& store, const SessionRecord&) { store.insert(makeRecord(600, "new text")); },
         SQLiteStoreError::Kind::step},
        {"delete", "BEFORE DELETE ON sessions",
         [](SessionHistoryStoreCore& store, const SessionRecord& existing) { store.deleteSession(existing.id); },
         SQLiteStoreError::Kind::step},
        {"delete all", "BEFORE DELETE ON sessions",
         [](SessionHistoryStoreCore& store, const SessionRecord&) { store.deleteAll(); },
         SQLiteStoreError::Kind::execute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quill::testing::TempDir caseDir;
        auto file = caseDir / "QuillDb.sqlite";
        SessionHistoryStoreCore store(file, true);
        SessionRecord existing = makeRecord(100, "original words");
        store.insert(existing);
        ASSERT_TRUE(store.isSearchIndexActive());

        RawConnection raw(file);
        raw.execute(std::string("CREATE TRIGGER injected ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
        try {
            c.write(store, existing);
            ADD_FAILURE() << "the write should have failed";
        } catch (const SQLiteStoreError& error) {
            EXPECT_EQ(error.kind(), c.expectedKind);
            EXPECT_EQ(error.message(), "injected");
        }

        EXPECT_EQ(raw.column("SELECT id || ' ' || raw_transcript FROM sessions"),
                  (std::vector<std::optional<std::string>>{existing.id.uuidString() + " original words"}));
        EXPECT_EQ(raw.column("SELECT session_id || ' ' || raw_transcript FROM sessions_fts"),
                  (std::vector<std::optional<std::string>>{existing.id.uuidString() + " original words"}));
        EXPECT_EQ(raw.scalar("SELECT value FROM database_metadata WHERE key = 'history_search_index_version'"),
                  std::optional<std::string>("1"));
        EXPECT_TRUE(store.isSearchIndexActive());

        // The connection is out of the transaction: the next write succeeds.
        raw.execute("DROP TRIGGER injected");
        SessionRecord later = makeRecord(700, "later words");
        store.insert(later);
        EXPECT_EQ(store.count(HistoryQuery{}), 2);
    }
}

} // namespace
} // namespace quillmere::testing
