#include "QuillmereApp/Config/ConfigStoreCore.hpp"

#include <ctime>

#include "QuillmereApp/App/AppDebugLog.hpp"

namespace quillmere {
namespace {

void logConfig(const std::function<std::string()>& message) { AppDebugLog::config().debug(message); }

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += separator;
        out += names[i];
    }
    return out;
}

// Parses stored text; only an object or an array counts as JSON here.
nlohmann::json parseDocument(const std::string& text) {
    nlohmann::json json = nlohmann::json::parse(text);
    if (!json.is_object() && !json.is_array())
        throw std::runtime_error("The stored config is not valid JSON: its top level is neither an object nor an array");
    return json;
}

} // namespace

std::string AppConfigLoadIssue::userMessage() const {
    if (std::holds_alternative<Unreadable>(kind)) {
        if (!backupKey)
            return "Your settings could not be read, so defaults are in use. Stored settings will not be overwritten until you "
                   "change a setting.";
        return "Your settings could not be read, so defaults are in use. The previous settings were backed up as \"" + *backupKey +
               "\" and will not be overwritten until you change a setting.";
    }
    const auto& newer = std::get<NewerSchemaVersion>(kind);
    std::string text = "Your settings were saved by a newer version of Quillmere (format v" + std::to_string(newer.storedVersion) +
                       ", this version supports v" + std::to_string(newer.supportedVersion) +
                       "). They were loaded as far as possible and will not be overwritten until you change a setting.";
    if (backupKey) text += " A copy was backed up as \"" + *backupKey + "\".";
    return text;
}

ConfigStoreCore::ConfigStoreCore(std::filesystem::path databaseURL, ConfigMigrator migrator, std::shared_ptr<quill::Clock> clock,
                                 BundleInfo bundle)
    : documentStore_(std::move(databaseURL), kAppConfigDocumentKey, std::move(bundle)), migrator_(std::move(migrator)),
      clock_(std::move(clock)) {}

std::string ConfigStoreCore::corruptBackupKey(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string("app_config.corrupt-") + buffer;
}

AppConfigLoadResult ConfigStoreCore::load() {
    inlineKeysFromDocument_.clear();
    std::optional<std::string> text;
    try {
        text = documentStore_.loadRawJSON(kAppConfigDocumentKey);
    } catch (const std::exception& error) {
        std::string description = error.what();
        logConfig([&] { return "Failed to read stored config: " + description; });
        return {AppConfig::defaultConfig(), AppConfigLoadIssue{AppConfigLoadIssue::Unreadable{}, std::nullopt, description}};
    }
    if (!text) return {AppConfig::defaultConfig(), std::nullopt};

    nlohmann::json document;
    try {
        document = parseDocument(*text);
    } catch (const std::exception& error) {
        return backUpUndecodableConfig(*text, error.what());
    }
    if (!document.is_object()) return backUpUndecodableConfig(*text, "Stored config is not a JSON object");

    std::int64_t storedVersion = readConfigSchemaVersion(document);
    if (migrator_.currentVersion < storedVersion) return loadNewerSchemaConfig(*text, storedVersion);

    ConfigMigrationResult migrated;
    try {
        migrated = migrator_.migrate(std::move(document));
    } catch (const std::exception& error) {
        return backUpUndecodableConfig(*text, error.what());
    }

    AppConfig config;
    try {
        config = AppConfig::decode(migrated.document);
    } catch (const std::exception& error) {
        return backUpUndecodableConfig(*text, error.what());
    }
    rememberInlineKeys(config);
    if (migrated.storedVersion == migrated.targetVersion) return {std::move(config), std::nullopt};

    persistMigratedConfig(*text, config, migrated.storedVersion, migrated.targetVersion, migrated.stepNames);
    return {std::move(config), std::nullopt};
}

