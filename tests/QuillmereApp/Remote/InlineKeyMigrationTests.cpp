#include <map>

#include <gtest/gtest.h>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"
#include "QuillmereApp/Transcription/InlineKeyMigration.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

constexpr const char* kMovedID = "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A";
constexpr const char* kRefusedID = "1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9";

// An older document whose cleanup services still carry their keys inline.
const std::string kOlderDocument = std::string(R"({
  "schemaVersion": 17,
  "cleanupCloudModels": [
    { "id": ")") + kMovedID + R"(", "name": "Cleanup", "baseURL": "https://llm.example.test",
      "modelID": "small-chat", "apiKey": "sk-inline-moved" },
    { "id": ")" + kRefusedID + R"(", "name": "Other", "baseURL": "https://llm2.example.test",
      "modelID": "chat", "apiKey": "sk-inline-refused" }
  ]
})";

TEST(InlineKeyMigrationTest, KeysMoveToTheStoreAndLeaveTheDocumentAndItsBackups) {
    quill::testing::TempDir dir;
    const auto database = dir / "QuillDb.sqlite";
    SQLiteDocumentTable table(database);
    table.saveRawJSON(kOlderDocument, "app_config");
    table.saveRawJSON("not json: sk-inline-moved and sk-inline-refused", "app_config.corrupt-2026-01-01T00:00:00Z");

    ConfigStoreCore configStore(database);
    auto loaded = configStore.load();
    ASSERT_EQ(loaded.config.remoteLLMModels.size(), 2u);
    ASSERT_EQ(loaded.config.remoteLLMModels[0].apiKey, "sk-inline-moved");
    ASSERT_TRUE(table.loadRawJSON("app_config.pre-migration-v17"));

    std::map<std::string, std::string> store;
    auto result = moveInlineKeysToCredentialStore(configStore, database, loaded.config,
                                                  [&](const std::string& key, const std::string& account) {
                                                      if (key == "sk-inline-refused") throw std::runtime_error("locked");
                                                      store[account] = key;
                                                  });

    EXPECT_EQ(store, (std::map<std::string, std::string>{{kMovedID, "sk-inline-moved"}}));
    ASSERT_EQ(result.moved.size(), 1u);
    EXPECT_EQ(result.moved[0].uuidString(), kMovedID);
    ASSERT_EQ(result.kept.size(), 1u);
    EXPECT_EQ(result.config.remoteLLMModels[0].apiKey, std::nullopt);
    EXPECT_EQ(result.config.remoteLLMModels[1].apiKey, "sk-inline-refused");

    // The moved key is gone from every stored copy; the refused one stays so it is not lost.
    for (const std::string row : {"app_config", "app_config.pre-migration-v17", "app_config.corrupt-2026-01-01T00:00:00Z"}) {
        auto text = table.loadRawJSON(row);
        ASSERT_TRUE(text) << row;
        EXPECT_EQ(text->find("sk-inline-moved"), std::string::npos) << row << ": " << *text;
        EXPECT_NE(text->find("sk-inline-refused"), std::string::npos) << row;
    }
    auto reloaded = ConfigStoreCore(database).load();
    EXPECT_EQ(reloaded.config.remoteLLMModels[0].apiKey, std::nullopt);
    EXPECT_EQ(reloaded.config.remoteLLMModels[1].apiKey, "sk-inline-refused");
    EXPECT_EQ(reloaded.config.remoteLLMModels[0].name, "Cleanup");
}

class RefusingMemoryStore final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string id) override {
        auto it = keys.find(id);
        co_return it == keys.end() ? std::nullopt : std::optional(it->second);
    }
    asio::awaitable<void> setAPIKey(std::string key, std::string id) override {
        if (key == "sk-inline-refused") throw std::runtime_error("locked");
        keys[id] = key;
        co_return;
    }
    asio::awaitable<void> deleteAPIKey(std::string id) override {
        keys.erase(id);
        co_return;
    }
    std::map<std::string, std::string> keys;
};

TEST(InlineKeyMigrationTest, ThroughTheStoresActors) {
    quill::testing::TempDir dir;
    const auto database = dir / "QuillDb.sqlite";
    SQLiteDocumentTable(database).saveRawJSON(kOlderDocument, "app_config");
    ConfigStore configStore(database);
    RefusingMemoryStore credentials;

    auto result = quill::runBlocking([&]() -> asio::awaitable<InlineKeyMigrationResult> {
        auto loaded = co_await configStore.load();
        co_return co_await moveInlineKeysToCredentialStore(configStore, database, loaded.config, credentials);
    });

    EXPECT_EQ(credentials.keys, (std::map<std::string, std::string>{{kMovedID, "sk-inline-moved"}}));
    EXPECT_EQ(result.moved.size(), 1u);
    EXPECT_EQ(result.kept.size(), 1u);
    SQLiteDocumentTable table(database);
    for (const std::string row : {"app_config", "app_config.pre-migration-v17"}) {
        auto text = table.loadRawJSON(row);
        ASSERT_TRUE(text) << row;
        EXPECT_EQ(text->find("sk-inline-moved"), std::string::npos) << row;
        EXPECT_NE(text->find("sk-inline-refused"), std::string::npos) << row;
    }
}

TEST(InlineKeyMigrationTest, NothingInlineWritesNothing) {
    quill::testing::TempDir dir;
    const auto database = dir / "QuillDb.sqlite";
    ConfigStoreCore configStore(database);
    auto loaded = configStore.load();
    int saves = 0;
    auto result = moveInlineKeysToCredentialStore(configStore, database, loaded.config,
                                                  [&](const std::string&, const std::string&) { ++saves; });
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(result.moved.empty());
    EXPECT_EQ(result.config, loaded.config);
}

} // namespace
} // namespace quillmere
