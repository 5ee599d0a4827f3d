#include "QuillmereApp/History/SessionHistoryStoreCore.hpp"

#include <cmath>

#include <sqlite3.h>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/History/HistorySQLFunctions.hpp"
#include "QuillmereApp/Store/CountWords.hpp"

namespace quillmere {
namespace {

constexpr const char* kCreateSessionsSQL =
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    input_type TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    profile_id TEXT,\n"
    "    profile_name TEXT,\n"
    "    model_id TEXT NOT NULL,\n"
    "    raw_transcript TEXT NOT NULL,\n"
    "    processed_transcript TEXT NOT NULL,\n"
    "    raw_word_count INTEGER NOT NULL,\n"
    "    processed_word_count INTEGER NOT NULL,\n"
    "    duration_seconds REAL,\n"
    "    status TEXT NOT NULL,\n"
    "    language_code TEXT,\n"
    "    backend_id TEXT,\n"
    "    delivery_status TEXT,\n"
    "    audio_file_path TEXT,\n"
    "    audio_duration_seconds REAL,\n"
    "    audio_sample_rate REAL,\n"
    "    audio_channels INTEGER,\n"
    "    audio_format TEXT,\n"
    "    audio_byte_count INTEGER,\n"
    "    applied_pipeline_steps TEXT,\n"
    "    failed_pipeline_steps TEXT,\n"
    "    step_durations TEXT,\n"
    "    stage_durations TEXT,\n"
    "    failure_category TEXT,\n"
    "    provider_model_id TEXT,\n"
    "    latency INTEGER NOT NULL DEFAULT 0,\n"
    "    recording_trace TEXT\n"
    ")";

// Columns that older versions of the table lack, in the order they are added.
constexpr std::pair<const char*, const char*> kUpgradeColumns[] = {
    {"audio_file_path", "TEXT"},    {"audio_duration_seconds", "REAL"}, {"audio_sample_rate", "REAL"},
    {"audio_channels", "INTEGER"},  {"audio_format", "TEXT"},           {"audio_byte_count", "INTEGER"},
    {"provider_model_id", "TEXT"},  {"latency", "INTEGER NOT NULL DEFAULT 0"}, {"recording_trace", "TEXT"},
};

constexpr const char* kIndexStatements[] = {
    "CREATE INDEX IF NOT EXISTS sessions_profile_id_idx ON sessions(profile_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS sessions_status_idx ON sessions(status, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS sessions_created_at_id_idx ON sessions(created_at DESC, id DESC)",
    "DROP INDEX IF EXISTS sessions_created_at_idx",
};

constexpr const char* kUpsertMetadataSQL =
    "INSERT INTO database_metadata (key, value, updated_at)\nVALUES (?, ?, ?)\nON CONFLICT(key) DO UPDATE SET\n"
    "    value = excluded.value,\n    updated_at = excluded.updated_at";

constexpr const char* kCreateSearchIndexSQL =
    "CREATE VIRTUAL TABLE IF NOT EXISTS sessions_fts USING fts5(\n"
    "    session_id UNINDEXED,\n"
    "    profile_name,\n"
    "    language_code,\n"
    "    raw_transcript,\n"
    "    processed_transcript,\n"
    "    tokenize = 'trigram'\n"
    ")";

constexpr const char* kInsertSearchIndexSQL =
    "INSERT OR REPLACE INTO sessions_fts\n"
    "    (rowid, session_id, profile_name, language_code, raw_transcript, processed_transcript)\n"
    "VALUES (?, ?, ?, ?, ?, ?)";

constexpr const char* kInsertSessionSQL =
    "INSERT OR REPLACE INTO sessions (\n"
    "    id,\n    input_type,\n    created_at,\n    profile_id,\n    profile_name,\n    model_id,\n"
    "    raw_transcript,\n    processed_transcript,\n    raw_word_count,\n    processed_word_count,\n"
    "    duration_seconds,\n    status,\n    language_code,\n    backend_id,\n    delivery_status,\n"
    "    audio_file_path,\n    audio_duration_seconds,\n    audio_sample_rate,\n    audio_channels,\n"
    "    audio_format,\n    audio_byte_count,\n    applied_pipeline_steps,\n    failed_pipeline_steps,\n"
    "    step_durations,\n    stage_durations,\n    failure_category,\n    provider_model_id,\n    latency,\n"
    "    recording_trace\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr const char* kPageColumns =
    "id, input_type, created_at, profile_id, profile_name, model_id, raw_transcript,\n"
    "processed_transcript, raw_word_count, processed_word_count, duration_seconds, status,\n"
    "language_code, backend_id, delivery_status, audio_file_path, audio_duration_seconds,\n"
    "audio_sample_rate, audio_channels, audio_format, audio_byte_count, applied_pipeline_steps,\n"
    "failed_pipeline_steps, step_durations, stage_durations, failure_category, provider_model_id,\n"
    "latency";

constexpr const char* kCompleted = "completed";

const AppDebugLog& storeLog() { return AppDebugLog::historyStore(); }
const AppDebugLog& indexLog() { return AppDebugLog::historySearchIndex(); }

// Texts carry their length, so an embedded NUL never cuts them short.
void bindText(SQLiteStatement& statement, int index, std::string_view text) {
    if (sqlite3_bind_text(statement.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        throw SQLiteStoreError::bind();
    }
}

void bindOptionalText(SQLiteStatement& statement, int index, const std::optional<std::string>& text) {
    if (text) {
        bindText(statement, index, *text);
    } else {
        statement.bindNull(index);
    }
}

void bindOptionalDouble(SQLiteStatement& statement, int index, const std::optional<double>& value) {
    if (value) {
        statement.bindDouble(index, *value);
    } else {
        statement.bindNull(index);
    }
}

void bindOptionalInt(SQLiteStatement& statement, int index, const std::optional<std::int64_t>& value) {
    if (value) {
        statement.bindInt64(index, *value);
    } else {
        statement.bindNull(index);
    }
}

// Binds from parameter 1 upward; returns the next free parameter number.
int bindArguments(SQLiteStatement& statement, const std::vector<HistorySQLArgument>& arguments) {
    int index = 1;
    for (const auto& argument : arguments) {
        if (const auto* text = std::get_if<std::string>(&argument)) {
            bindText(statement, index, *text);
        } else {
            statement.bindDouble(index, std::get<double>(argument));
        }
        ++index;
    }
    return index;
}

// JSON text of a value; none when its bytes are not valid UTF-8. Throws JSONEncodingError for values
// JSON cannot hold.
std::optional<std::string> jsonText(const nlohmann::json& json) {
    try {
        return json.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt; // invalid UTF-8 in a string
    }
}

std::optional<std::string> durationMapText(const std::optional<std::map<std::string, double>>& map) {
    if (!map) return std::nullopt;
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : *map) {
        if (!std::isfinite(value)) throw JSONEncodingError("Unable to encode a non-finite number for key " + key);
        json[key] = value;
    }
    return jsonText(json);
}

std::optional<std::string> stringListText(const std::optional<std::vector<std::string>>& list) {
    if (!list) return std::nullopt;
    return jsonText(nlohmann::json(*list));
}

std::optional<std::string> encodeRecordingTrace(const std::optional<RecordingTrace>& trace) {
    if (!trace) return std::nullopt;
    return jsonText(trace->toJSON());
}

void upsertMetadata(sqlite3* db, const std::string& key, const std::string& value) {
    SQLiteStatement statement(db, kUpsertMetadataSQL);
    bindText(statement, 1, key);
    bindText(statement, 2, value);
    statement.bindDouble(3, currentTimestamp());
    statement.stepDone();
}

std::int64_t singleCount(sqlite3* db, const std::string& sql) {
    SQLiteStatement statement(db, sql);
    if (statement.step() != SQLITE_ROW) throw SQLiteStoreError::step(sqliteErrorMessage(db));
    return sqlite3_column_int64(statement.get(), 0);
}

bool sqliteTableExists(sqlite3* db, const char* name) {
    SQLiteStatement statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    bindText(statement, 1, name);
    return statement.step() == SQLITE_ROW;
}

std::optional<std::string> columnText(const SQLiteStatement& statement, int column) { return statement.columnText(column); }

std::optional<double> columnOptionalDouble(const SQLiteStatement& statement, int column) {
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(statement.get(), column);
}

std::optional<std::int64_t> columnOptionalInt(const SQLiteStatement& statement, int column) {
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement.get(), column);
}

UUID requiredUUID(const SQLiteStatement& statement, int column, const char* name) {
    auto text = columnText(statement, column);
    auto id = text ? UUID::fromString(*text) : std::nullopt;
    if (!id) throw SQLiteStoreError::decode(std::string("Invalid UUID in ") + name);
    return *id;
}

std::optional<UUID> optionalUUID(const SQLiteStatement& statement, int column, const char* name) {
    auto text = columnText(statement, column);
    if (!text) return std::nullopt;
    auto id = UUID::fromString(*text);
    if (!id) throw SQLiteStoreError::decode(std::string("Invalid UUID in ") + name);
    return id;
}

std::optional<std::vector<std::string>> decodeStringList(const SQLiteStatement& statement, int column) {
    auto text = columnText(statement, column);
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text).get<std::vector<std::string>>();
}

