#include "QuillmereApp/Config/ConfigStore.hpp"

namespace quillmere {

// isolated() joins the work before it returns, so the arguments in this frame outlive it and are passed
// by reference rather than copied into the closure.

ConfigStore::ConfigStore(std::filesystem::path databaseURL, ConfigMigrator migrator, std::shared_ptr<quill::Clock> clock,
                         BundleInfo bundle)
    : core_(std::move(databaseURL), std::move(migrator), std::move(clock), std::move(bundle)) {}

asio::awaitable<AppConfigLoadResult> ConfigStore::load() {
    co_return co_await isolated([this] { return core_.load(); });
}

asio::awaitable<void> ConfigStore::save(AppConfig config) {
    co_await isolated([this, &config] { core_.save(config); });
}

asio::awaitable<AppConfigLoadResult> ConfigStore::backUpUndecodableConfig(std::string storedText, std::string message) {
    co_return co_await isolated([this, &storedText, &message] {
        return core_.backUpUndecodableConfig(storedText, message);
    });
}

asio::awaitable<AppConfigLoadResult> ConfigStore::loadNewerSchemaConfig(std::string storedText, std::int64_t storedVersion) {
    co_return co_await isolated(
        [this, &storedText, storedVersion] { return core_.loadNewerSchemaConfig(storedText, storedVersion); });
}

asio::awaitable<std::optional<std::string>> ConfigStore::backUpRawConfig(std::string text, std::string key, bool replace) {
    co_return co_await isolated(
        [this, &text, &key, replace] { return core_.backUpRawConfig(text, key, replace); });
}

asio::awaitable<void> ConfigStore::persistMigratedConfig(std::string storedText, AppConfig config, std::int64_t storedVersion,
                                                         std::int64_t targetVersion, std::vector<std::string> stepNames) {
    co_await isolated([this, &storedText, &config, storedVersion, targetVersion, &stepNames] {
        core_.persistMigratedConfig(storedText, config, storedVersion, targetVersion, stepNames);
    });
}

} // namespace quillmere
