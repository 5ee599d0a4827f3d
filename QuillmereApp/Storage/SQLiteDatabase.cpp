#include "QuillmereApp/Storage/SQLiteDatabase.hpp"

#include <chrono>
#include <sqlite3.h>

#ifndef QUILL_APP_VERSION
#define QUILL_APP_VERSION "0.1.0"
#endif
#ifndef QUILL_APP_BUILD
#define QUILL_APP_BUILD "1"
#endif

namespace quillmere {
namespace {

const char* kindName(SQLiteStoreError::Kind kind) {
    switch (kind) {
    case SQLiteStoreError::Kind::openDatabase: return "openDatabase";
    case SQLiteStoreError::Kind::execute: return "execute";
    case SQLiteStoreError::Kind::prepare: return "prepare";
    case SQLiteStoreError::Kind::step: return "step";
    case SQLiteStoreError::Kind::decode: return "decode";
    case SQLiteStoreError::Kind::bind: return "bind";
    }
    return "unknown";
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

constexpr const char* kUpsertMetadataSQL =
    "INSERT INTO database_metadata (key, value, updated_at)\nVALUES (?, ?, ?)\nON CONFLICT(key) DO UPDATE SET\n"
    "    value = excluded.value,\n    updated_at = excluded.updated_at";

} // namespace

SQLiteStoreError::SQLiteStoreError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)),
      description_(std::string("The operation couldn't be completed. (SQLiteStoreError.") + kindName(kind) + " error " +
                   std::to_string(static_cast<int>(kind)) + ".)") {}

const BundleInfo& BundleInfo::main() {
    static const BundleInfo info{nlohmann::json{{"CFBundleVersion", QUILL_APP_BUILD},
                                                {"CFBundleShortVersionString", QUILL_APP_VERSION}}};
    return info;
}

std::optional<std::string> BundleInfo::infoDictionaryString(const std::string& key) const {
    if (!infoDictionary.is_object()) return std::nullopt;
    auto it = infoDictionary.find(key);
    if (it == infoDictionary.end() || !it->is_string()) return std::nullopt;
    std::string value = trimmed(it->get<std::string>());
    if (value.empty()) return std::nullopt;
    return value;
}

SQLiteDatabase::SQLiteDatabase(std::filesystem::path databaseURL) : databaseURL_(std::move(databaseURL)) {}

SQLiteDatabase::~SQLiteDatabase() {
    if (database_) sqlite3_close_v2(database_);
}

sqlite3* SQLiteDatabase::openIfNeeded() {
    if (database_) return database_;
    auto folder = databaseURL_.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder); // throws the file system's error
    }
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(databaseURL_.c_str(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK && handle) {
        // Three stores share the file: wait for another connection's lock instead of failing at once.
        sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);
        database_ = handle;
        return database_;
    }
    std::string message = handle ? sqlite3_errmsg(handle) : "Failed to open database";
    sqlite3_close_v2(handle);
    throw SQLiteStoreError::openDatabase(message);
}

std::string sqliteErrorMessage(sqlite3* db) {
    const char* m = db ? sqlite3_errmsg(db) : nullptr;
    return m ? m : "";
}

sqlite3_stmt* sqlitePrepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        std::string message = sqliteErrorMessage(db);
        sqlite3_finalize(stmt);
        throw SQLiteStoreError::prepare(message);
    }
    return stmt;
}

void sqliteExecute(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw SQLiteStoreError::execute(sqliteErrorMessage(db));
    }
}

double currentTimestamp() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

SQLiteStatement::SQLiteStatement(sqlite3* db, const std::string& sql) : db_(db), stmt_(sqlitePrepare(db, sql)) {}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(stmt_); }

void SQLiteStatement::bindText(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) throw SQLiteStoreError::bind();
}

void SQLiteStatement::bindDouble(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) throw SQLiteStoreError::bind();
}

void SQLiteStatement::bindInt64(int index, long long value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw SQLiteStoreError::bind();
}

void SQLiteStatement::bindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw SQLiteStoreError::bind();
}

int SQLiteStatement::step() { return sqlite3_step(stmt_); }

void SQLiteStatement::stepDone() {
    if (step() != SQLITE_DONE) throw SQLiteStoreError::step(sqliteErrorMessage(db_));
}

std::optional<std::string> SQLiteStatement::columnText(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

void stampAppBuild(sqlite3* db, const BundleInfo& bundle) {
    sqliteExecute(db, kCreateDatabaseMetadataSQL);
    const std::pair<std::string, std::string> rows[] = {
        {"app_build", bundle.infoDictionaryString("CFBundleVersion").value_or("0")},
        {"app_version", bundle.infoDictionaryString("CFBundleShortVersionString").value_or("0")},
        {"schema_version", "1"},
    };
    for (const auto& [key, value] : rows) {
        SQLiteStatement statement(db, kUpsertMetadataSQL);
        statement.bindText(1, key);
        statement.bindText(2, value);
        statement.bindDouble(3, currentTimestamp());
        statement.stepDone();
    }
}

std::optional<std::string> readDatabaseMetadata(const std::string& key, sqlite3* db) {
    SQLiteStatement statement(db, "SELECT value\nFROM database_metadata\nWHERE key = ?");
    statement.bindText(1, key);
    if (statement.step() != SQLITE_ROW) return std::nullopt;
    return statement.columnText(0);
}

} // namespace quillmere