std::optional<std::map<std::string, double>> decodeDurationMap(const SQLiteStatement& statement, int column) {
    auto text = columnText(statement, column);
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text).get<std::map<std::string, double>>();
}

SessionRecord decodeRow(const SQLiteStatement& s) {
    SessionRecord r;
    r.id = requiredUUID(s, 0, "id");
    r.inputType = columnText(s, 1) == std::optional<std::string>("file") ? InputType::file : InputType::recording;
    r.createdAt = sqlite3_column_double(s.get(), 2);
    r.profileID = optionalUUID(s, 3, "profile_id");
    r.profileName = columnText(s, 4);
    r.modelID = columnText(s, 5).value_or("");
    r.rawTranscript = columnText(s, 6).value_or("");
    r.processedTranscript = columnText(s, 7).value_or("");
    r.rawWordCount = columnOptionalInt(s, 8).value_or(0);
    r.processedWordCount = columnOptionalInt(s, 9).value_or(0);
    r.durationSeconds = columnOptionalDouble(s, 10);
    auto status = columnText(s, 11);
    r.status = status ? sessionRecordStatusFromRawValue(*status).value_or(SessionRecordStatus::completed)
                      : SessionRecordStatus::completed;
    r.languageCode = columnText(s, 12);
    r.backendID = columnText(s, 13);
    r.deliveryStatus = columnText(s, 14);
    r.audioFilePath = columnText(s, 15);
    r.audioDurationSeconds = columnOptionalDouble(s, 16);
    r.audioSampleRate = columnOptionalDouble(s, 17);
    r.audioChannels = columnOptionalInt(s, 18);
    r.audioFormat = columnText(s, 19);
    r.audioByteCount = columnOptionalInt(s, 20);
    r.appliedPipelineSteps = decodeStringList(s, 21);
    r.failedPipelineSteps = decodeStringList(s, 22);
    r.stepDurations = decodeDurationMap(s, 23);
    r.stageDurations = decodeDurationMap(s, 24);
    r.failureCategory = columnText(s, 25);
    r.providerModelID = columnText(s, 26);
    r.latency = columnOptionalInt(s, 27).value_or(0);
    return r;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace

void sqliteRollbackIgnoringErrors(sqlite3* db) { sqlite3_exec(db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr); }

std::string HistoryConditions::whereClause() const {
    if (conditions.empty()) return {};
    return "WHERE " + joined(conditions, " AND ");
}

SessionHistoryStoreCore::SessionHistoryStoreCore(std::filesystem::path databaseURL, bool allowsSearchIndex)
    : database_(std::move(databaseURL)), allowsSearchIndex_(allowsSearchIndex) {}

// ---- Preparation ----

sqlite3* SessionHistoryStoreCore::prepareDatabase() {
    sqlite3* db = database_.openIfNeeded();
    if (isDatabasePrepared_) return db;
    stampAppBuild(db);
    sqliteExecute(db, kCreateSessionsSQL);
    for (const auto& [name, type] : kUpgradeColumns) migrateColumns(db, name, type);
    for (const char* statement : kIndexStatements) sqliteExecute(db, statement);
    registerSQLFunctions(db);
    backfillWordCounts(db);
    if (allowsSearchIndex_) isSearchIndexActive_ = setUpSearchIndex(db);
    isDatabasePrepared_ = true;
    return db;
}

void SessionHistoryStoreCore::migrateColumns(sqlite3* db, const char* name, const char* declaredType) {
    {
        SQLiteStatement info(db, "PRAGMA table_info(sessions)");
        while (info.step() == SQLITE_ROW) {
            if (info.columnText(1) == std::optional<std::string>(name)) return;
        }
    }
    sqliteExecute(db, std::string("ALTER TABLE sessions ADD COLUMN ") + name + " " + declaredType);
}

void SessionHistoryStoreCore::registerSQLFunctions(sqlite3* db) { registerHistorySQLFunctions(db); }

void SessionHistoryStoreCore::backfillWordCounts(sqlite3* db) {
    {
        SQLiteStatement version(db, "SELECT value FROM database_metadata WHERE key = ?");
        bindText(version, 1, kHistoryWordCountsVersionKey);
        if (version.step() == SQLITE_ROW && version.columnText(0) == std::optional<std::string>("1")) return;
    }
    struct Recount {
        std::string id;
        std::int64_t raw;
        std::int64_t processed;
    };
    std::vector<Recount> recounts;
    {
        SQLiteStatement rows(db, "SELECT id, raw_transcript, processed_transcript FROM sessions");
        while (rows.step() == SQLITE_ROW) {
            auto id = rows.columnText(0);
            if (!id) continue;
            recounts.push_back({*id, countWords(rows.columnText(1).value_or("")), countWords(rows.columnText(2).value_or(""))});
        }
    }
    inImmediateTransaction(db, [&] {
        SQLiteStatement update(db, "UPDATE sessions SET raw_word_count = ?, processed_word_count = ? WHERE id = ?");
        for (const auto& row : recounts) {
            sqlite3_reset(update.get());
            sqlite3_clear_bindings(update.get());
            update.bindInt64(1, row.raw);
            update.bindInt64(2, row.processed);
            bindText(update, 3, row.id);
            update.stepDone();
        }
        upsertMetadata(db, kHistoryWordCountsVersionKey, "1");
    });
}

// ---- Full-text index ----

std::string SessionHistoryStoreCore::searchIndexText(std::string_view text) {
    return quill::precomposedCanonical(quill::lowercasedInCurrentLocale(text));
}

std::string SessionHistoryStoreCore::searchIndexPhrase(std::string_view text) {
    std::string phrase = "\"";
    for (char c : text) {
        if (c == '"') phrase += '"';
        phrase += c;
    }
    phrase += '"';
    return phrase;
}

bool SessionHistoryStoreCore::setUpSearchIndex(sqlite3* db) {
    try {
        bool existed = sqliteTableExists(db, kSessionsSearchIndexTable);
        sqliteExecute(db, kCreateSearchIndexSQL);
        auto version = readDatabaseMetadata(kHistorySearchIndexVersionKey, db);
        std::int64_t sessions = singleCount(db, "SELECT COUNT(*) FROM sessions");
        std::int64_t indexed = singleCount(db, "SELECT COUNT(*) FROM sessions_fts");
        if (existed && version == std::optional<std::string>("1") && sessions == indexed) return true;
        rebuildSearchIndex(db);
        return true;
    } catch (const std::exception& error) {
        std::string description = error.what();
        indexLog().debug([&] { return "History search index unavailable, using scan search: " + description; });
        return false;
    }
}

void SessionHistoryStoreCore::rebuildSearchIndex(sqlite3* db) {
    inImmediateTransaction(db, [&] {
        sqliteExecute(db, "DELETE FROM sessions_fts");
        SQLiteStatement rows(db, "SELECT rowid, id, profile_name, language_code, raw_transcript, processed_transcript FROM sessions");
        SQLiteStatement insert(db, kInsertSearchIndexSQL);
        while (rows.step() == SQLITE_ROW) {
            auto id = rows.columnText(1);
            if (!id) continue;
            sqlite3_reset(insert.get());
            sqlite3_clear_bindings(insert.get());
            insert.bindInt64(1, sqlite3_column_int64(rows.get(), 0));
            bindText(insert, 2, *id);
            for (int column = 2; column <= 5; ++column) {
                auto text = rows.columnText(column);
                if (text) {
                    bindText(insert, column + 1, searchIndexText(*text));
                } else {
                    insert.bindNull(column + 1);
                }
            }
            insert.stepDone();
        }
        upsertMetadata(db, kHistorySearchIndexVersionKey, "1");
    });
}

void SessionHistoryStoreCore::updateSearchIndex(const SearchIndexWrite& change, sqlite3* db) {
    if (!isSearchIndexActive_) return;
    try {
        switch (change.kind) {
        case SearchIndexWrite::Kind::remove: removeFromSearchIndex(change.sessionID, db); break;
        case SearchIndexWrite::Kind::insert: upsertIntoSearchIndex(change.rowid, *change.record, db); break;
        case SearchIndexWrite::Kind::removeAll: sqliteExecute(db, "DELETE FROM sessions_fts"); break;
        }
    } catch (const std::exception& error) {
        std::string description = error.what();
        indexLog().debug([&] { return "History search index write failed, falling back to scan search: " + description; });
        isSearchIndexActive_ = false;
        invalidateSearchIndexVersion(db);
    }
}

// Looks the row up in sessions, so it runs before the row is deleted or replaced.
void SessionHistoryStoreCore::removeFromSearchIndex(const std::string& sessionID, sqlite3* db) {
    SQLiteStatement remove(db, "DELETE FROM sessions_fts\nWHERE rowid IN (SELECT rowid FROM sessions WHERE id = ?1) AND session_id = ?1");
    bindText(remove, 1, sessionID);
    remove.stepDone();
}

void SessionHistoryStoreCore::upsertIntoSearchIndex(std::int64_t rowid, const SessionRecord& record, sqlite3* db) {
    auto indexed = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string>(searchIndexText(*text)) : std::nullopt;
    };
    SQLiteStatement insert(db, kInsertSearchIndexSQL);
    insert.bindInt64(1, rowid);
    bindText(insert, 2, record.id.uuidString());
    bindOptionalText(insert, 3, indexed(record.profileName));
    bindOptionalText(insert, 4, indexed(record.languageCode));
    bindText(insert, 5, searchIndexText(record.rawTranscript));
    bindText(insert, 6, searchIndexText(record.processedTranscript));
    insert.stepDone();
}

