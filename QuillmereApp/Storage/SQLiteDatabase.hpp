#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace quillmere {

// The error of every database operation of the application's stores.
class SQLiteStoreError : public std::exception {
public:
    enum class Kind { openDatabase, execute, prepare, step, decode, bind };

    static SQLiteStoreError openDatabase(std::string m) { return {Kind::openDatabase, std::move(m)}; }
    static SQLiteStoreError execute(std::string m) { return {Kind::execute, std::move(m)}; }
    static SQLiteStoreError prepare(std::string m) { return {Kind::prepare, std::move(m)}; }
    static SQLiteStoreError step(std::string m) { return {Kind::step, std::move(m)}; }
    static SQLiteStoreError decode(std::string m) { return {Kind::decode, std::move(m)}; }
    static SQLiteStoreError bind() { return {Kind::bind, {}}; }

    Kind kind() const { return kind_; }
    // SQLite's message (empty for bind); kept inside the error, not in its description.
    const std::string& message() const { return message_; }
    // The generic description: names the error type and case, never SQLite's text.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    SQLiteStoreError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
    std::string description_;
};

// The information values of the running application ("CFBundleVersion", "CFBundleShortVersionString").
struct BundleInfo {
    nlohmann::json infoDictionary = nlohmann::json::object();
    static const BundleInfo& main();
    // A text value trimmed of white space and line breaks; none when missing, not a text, or empty.
    std::optional<std::string> infoDictionaryString(const std::string& key) const;
};

// A lazily opened connection to the application database. Each store owns one; it is used only from its
// owner's executor.
class SQLiteDatabase {
public:
    explicit SQLiteDatabase(std::filesystem::path databaseURL);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    const std::filesystem::path& databaseURL() const { return databaseURL_; }
    bool isOpen() const { return database_ != nullptr; }

    // Opens on the first call; a failed open leaves the object unopened so the next call retries.
    sqlite3* openIfNeeded();

    static constexpr int kBusyTimeoutMilliseconds = 5000;

private:
    std::filesystem::path databaseURL_;
    sqlite3* database_ = nullptr;
};

// Owns a compiled statement and finalizes it on every path.
class SQLiteStatement {
public:
    SQLiteStatement(sqlite3* db, const std::string& sql); // throws prepare
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    void bindText(int index, const std::string& text); // throws bind
    void bindDouble(int index, double value);         // throws bind
    void bindInt64(int index, long long value);        // throws bind
    void bindNull(int index);                          // throws bind
    int step();
    // A writing statement must finish with SQLITE_DONE.
    void stepDone();
    std::optional<std::string> columnText(int index) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

sqlite3_stmt* sqlitePrepare(sqlite3* db, const std::string& sql);
// Runs a statement without parameters or results (the CREATE statements).
void sqliteExecute(sqlite3* db, const std::string& sql);
std::string sqliteErrorMessage(sqlite3* db);
// Seconds since 1970 with fractions.
double currentTimestamp();

void stampAppBuild(sqlite3* db, const BundleInfo& bundle = BundleInfo::main());
std::optional<std::string> readDatabaseMetadata(const std::string& key, sqlite3* db);

inline constexpr const char* kCreateDatabaseMetadataSQL =
    "CREATE TABLE IF NOT EXISTS database_metadata (\n    key TEXT PRIMARY KEY NOT NULL,\n    value TEXT NOT NULL,\n"
    "    updated_at REAL NOT NULL\n)";

} // namespace quillmere