void ConfigStoreCore::save(const AppConfig& config) {
    std::vector<std::pair<std::size_t, const std::string*>> keptKeys;
    for (std::size_t i = 0; i < config.remoteLLMModels.size(); ++i) {
        const auto& model = config.remoteLLMModels[i];
        auto remembered = inlineKeysFromDocument_.find(model.id);
        if (model.apiKey && remembered != inlineKeysFromDocument_.end() && remembered->second == *model.apiKey)
            keptKeys.emplace_back(i, &remembered->second);
    }
    if (keptKeys.empty()) {
        documentStore_.save(config);
        return;
    }
    nlohmann::json json = config.encode();
    for (auto [index, key] : keptKeys) json["remoteLLMModels"][index]["apiKey"] = *key;
    std::string text;
    try {
        text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        throw SQLiteStoreError::decode(std::string("Failed to encode document ") + kAppConfigDocumentKey);
    }
    documentStore_.saveRawJSON(text, kAppConfigDocumentKey);
}

void ConfigStoreCore::rememberInlineKeys(const AppConfig& config) {
    inlineKeysFromDocument_.clear();
    for (const auto& model : config.remoteLLMModels)
        if (model.apiKey) inlineKeysFromDocument_.emplace(model.id, *model.apiKey);
}

AppConfigLoadResult ConfigStoreCore::backUpUndecodableConfig(const std::string& storedText, const std::string& message) {
    logConfig([&] { return "Failed to decode stored config: " + message; });
    std::string key = corruptBackupKey(clock_->wallNow());
    auto backupKey = backUpRawConfig(storedText, key, /*replace=*/true);
    return {AppConfig::defaultConfig(), AppConfigLoadIssue{AppConfigLoadIssue::Unreadable{}, backupKey, message}};
}

AppConfigLoadResult ConfigStoreCore::loadNewerSchemaConfig(const std::string& storedText, std::int64_t storedVersion) {
    const std::int64_t supported = migrator_.currentVersion;
    logConfig([&] {
        return "Stored config schema v" + std::to_string(storedVersion) + " is newer than supported v" + std::to_string(supported) +
               "; skipping migration";
    });
    AppConfig config;
    try {
        config = AppConfig::decode(parseDocument(storedText));
    } catch (const std::exception& error) {
        return backUpUndecodableConfig(storedText, error.what());
    }
    rememberInlineKeys(config);
    auto backupKey = backUpRawConfig(storedText, "app_config.newer-v" + std::to_string(storedVersion), /*replace=*/false);
    std::string message = "Stored config schema v" + std::to_string(storedVersion) + " is newer than supported v" + std::to_string(supported);
    return {std::move(config),
            AppConfigLoadIssue{AppConfigLoadIssue::NewerSchemaVersion{storedVersion, supported}, backupKey, std::move(message)}};
}

std::optional<std::string> ConfigStoreCore::backUpRawConfig(const std::string& text, const std::string& key, bool replace) {
    try {
        if (!replace && documentStore_.loadRawJSON(key)) return key; // the first backup under a key is never overwritten
        documentStore_.saveRawJSON(text, key);
        return key;
    } catch (const std::exception& error) {
        std::string description = error.what();
        logConfig([&] { return "Failed to back up config to " + key + ": " + description; });
        return std::nullopt;
    }
}

void ConfigStoreCore::persistMigratedConfig(const std::string& storedText, const AppConfig& config, std::int64_t storedVersion,
                                            std::int64_t targetVersion, const std::vector<std::string>& stepNames) {
    std::string key = "app_config.pre-migration-v" + std::to_string(storedVersion);
    auto backupKey = backUpRawConfig(storedText, key, /*replace=*/false);
    if (!backupKey) {
        logConfig([&] { return "Skipping save of migrated config: backup " + key + " failed"; });
        return;
    }
    try {
        save(config);
        logConfig([&] {
            return "Migrated config v" + std::to_string(storedVersion) + " -> v" + std::to_string(targetVersion) + " [" +
                   joined(stepNames, ", ") + "]; backup " + *backupKey;
        });
    } catch (const std::exception& error) {
        std::string description = error.what();
        logConfig([&] { return "Failed to save migrated config: " + description; });
    }
}

} // namespace quillmere