// Runs inside the caller's transaction: the key goes only if that write commits, and the next start
// rebuilds the index. Its own failure changes nothing more.
void SessionHistoryStoreCore::invalidateSearchIndexVersion(sqlite3* db) {
    sqlite3_exec(db, "DELETE FROM database_metadata WHERE key = 'history_search_index_version'", nullptr, nullptr, nullptr);
}

// ---- Writes ----

void SessionHistoryStoreCore::insert(const SessionRecord& record) {
    sqlite3* db = prepareDatabase();
    const std::string id = record.id.uuidString();
    inImmediateTransaction(db, [&] {
        updateSearchIndex({SearchIndexWrite::Kind::remove, id}, db);
        insertRow(record, db);
        // A replaced row can get a new rowid; the index row follows the one just assigned.
        std::int64_t rowid = sqlite3_last_insert_rowid(db);
        updateSearchIndex({SearchIndexWrite::Kind::insert, id, rowid, &record}, db);
    });
}

void SessionHistoryStoreCore::insertRow(const SessionRecord& r, sqlite3* db) {
    SQLiteStatement s(db, kInsertSessionSQL);
    bindText(s, 1, r.id.uuidString());
    bindText(s, 2, rawValue(r.inputType));
    s.bindDouble(3, r.createdAt);
    bindOptionalText(s, 4, r.profileID ? std::optional<std::string>(r.profileID->uuidString()) : std::nullopt);
    bindOptionalText(s, 5, r.profileName);
    bindText(s, 6, r.modelID);
    bindText(s, 7, r.rawTranscript);
    bindText(s, 8, r.processedTranscript);
    s.bindInt64(9, r.rawWordCount);
    s.bindInt64(10, r.processedWordCount);
    bindOptionalDouble(s, 11, r.durationSeconds);
    bindText(s, 12, rawValue(r.status));
    bindOptionalText(s, 13, r.languageCode);
    bindOptionalText(s, 14, r.backendID);
    bindOptionalText(s, 15, r.deliveryStatus);
    bindOptionalText(s, 16, r.audioFilePath);
    bindOptionalDouble(s, 17, r.audioDurationSeconds);
    bindOptionalDouble(s, 18, r.audioSampleRate);
    bindOptionalInt(s, 19, r.audioChannels);
    bindOptionalText(s, 20, r.audioFormat);
    bindOptionalInt(s, 21, r.audioByteCount);
    bindOptionalText(s, 22, stringListText(r.appliedPipelineSteps));
    bindOptionalText(s, 23, stringListText(r.failedPipelineSteps));
    bindOptionalText(s, 24, durationMapText(r.stepDurations));
    bindOptionalText(s, 25, durationMapText(r.stageDurations));
    bindOptionalText(s, 26, r.failureCategory);
    bindOptionalText(s, 27, r.providerModelID);
    s.bindInt64(28, r.latency);
    bindOptionalText(s, 29, encodeRecordingTrace(r.recordingTrace));
    s.stepDone();
}

