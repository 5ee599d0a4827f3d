#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Config/ConfigStoreCore.hpp"

namespace quillmere {

// What the rest of the application uses of the configuration store.
class AppConfigPersisting {
public:
    virtual ~AppConfigPersisting() = default;
    // Never fails: an unusable document gives defaults and an issue.
    virtual asio::awaitable<AppConfigLoadResult> load() = 0;
    // Writes the whole document; throws what the database throws.
    virtual asio::awaitable<void> save(AppConfig config) = 0;
};

// Loads, migrates, backs up and saves the configuration document "app_config". Every operation runs
// on the store's own actor, one at a time, so a save never lands inside a load's read-backup-write steps.
class ConfigStore final : public quill::Actor, public AppConfigPersisting {
public:
    ConfigStore(std::filesystem::path databaseURL, ConfigMigrator migrator = ConfigMigrator::standard(),
                std::shared_ptr<quill::Clock> clock = quill::Clock::system(), BundleInfo bundle = BundleInfo::main());

    asio::awaitable<AppConfigLoadResult> load() override;
    asio::awaitable<void> save(AppConfig config) override;

    asio::awaitable<AppConfigLoadResult> backUpUndecodableConfig(std::string storedText, std::string message);
    asio::awaitable<AppConfigLoadResult> loadNewerSchemaConfig(std::string storedText, std::int64_t storedVersion);
    asio::awaitable<std::optional<std::string>> backUpRawConfig(std::string text, std::string key, bool replace);
    asio::awaitable<void> persistMigratedConfig(std::string storedText, AppConfig config, std::int64_t storedVersion,
                                                std::int64_t targetVersion, std::vector<std::string> stepNames);

private:
    ConfigStoreCore core_; // touched only on the actor
};

} // namespace quillmere
