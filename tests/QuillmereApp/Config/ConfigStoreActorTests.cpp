#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;

namespace {
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QUILL_CONFIG_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}
} // namespace

TEST(ConfigStore, LoadsAndSavesThroughItsActor) {
    quill::testing::TempDir dir;
    auto path = dir.path() / "QuillDb.sqlite";
    SQLiteDocumentTable(path).saveRawJSON(fixture("v16.json"), "app_config");
    ConfigStore store(path);
    AppConfigPersisting& persisting = store;

    auto loaded = quill::runBlocking([&] { return persisting.load(); });
    EXPECT_FALSE(loaded.issue);
    ASSERT_EQ(loaded.config.profiles.size(), 2u);
    EXPECT_EQ(loaded.config.profiles[0].outputMode, OutputMode::clipboardOnly);

    // Saves from many tasks at once each write a whole document; the last one to run wins.
    std::vector<quill::Task<void>> saves;
    for (int minutes = 5; minutes <= 60; minutes += 5) {
        AppConfig config = loaded.config;
        config.modelIdleReleaseIntervalMinutes = minutes;
        saves.push_back(quill::spawn([&persisting, config]() -> asio::awaitable<void> { co_await persisting.save(config); }));
    }
    for (auto& save : saves) save.get();

    ConfigStore fresh(path);
    auto reloaded = quill::runBlocking([&] { return fresh.load(); });
    EXPECT_FALSE(reloaded.issue);
    EXPECT_EQ(reloaded.config.modelIdleReleaseIntervalMinutes % 5, 0);
    EXPECT_GE(reloaded.config.modelIdleReleaseIntervalMinutes, 5);
    reloaded.config.modelIdleReleaseIntervalMinutes = loaded.config.modelIdleReleaseIntervalMinutes;
    EXPECT_EQ(reloaded.config, loaded.config);
}

TEST(ConfigStore, SaveErrorsReachTheCaller) {
    quill::testing::TempDir dir;
    auto path = dir.path() / "QuillDb.sqlite";
    std::filesystem::create_directories(path); // nothing can open a folder as a database
    ConfigStore store(path);
    EXPECT_THROW(quill::runBlocking([&] { return store.save(AppConfig::defaultConfig()); }), SQLiteStoreError);
    auto loaded = quill::runBlocking([&] { return store.load(); });
    ASSERT_TRUE(loaded.issue);
    EXPECT_FALSE(loaded.issue->backupKey);
}