void SessionHistoryStoreCore::updateDeliveryStatus(const UUID& sessionID, const std::string& deliveryStatus) {
    sqlite3* db = prepareDatabase();
    SQLiteStatement update(db, "UPDATE sessions\nSET delivery_status = ?\nWHERE id = ?");
    bindText(update, 1, deliveryStatus);
    bindText(update, 2, sessionID.uuidString());
    update.stepDone();
}

void SessionHistoryStoreCore::deleteSession(const UUID& sessionID) {
    sqlite3* db = prepareDatabase();
    const std::string id = sessionID.uuidString();
    inImmediateTransaction(db, [&] {
        updateSearchIndex({SearchIndexWrite::Kind::remove, id}, db); // before the row it looks up goes
        SQLiteStatement remove(db, "DELETE FROM sessions\nWHERE id = ?");
        bindText(remove, 1, id);
        remove.stepDone();
    });
}

void SessionHistoryStoreCore::deleteAll() {
    sqlite3* db = prepareDatabase();
    inImmediateTransaction(db, [&] {
        updateSearchIndex({SearchIndexWrite::Kind::removeAll, {}}, db);
        sqliteExecute(db, "DELETE FROM sessions");
    });
}

void SessionHistoryStoreCore::clearAudioFileColumns() {
    sqlite3* db = prepareDatabase();
    sqliteExecute(db,
                  "UPDATE sessions\nSET\n"
                  "    audio_file_path = NULL,\n    audio_duration_seconds = NULL,\n    audio_sample_rate = NULL,\n"
                  "    audio_channels = NULL,\n    audio_format = NULL,\n    audio_byte_count = NULL");
}

