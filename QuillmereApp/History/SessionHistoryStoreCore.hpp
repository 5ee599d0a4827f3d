#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuillmereApp/History/DashboardStatistics.hpp"
#include "QuillmereApp/History/HistoryQuery.hpp"
#include "QuillmereApp/History/SessionRecord.hpp"
#include "QuillmereApp/Storage/SQLiteDatabase.hpp"

struct sqlite3;

namespace quillmere {

// One bound SQL argument of a history query: text or a real.
using HistorySQLArgument = std::variant<std::string, double>;

struct HistoryConditions {
    std::vector<std::string> conditions;
    std::vector<HistorySQLArgument> arguments;
    // "WHERE a AND b", or empty without conditions.
    std::string whereClause() const;
};

struct HistoryPage {
    std::vector<SessionRecord> records;
    std::optional<HistoryPageCursor> nextCursor;
};

struct HistoryDistinctFilterValues {
    std::vector<std::optional<std::string>> languageCodes;
    std::vector<std::optional<std::string>> profileNames;
};

inline constexpr const char* kSessionsSearchIndexTable = "sessions_fts";
inline constexpr const char* kHistorySearchIndexVersionKey = "history_search_index_version";
inline constexpr const char* kHistoryWordCountsVersionKey = "history_word_counts_version";

// The synchronous part of the history store: the sessions table, its full-text index, writes, reads and
// statistics on one connection of its own. Not thread-safe; the store actor runs it on its executor.
// Every operation prepares the database first and throws SQLiteStoreError.
class SessionHistoryStoreCore {
public:
    SessionHistoryStoreCore(std::filesystem::path databaseURL, bool allowsSearchIndex);
    SessionHistoryStoreCore(const SessionHistoryStoreCore&) = delete;
    SessionHistoryStoreCore& operator=(const SessionHistoryStoreCore&) = delete;

    // Opens the connection and runs the one-time preparation; a failed preparation is retried next time.
    sqlite3* prepareDatabase();

    bool allowsSearchIndex() const { return allowsSearchIndex_; }
    bool isSearchIndexActive() const { return isSearchIndexActive_; }
    bool isDatabasePrepared() const { return isDatabasePrepared_; }

    // Writes.
    void insert(const SessionRecord& record); // also throws JSONEncodingError
    void updateDeliveryStatus(const UUID& sessionID, const std::string& deliveryStatus);
    void deleteSession(const UUID& sessionID);
    void deleteAll();
    // Forgets the audio details of every row; throws so that the caller keeps the files when it fails.
    void clearAudioFileColumns();

    // Reads.
    HistoryPage fetchPage(const HistoryQuery& query, int pageSize, const std::optional<HistoryPageCursor>& cursor);
    std::int64_t count(const HistoryQuery& query);
    HistoryDistinctFilterValues distinctFilterValues();
    std::optional<RecordingTrace> recordingTrace(const UUID& sessionID);
    std::vector<SessionAudioFileReference> listAudioFiles();

    // Statistics.
    HistoryOverviewTotals overviewTotals();
    HistoryDashboardAggregates dashboardAggregates(const HistoryDashboardQuery& query);

    // The WHERE conditions of a query; the text search goes through the full-text index when it is active
    // and the text is long enough for trigrams.
    static HistoryConditions searchConditions(const HistoryQuery& query, bool searchIndexActive);
    // The indexed form of a text: lower-cased in the current locale, then composed (NFC).
    static std::string searchIndexText(std::string_view text);
    // The FTS5 phrase that matches the text literally.
    static std::string searchIndexPhrase(std::string_view text);

private:
    struct SearchIndexWrite {
        enum class Kind { remove, insert, removeAll };
        Kind kind;
        std::string sessionID;
        std::int64_t rowid = 0;
        const SessionRecord* record = nullptr;
    };

    void migrateColumns(sqlite3* db, const char* name, const char* declaredType);
    void registerSQLFunctions(sqlite3* db);
    void backfillWordCounts(sqlite3* db);
    bool setUpSearchIndex(sqlite3* db);
    void rebuildSearchIndex(sqlite3* db);
    void updateSearchIndex(const SearchIndexWrite& change, sqlite3* db);
    void removeFromSearchIndex(const std::string& sessionID, sqlite3* db);
    void upsertIntoSearchIndex(std::int64_t rowid, const SessionRecord& record, sqlite3* db);
    void invalidateSearchIndexVersion(sqlite3* db);
    void insertRow(const SessionRecord& record, sqlite3* db);
    std::vector<HistoryValueCount> groupedCompletedCounts(sqlite3* db, const char* column, double since);

    SQLiteDatabase database_;
    bool isDatabasePrepared_ = false;
    bool allowsSearchIndex_;
    bool isSearchIndexActive_ = false;
};

// Runs body inside "BEGIN IMMEDIATE TRANSACTION" ... "COMMIT TRANSACTION"; a failure after the begin rolls
// back (a failing rollback is ignored) and rethrows the first error.
template <typename Body>
void inImmediateTransaction(sqlite3* db, Body&& body);

void sqliteRollbackIgnoringErrors(sqlite3* db);

template <typename Body>
void inImmediateTransaction(sqlite3* db, Body&& body) {
    sqliteExecute(db, "BEGIN IMMEDIATE TRANSACTION");
    try {
        body();
        sqliteExecute(db, "COMMIT TRANSACTION");
    } catch (...) {
        sqliteRollbackIgnoringErrors(db);
        throw;
    }
}

} // namespace quillmere
