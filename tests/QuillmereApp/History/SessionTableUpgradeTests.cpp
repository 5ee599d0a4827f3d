#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

constexpr const char* kOldTableSQL =
    "CREATE TABLE sessions (id TEXT PRIMARY KEY NOT NULL, input_type TEXT NOT NULL, created_at REAL NOT NULL, "
    "profile_id TEXT, profile_name TEXT, model_id TEXT NOT NULL, raw_transcript TEXT NOT NULL, "
    "processed_transcript TEXT NOT NULL, raw_word_count INTEGER NOT NULL, processed_word_count INTEGER NOT NULL, "
    "duration_seconds REAL, status TEXT NOT NULL, language_code TEXT, backend_id TEXT, delivery_status TEXT, "
    "applied_pipeline_steps TEXT, failed_pipeline_steps TEXT, step_durations TEXT, stage_durations TEXT, "
    "failure_category TEXT);"
    "CREATE INDEX sessions_created_at_idx ON sessions(created_at DESC);";

TEST(SessionTableUpgrade, OldTableGainsMissingColumnsInOrderAndOldRowsReadBack) {
    quill::testing::TempDir dir;
    auto path = dir / "QuillDb.sqlite";
    const std::string oldID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    {
        RawConnection raw(path);
        raw.execute(kOldTableSQL);
        raw.execute("INSERT INTO sessions VALUES ('" + oldID +
                    "', 'recording', 1000.5, NULL, 'Home', 'm1', 'one two three', 'One, two!', 0, 0, 2.5, "
                    "'completed', 'en', 'brook', 'Typed', '[\"dictionary\"]', NULL, '{\"dictionary\":0.5}', NULL, NULL)");
    }

    SessionHistoryStoreCore store(path, /*allowsSearchIndex=*/true);
    ASSERT_EQ(store.count(HistoryQuery{}), 1);

    RawConnection raw(path);
    const std::vector<std::optional<std::string>> expectedColumns = {
        "id", "input_type", "created_at", "profile_id", "profile_name", "model_id", "raw_transcript",
        "processed_transcript", "raw_word_count", "processed_word_count", "duration_seconds", "status",
        "language_code", "backend_id", "delivery_status", "applied_pipeline_steps", "failed_pipeline_steps",
        "step_durations", "stage_durations", "failure_category",
        // added by the upgrade, in this order
        "audio_file_path", "audio_duration_seconds", "audio_sample_rate", "audio_channels", "audio_format",
        "audio_byte_count", "provider_model_id", "latency", "recording_trace"};
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('sessions') ORDER BY cid"), expectedColumns);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sessions_created_at_idx'"), 0);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                          "('sessions_profile_id_idx', 'sessions_status_idx', 'sessions_created_at_id_idx')"),
              3);

    auto page = store.fetchPage(HistoryQuery{}, 30, std::nullopt);
    ASSERT_EQ(page.records.size(), 1u);
    const SessionRecord& record = page.records[0];
    EXPECT_EQ(record.id.uuidString(), oldID);
    EXPECT_EQ(record.profileName, std::optional<std::string>("Home"));
    EXPECT_EQ(record.appliedPipelineSteps, (std::optional<std::vector<std::string>>{{"dictionary"}}));
    EXPECT_EQ(record.stepDurations, (std::optional<std::map<std::string, double>>{{{"dictionary", 0.5}}}));
    EXPECT_FALSE(record.audioFilePath);
    EXPECT_FALSE(record.audioDurationSeconds);
    EXPECT_FALSE(record.audioSampleRate);
    EXPECT_FALSE(record.audioChannels);
    EXPECT_FALSE(record.audioFormat);
    EXPECT_FALSE(record.audioByteCount);
    EXPECT_FALSE(record.providerModelID);
    EXPECT_EQ(record.latency, 0);
    EXPECT_FALSE(store.recordingTrace(record.id));

    // The one-time recount filled the word counts the old version stored as 0, and marked itself done.
    EXPECT_EQ(record.rawWordCount, 3);
    EXPECT_EQ(record.processedWordCount, 2);
    EXPECT_EQ(raw.scalar("SELECT value FROM database_metadata WHERE key = 'history_word_counts_version'"),
              std::optional<std::string>("1"));
    // The search index was built for the old row.
    EXPECT_TRUE(store.isSearchIndexActive());
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sessions_fts WHERE session_id = '" + oldID + "'"), 1);

    // Once recorded, the recount never runs again: a later count change stays as written.
    raw.execute("UPDATE sessions SET raw_word_count = 99");
    SessionHistoryStoreCore reopened(path, true);
    EXPECT_EQ(reopened.fetchPage(HistoryQuery{}, 30, std::nullopt).records.at(0).rawWordCount, 99);
}

} // namespace
} // namespace quillmere::testing