// ---- Reads ----

HistoryConditions SessionHistoryStoreCore::searchConditions(const HistoryQuery& query, bool searchIndexActive) {
    HistoryConditions result;
    auto& c = result.conditions;
    auto& a = result.arguments;
    switch (query.language.kind) {
    case HistoryLanguageFilter::Kind::all: break;
    case HistoryLanguageFilter::Kind::none: c.push_back("quillmere_trim(language_code) IS NULL"); break;
    case HistoryLanguageFilter::Kind::code:
        c.push_back("quillmere_trim(language_code) = ?");
        a.emplace_back(query.language.value);
        break;
    }
    switch (query.profile.kind) {
    case HistoryProfileFilter::Kind::all: break;
    case HistoryProfileFilter::Kind::none: c.push_back("quillmere_trim(profile_name) IS NULL"); break;
    case HistoryProfileFilter::Kind::named:
        c.push_back("quillmere_trim(profile_name) = ?");
        a.emplace_back(query.profile.value);
        break;
    }
    if (query.status) {
        c.push_back("status = ?");
        a.emplace_back(std::string(rawValue(*query.status)));
    }
    if (query.createdOnOrAfter) {
        c.push_back("created_at >= ?");
        a.emplace_back(*query.createdOnOrAfter);
    }
    if (query.searchText) {
        const std::string& s = *query.searchText;
        const std::string scan =
            "(quillmere_contains(profile_name, ?) OR quillmere_contains(language_code, ?) OR "
            "quillmere_contains(raw_transcript, ?) OR quillmere_contains(processed_transcript, ?))";
        std::string textCondition = scan;
        std::vector<HistorySQLArgument> textArguments(4, s);
        if (searchIndexActive) {
            std::string t = quill::precomposedCanonical(s);
            // Trigrams need three characters; shorter texts go to the scan.
            if (quill::unicodeScalarCount(t) > 2 && t.find('\0') == std::string::npos) {
                textCondition = std::string("(id IN (SELECT session_id FROM ") + kSessionsSearchIndexTable + " WHERE " +
                                kSessionsSearchIndexTable + " MATCH ?) AND " + scan + ")";
                textArguments.insert(textArguments.begin(), searchIndexPhrase(t));
            }
        }
        std::vector<std::string> alternatives{textCondition};
        if (!query.searchMatchingStatuses.empty()) {
            std::vector<std::string> marks(query.searchMatchingStatuses.size(), "?");
            std::string statusCondition = "status IN (";
            statusCondition += joined(marks, ", ");
            statusCondition += ')';
            alternatives.push_back(std::move(statusCondition));
            for (auto status : query.searchMatchingStatuses) textArguments.emplace_back(std::string(rawValue(status)));
        }
        std::string searchCondition = "(";
        searchCondition += joined(alternatives, " OR ");
        searchCondition += ')';
        c.push_back(std::move(searchCondition));
        a.insert(a.end(), textArguments.begin(), textArguments.end());
    }
    return result;
}

