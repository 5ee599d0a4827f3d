#include <gtest/gtest.h>

#include <fstream>
#include <sqlite3.h>
#include <thread>

#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using quill::testing::TempDir;

namespace {

struct Sample {
    std::string name;
    int count = 0;
};
void to_json(nlohmann::json& j, const Sample& s) { j = {{"name", s.name}, {"count", s.count}}; }
void from_json(const nlohmann::json& j, Sample& s) {
    s.name = j.at("name").get<std::string>();
    s.count = j.value("count", 0);
}

std::vector<std::string> tables(const std::filesystem::path& url) {
    SQLiteDatabase database(url);
    SQLiteStatement s(database.openIfNeeded(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::vector<std::string> names;
    while (s.step() == SQLITE_ROW) names.push_back(*s.columnText(0));
    return names;
}

double updatedAt(const std::filesystem::path& url, const std::string& key) {
    SQLiteDatabase database(url);
    SQLiteStatement s(database.openIfNeeded(), "SELECT updated_at FROM app_documents WHERE key = ?");
    s.bindText(1, key);
    EXPECT_EQ(s.step(), SQLITE_ROW);
    return sqlite3_column_double(s.get(), 0);
}

int rowCount(const std::filesystem::path& url) {
    SQLiteDatabase database(url);
    SQLiteStatement s(database.openIfNeeded(), "SELECT COUNT(*) FROM app_documents");
    s.step();
    return sqlite3_column_int(s.get(), 0);
}

} // namespace

TEST(SQLiteDocumentStore, FirstLoadCreatesTheTablesAndFindsNothing) {
    TempDir dir;
    auto url = dir.path() / "Quillmere" / "QuillDb.sqlite";
    SQLiteDocumentStore<Sample> store(url, "app_config");
    EXPECT_TRUE(store.load().isMissing());
    EXPECT_EQ(tables(url), (std::vector<std::string>{"app_documents", "database_metadata"}));
}

TEST(SQLiteDocumentStore, SavedValueLoadsBack) {
    TempDir dir;
    SQLiteDocumentStore<Sample> store(dir / "QuillDb.sqlite", "app_config");
    store.save({"hello", 3});
    auto result = store.load();
    ASSERT_TRUE(result.isLoaded());
    EXPECT_EQ(result.loaded()->name, "hello");
    EXPECT_EQ(result.loaded()->count, 3);
    EXPECT_EQ(store.loadRawJSON("app_config"), R"({"count":3,"name":"hello"})");
}

TEST(SQLiteDocumentStore, DocumentLackingARequiredKeyIsUndecodableWithItsTextUnchanged) {
    TempDir dir;
    SQLiteDocumentStore<Sample> store(dir / "QuillDb.sqlite", "app_config");
    const std::string text = R"({"count": 5, "other": [1, 2]})";
    store.saveRawJSON(text, "app_config");
    auto result = store.load();
    ASSERT_NE(result.undecodable(), nullptr);
    EXPECT_EQ(result.undecodable()->json, text);
    EXPECT_NE(result.undecodable()->diagnostic.find("name"), std::string::npos) << result.undecodable()->diagnostic;
}

TEST(SQLiteDocumentStore, NonJSONTextIsUndecodable) {
    TempDir dir;
    SQLiteDocumentStore<Sample> store(dir / "QuillDb.sqlite", "app_config");
    store.saveRawJSON("not json at all", "app_config");
    auto result = store.load();
    ASSERT_NE(result.undecodable(), nullptr);
    EXPECT_EQ(result.undecodable()->json, "not json at all");
}

TEST(SQLiteDocumentStore, SavingTwiceKeepsOneRowWithTheLaterTime) {
    TempDir dir;
    auto url = dir.path() / "QuillDb.sqlite";
    SQLiteDocumentStore<Sample> store(url, "app_config");
    store.save({"a", 1});
    double first = updatedAt(url, "app_config");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    store.save({"a", 1});
    EXPECT_EQ(rowCount(url), 1);
    EXPECT_GT(updatedAt(url, "app_config"), first);
}

TEST(SQLiteDocumentStore, RawSaveUnderAnotherKeyLeavesTheDocumentAlone) {
    TempDir dir;
    SQLiteDocumentStore<Sample> store(dir / "QuillDb.sqlite", "app_config");
    store.save({"kept", 9});
    const std::string backup = "{\"weird\" :  \"spacing\u00e9\",\n \"x\":1}";
    store.saveRawJSON(backup, "app_config.corrupt-2026-12-16");
    EXPECT_EQ(store.loadRawJSON("app_config.corrupt-2026-12-16"), backup);
    ASSERT_TRUE(store.load().isLoaded());
    EXPECT_EQ(store.load().loaded()->name, "kept");
    EXPECT_EQ(store.loadRawJSON("absent-key"), std::nullopt);
}

TEST(SQLiteDocumentStore, UnreadableDatabaseGivesTheGenericMessage) {
    TempDir dir;
    auto url = dir.path() / "QuillDb.sqlite";
    std::ofstream(url) << std::string(4096, 'x');
    SQLiteDocumentStore<Sample> store(url, "app_config");
    auto result = store.load();
    ASSERT_NE(result.unreadable(), nullptr);
    EXPECT_NE(result.unreadable()->message.find("SQLiteStoreError"), std::string::npos);
    EXPECT_EQ(result.unreadable()->message.find("not a database"), std::string::npos);
}

TEST(SQLiteDocumentStore, ValueThatIsNotValidUTF8FailsToEncode) {
    TempDir dir;
    SQLiteDocumentStore<Sample> store(dir / "QuillDb.sqlite", "app_config");
    store.save({"good", 1});
    try {
        store.save({std::string("bad\xff\xfe"), 2});
        FAIL() << "invalid UTF-8 must not be stored";
    } catch (const SQLiteStoreError& error) {
        EXPECT_EQ(error.kind(), SQLiteStoreError::Kind::decode);
        EXPECT_EQ(error.message(), "Failed to encode document app_config");
    }
    EXPECT_EQ(store.load().loaded()->name, "good") << "a failed save leaves the previous row";
}
