#include "QuillmereApp/Transcription/InlineKeyMigration.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/Cancellation.hpp"
#include "QuillmereApp/Storage/SQLiteDatabase.hpp"
#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"

namespace quillmere {
namespace {

// Removes every "apiKey" member whose value is one of the keys, anywhere in the document.
bool scrubJSON(nlohmann::json& json, const std::set<std::string>& keys) {
    bool changed = false;
    if (json.is_object()) {
        if (auto it = json.find("apiKey"); it != json.end() && it->is_string() && keys.contains(it->get<std::string>())) {
            json.erase(it);
            changed = true;
        }
        for (auto& [name, value] : json.items()) changed |= scrubJSON(value, keys);
    } else if (json.is_array()) {
        for (auto& value : json) changed |= scrubJSON(value, keys);
    }
    return changed;
}

// A backup that is not JSON still must not keep the key: its text occurrences are cut out.
bool scrubText(std::string& text, const std::set<std::string>& keys) {
    bool changed = false;
    for (const auto& key : keys) {
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) {
            text.erase(pos, key.size());
            changed = true;
        }
    }
    return changed;
}

std::vector<std::string> configBackupKeys(const std::filesystem::path& databaseURL);

// Removes the keys from every backup row of the configuration document.
void scrubConfigBackups(const std::filesystem::path& databaseURL, const std::set<std::string>& movedKeys) {
    SQLiteDocumentTable documents(databaseURL);
    for (const auto& backupKey : configBackupKeys(databaseURL)) {
        auto text = documents.loadRawJSON(backupKey);
        if (!text) continue;
        auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!json.is_discarded()) {
            if (scrubJSON(json, movedKeys)) documents.saveRawJSON(json.dump(), backupKey);
        } else if (scrubText(*text, movedKeys)) {
            documents.saveRawJSON(*text, backupKey);
        }
    }
}

std::vector<std::string> configBackupKeys(const std::filesystem::path& databaseURL) {
    SQLiteDatabase database(databaseURL);
    SQLiteStatement statement(database.openIfNeeded(),
                              "SELECT key FROM app_documents WHERE substr(key, 1, 11) = 'app_config.'");
    std::vector<std::string> keys;
    while (statement.step() == 100 /* SQLITE_ROW */) {
        if (auto key = statement.columnText(0)) keys.push_back(*key);
    }
    return keys;
}

} // namespace

InlineKeyMigrationResult moveInlineKeysToCredentialStore(
    ConfigStoreCore& configStore, const std::filesystem::path& databaseURL, AppConfig config,
    const std::function<void(const std::string& apiKey, const std::string& credentialID)>& saveKey) {
    InlineKeyMigrationResult result;
    std::set<std::string> movedKeys;
    for (auto& model : config.remoteLLMModels) {
        if (!model.apiKey) continue;
        try {
            saveKey(*model.apiKey, model.id.uuidString());
        } catch (const std::exception&) {
            result.kept.push_back(model.id);
            continue;
        }
        movedKeys.insert(*model.apiKey);
        model.apiKey.reset();
        result.moved.push_back(model.id);
    }
    result.config = config;
    if (movedKeys.empty()) return result;

    configStore.save(config);
    scrubConfigBackups(databaseURL, movedKeys);
    return result;
}

asio::awaitable<InlineKeyMigrationResult> moveInlineKeysToCredentialStore(AppConfigPersisting& configStore,
                                                                          std::filesystem::path databaseURL,
                                                                          AppConfig config,
                                                                          RemoteModelCredentialStore& credentialStore) {
    InlineKeyMigrationResult result;
    std::set<std::string> movedKeys;
    for (auto& model : config.remoteLLMModels) {
        if (!model.apiKey) continue;
        bool stored = true;
        try {
            co_await credentialStore.setAPIKey(*model.apiKey, model.id.uuidString());
        } catch (const quill::CancellationError&) {
            throw;
        } catch (const std::exception&) {
            stored = false;
        }
        if (!stored) {
            result.kept.push_back(model.id);
            continue;
        }
        movedKeys.insert(*model.apiKey);
        model.apiKey.reset();
        result.moved.push_back(model.id);
    }
    result.config = config;
    if (movedKeys.empty()) co_return result;

    co_await configStore.save(config);
    scrubConfigBackups(databaseURL, movedKeys);
    co_return result;
}

} // namespace quillmere