HistoryPage SessionHistoryStoreCore::fetchPage(const HistoryQuery& query, int pageSize,
                                               const std::optional<HistoryPageCursor>& cursor) {
    sqlite3* db = prepareDatabase();
    HistoryConditions conditions = searchConditions(query, isSearchIndexActive_);
    if (cursor) {
        conditions.conditions.push_back("(created_at < ? OR (created_at = ? AND id < ?))");
        conditions.arguments.emplace_back(cursor->createdAt);
        conditions.arguments.emplace_back(cursor->createdAt);
        conditions.arguments.emplace_back(cursor->id);
    }
    std::string sql = std::string("SELECT ") + kPageColumns + "\nFROM sessions\n" + conditions.whereClause() +
                      "\nORDER BY created_at DESC, id DESC\nLIMIT ?";
    const int size = pageSize < 1 ? 1 : pageSize;
    SQLiteStatement statement(db, sql);
    int next = bindArguments(statement, conditions.arguments);
    statement.bindInt64(next, static_cast<std::int64_t>(size) + 1);

    HistoryPage page;
    int processed = 0;
    HistoryPageCursor last;
    while (statement.step() == SQLITE_ROW) {
        if (processed == size) { // the extra row: another page follows
            page.nextCursor = last;
            break;
        }
        last.createdAt = sqlite3_column_double(statement.get(), 2);
        auto id = statement.columnText(0);
        last.id = id.value_or("");
        try {
            page.records.push_back(decodeRow(statement));
        } catch (const std::exception& error) {
            std::string description = error.what();
            std::string shownID = id.value_or("<unknown>");
            storeLog().debug([&] { return "Skipped undecodable session row " + shownID + ": " + description; });
        }
        ++processed;
    }
    return page;
}

