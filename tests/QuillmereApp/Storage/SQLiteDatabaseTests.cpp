#include <gtest/gtest.h>

#include <fstream>
#include <sqlite3.h>
#include <thread>

#include "QuillmereApp/Storage/SQLiteDatabase.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using quill::testing::TempDir;

namespace {

struct MetadataRow {
    std::string value;
    double updatedAt;
};

std::vector<std::pair<std::string, MetadataRow>> metadataRows(sqlite3* db) {
    SQLiteStatement s(db, "SELECT key, value, updated_at FROM database_metadata ORDER BY key");
    std::vector<std::pair<std::string, MetadataRow>> rows;
    while (s.step() == SQLITE_ROW) {
        rows.push_back({*s.columnText(0), {*s.columnText(1), sqlite3_column_double(s.get(), 2)}});
    }
    return rows;
}

} // namespace

TEST(SQLiteDatabase, FirstOpenCreatesTheFolderAndTheFile) {
    TempDir dir;
    auto url = dir.path() / "Quillmere" / "QuillDb.sqlite";
    SQLiteDatabase database(url);
    EXPECT_FALSE(database.isOpen());
    EXPECT_FALSE(std::filesystem::exists(url.parent_path())) << "creation performs no I/O";
    sqlite3* db = database.openIfNeeded();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(database.openIfNeeded(), db) << "later calls return the same connection";
    stampAppBuild(db);
    EXPECT_TRUE(std::filesystem::exists(url));
}

TEST(SQLiteDatabase, FailedOpenIsRetriedOnTheNextCall) {
    TempDir dir;
    auto blocker = dir.path() / "Quillmere";
    std::ofstream(blocker) << "a file where the folder should be";
    SQLiteDatabase database(blocker / "QuillDb.sqlite");
    // Something exists at the folder's path, so no folder is made and SQLite cannot open the file.
    EXPECT_THROW(database.openIfNeeded(), SQLiteStoreError);
    EXPECT_FALSE(database.isOpen());

    std::filesystem::remove(blocker);
    EXPECT_NE(database.openIfNeeded(), nullptr);
    EXPECT_TRUE(database.isOpen());
}

TEST(SQLiteDatabase, UnopenableFileGivesOpenDatabaseError) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "db-is-a-folder");
    SQLiteDatabase database(dir.path() / "db-is-a-folder");
    try {
        database.openIfNeeded();
        FAIL() << "opening a folder as a database must fail";
    } catch (const SQLiteStoreError& error) {
        EXPECT_EQ(error.kind(), SQLiteStoreError::Kind::openDatabase);
        EXPECT_FALSE(error.message().empty());
        EXPECT_EQ(std::string(error.what()).find(error.message()), std::string::npos)
            << "the description is generic and does not carry SQLite's text";
    }
    EXPECT_FALSE(database.isOpen());
}

struct BundleCase {
    const char* name;
    nlohmann::json info;
    std::string expectedBuild;
    std::string expectedVersion;
};

class StampAppBuild : public ::testing::TestWithParam<BundleCase> {};

TEST_P(StampAppBuild, StoresTrimmedBundleValuesOrZero) {
    TempDir dir;
    SQLiteDatabase database(dir / "QuillDb.sqlite");
    sqlite3* db = database.openIfNeeded();
    stampAppBuild(db, BundleInfo{GetParam().info});
    EXPECT_EQ(readDatabaseMetadata("app_build", db), GetParam().expectedBuild);
    EXPECT_EQ(readDatabaseMetadata("app_version", db), GetParam().expectedVersion);
    EXPECT_EQ(readDatabaseMetadata("schema_version", db), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Values, StampAppBuild,
    ::testing::Values(
        BundleCase{"trimmed", {{"CFBundleVersion", " 42\n"}, {"CFBundleShortVersionString", "1.2.3"}}, "42", "1.2.3"},
        BundleCase{"missingVersion", {{"CFBundleVersion", "7"}}, "7", "0"},
        BundleCase{"emptyVersion", {{"CFBundleVersion", "7"}, {"CFBundleShortVersionString", " \n\t"}}, "7", "0"},
        BundleCase{"notText", {{"CFBundleVersion", 42}, {"CFBundleShortVersionString", true}}, "0", "0"},
        BundleCase{"noInfo", nlohmann::json::object(), "0", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SQLiteDatabase, StampingTwiceKeepsOneRowPerKeyWithTheNewerTime) {
    TempDir dir;
    SQLiteDatabase database(dir / "QuillDb.sqlite");
    sqlite3* db = database.openIfNeeded();
    stampAppBuild(db);
    auto first = metadataRows(db);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stampAppBuild(db);
    auto second = metadataRows(db);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].first, second[i].first);
        EXPECT_GT(second[i].second.updatedAt, first[i].second.updatedAt);
    }
}

TEST(SQLiteDatabase, MetadataOfAnUnwrittenKeyIsAbsent) {
    TempDir dir;
    SQLiteDatabase database(dir / "QuillDb.sqlite");
    sqlite3* db = database.openIfNeeded();
    stampAppBuild(db);
    EXPECT_EQ(readDatabaseMetadata("history_search_index_version", db), std::nullopt);
}

TEST(SQLiteDatabase, MetadataReadBeforeTheTableExistsFailsToPrepare) {
    TempDir dir;
    SQLiteDatabase database(dir / "QuillDb.sqlite");
    try {
        readDatabaseMetadata("app_build", database.openIfNeeded());
        FAIL();
    } catch (const SQLiteStoreError& error) {
        EXPECT_EQ(error.kind(), SQLiteStoreError::Kind::prepare);
        EXPECT_NE(error.message().find("database_metadata"), std::string::npos);
    }
}

// Several stores share one file: a write that meets another connection's lock waits for it.
TEST(SQLiteDatabase, WriterWaitsForAnotherConnectionsLock) {
    TempDir dir;
    SQLiteDatabase holder(dir / "QuillDb.sqlite");
    SQLiteDatabase writer(dir / "QuillDb.sqlite");
    sqlite3* a = holder.openIfNeeded();
    stampAppBuild(a);
    sqliteExecute(a, "BEGIN EXCLUSIVE");
    std::thread release([a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqliteExecute(a, "COMMIT");
    });
    EXPECT_NO_THROW(stampAppBuild(writer.openIfNeeded()));
    release.join();
    EXPECT_EQ(readDatabaseMetadata("schema_version", writer.openIfNeeded()), "1");
}
