#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"

#include <sqlite3.h>

namespace quillmere {
namespace {
constexpr const char* kUpsertDocumentSQL =
    "INSERT INTO app_documents (key, json, updated_at)\nVALUES (?, ?, ?)\nON CONFLICT(key) DO UPDATE SET\n"
    "    json = excluded.json,\n    updated_at = excluded.updated_at";
}

SQLiteDocumentTable::SQLiteDocumentTable(std::filesystem::path databaseURL, BundleInfo bundle)
    : database_(std::move(databaseURL)), bundle_(std::move(bundle)) {}

sqlite3* SQLiteDocumentTable::prepare() {
    sqlite3* db = database_.openIfNeeded();
    stampAppBuild(db, bundle_);
    sqliteExecute(db, kCreateAppDocumentsSQL);
    return db;
}

std::optional<std::string> SQLiteDocumentTable::loadRawJSON(const std::string& key) {
    std::lock_guard lock(mutex_);
    sqlite3* db = prepare();
    SQLiteStatement statement(db, "SELECT json\nFROM app_documents\nWHERE key = ?");
    statement.bindText(1, key);
    int rc = statement.step();
    if (rc == SQLITE_ROW) return statement.columnText(0);
    if (rc == SQLITE_DONE) return std::nullopt;
    throw SQLiteStoreError::step(sqliteErrorMessage(db));
}

void SQLiteDocumentTable::saveRawJSON(const std::string& json, const std::string& key) {
    std::lock_guard lock(mutex_);
    sqlite3* db = prepare();
    SQLiteStatement statement(db, kUpsertDocumentSQL);
    statement.bindText(1, key);
    statement.bindText(2, json);
    statement.bindDouble(3, currentTimestamp());
    statement.stepDone();
}

} // namespace quillmere