std::int64_t SessionHistoryStoreCore::count(const HistoryQuery& query) {
    sqlite3* db = prepareDatabase();
    HistoryConditions conditions = searchConditions(query, isSearchIndexActive_);
    SQLiteStatement statement(db, "SELECT COUNT(*) FROM sessions " + conditions.whereClause());
    bindArguments(statement, conditions.arguments);
    if (statement.step() != SQLITE_ROW) throw SQLiteStoreError::step(sqliteErrorMessage(db));
    return sqlite3_column_int64(statement.get(), 0);
}

HistoryDistinctFilterValues SessionHistoryStoreCore::distinctFilterValues() {
    sqlite3* db = prepareDatabase();
    auto distinctTrimmedValues = [db](const char* column) {
        std::vector<std::optional<std::string>> values;
        SQLiteStatement statement(db, std::string("SELECT DISTINCT quillmere_trim(") + column + ") FROM sessions");
        while (statement.step() == SQLITE_ROW) values.push_back(statement.columnText(0));
        return values;
    };
    HistoryDistinctFilterValues result;
    result.languageCodes = distinctTrimmedValues("language_code");
    result.profileNames = distinctTrimmedValues("profile_name");
    return result;
}

std::optional<RecordingTrace> SessionHistoryStoreCore::recordingTrace(const UUID& sessionID) {
    sqlite3* db = prepareDatabase();
    SQLiteStatement statement(db, "SELECT recording_trace FROM sessions WHERE id = ?");
    bindText(statement, 1, sessionID.uuidString());
    if (statement.step() != SQLITE_ROW) return std::nullopt;
    auto text = statement.columnText(0);
    if (!text) return std::nullopt;
    try {
        return RecordingTrace::fromJSONText(*text);
    } catch (const std::exception&) {
        return std::nullopt; // an unreadable trace is shown as none
    }
}

std::vector<SessionAudioFileReference> SessionHistoryStoreCore::listAudioFiles() {
    sqlite3* db = prepareDatabase();
    SQLiteStatement statement(db,
                              "SELECT id, quillmere_trim(audio_file_path)\nFROM sessions\n"
                              "WHERE quillmere_trim(audio_file_path) IS NOT NULL");
    std::vector<SessionAudioFileReference> files;
    while (statement.step() == SQLITE_ROW) {
        auto id = statement.columnText(0);
        auto uuid = id ? UUID::fromString(*id) : std::nullopt;
        auto path = statement.columnText(1);
        if (!uuid || !path) continue;
        files.push_back({*uuid, *path});
    }
    return files;
}

// ---- Statistics ----

HistoryOverviewTotals SessionHistoryStoreCore::overviewTotals() {
    sqlite3* db = prepareDatabase();
    SQLiteStatement statement(db,
                              "SELECT\n"
                              "    COUNT(*),\n"
                              "    COALESCE(SUM(processed_word_count), 0),\n"
                              "    TOTAL(duration_seconds),\n"
                              "    COALESCE(SUM(MAX(COALESCE(audio_byte_count, 0), 0)), 0),\n"
                              "    COALESCE(MAX(quillmere_trim(audio_file_path) IS NOT NULL), 0)\n"
                              "FROM sessions");
    if (statement.step() != SQLITE_ROW) throw SQLiteStoreError::step(sqliteErrorMessage(db));
    HistoryOverviewTotals totals;
    totals.sessionCount = sqlite3_column_int64(statement.get(), 0);
    totals.processedWordCount = sqlite3_column_int64(statement.get(), 1);
    totals.durationSeconds = sqlite3_column_double(statement.get(), 2);
    totals.audioByteCount = sqlite3_column_int64(statement.get(), 3);
    totals.hasAudioFiles = sqlite3_column_int64(statement.get(), 4) != 0;
    return totals;
}

std::vector<HistoryValueCount> SessionHistoryStoreCore::groupedCompletedCounts(sqlite3* db, const char* column, double since) {
    SQLiteStatement statement(db, std::string("SELECT quillmere_trim(") + column +
                                      "), COUNT(*)\nFROM sessions\nWHERE status = ? AND created_at >= ?\nGROUP BY 1");
    bindText(statement, 1, kCompleted);
    statement.bindDouble(2, since);
    std::vector<HistoryValueCount> counts;
    while (statement.step() == SQLITE_ROW) {
        counts.push_back({statement.columnText(0), sqlite3_column_int64(statement.get(), 1)});
    }
    return counts;
}

HistoryDashboardAggregates SessionHistoryStoreCore::dashboardAggregates(const HistoryDashboardQuery& query) {
    sqlite3* db = prepareDatabase();
    const double since = query.rangeStart;
    HistoryDashboardAggregates result;
    {
        SQLiteStatement totals(db,
                               "SELECT\n"
                               "    COUNT(*),\n"
                               "    COALESCE(SUM(status = ?), 0),\n"
                               "    COALESCE(SUM(CASE WHEN status = ? THEN processed_word_count ELSE 0 END), 0)\n"
                               "FROM sessions\n"
                               "WHERE created_at >= ?");
        bindText(totals, 1, kCompleted);
        bindText(totals, 2, kCompleted);
        totals.bindDouble(3, since);
        if (totals.step() != SQLITE_ROW) throw SQLiteStoreError::step(sqliteErrorMessage(db));
        result.attemptedSessionCount = sqlite3_column_int64(totals.get(), 0);
        result.completedSessionCount = sqlite3_column_int64(totals.get(), 1);
        result.completedProcessedWordCount = sqlite3_column_int64(totals.get(), 2);
    }
    SQLiteStatement day(db,
                        "SELECT COUNT(*), COALESCE(SUM(processed_word_count), 0)\nFROM sessions\n"
                        "WHERE status = ? AND created_at >= ? AND created_at < ?");
    auto countDay = [&](const DateInterval& interval) {
        sqlite3_reset(day.get());
        sqlite3_clear_bindings(day.get());
        bindText(day, 1, kCompleted);
        day.bindDouble(2, interval.start);
        day.bindDouble(3, interval.end);
        if (day.step() != SQLITE_ROW) throw SQLiteStoreError::step(sqliteErrorMessage(db));
        return HistoryDayAggregate{sqlite3_column_int64(day.get(), 0), sqlite3_column_int64(day.get(), 1)};
    };
    for (const auto& interval : query.weeklyDays) result.weeklyDays.push_back(countDay(interval));
    for (const auto& interval : query.streakDays) {
        if (countDay(interval).sessionCount <= 0) break;
        ++result.streakDays;
    }
    result.profileNameCounts = groupedCompletedCounts(db, "profile_name", since);
    result.languageCodeCounts = groupedCompletedCounts(db, "language_code", since);
    result.modelIDCounts = groupedCompletedCounts(db, "model_id", since);
    return result;
}

} // namespace quillmere
