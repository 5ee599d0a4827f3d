#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Config/ConfigMigrator.hpp"
#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"

namespace quillmere {

inline constexpr const char* kAppConfigDocumentKey = "app_config";

// Why the stored configuration could not be used as it is.
struct AppConfigLoadIssue {
    struct NewerSchemaVersion {
        std::int64_t storedVersion = 0;
        std::int64_t supportedVersion = 0;
        friend bool operator==(const NewerSchemaVersion&, const NewerSchemaVersion&) = default;
    };
    struct Unreadable {
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    using Kind = std::variant<NewerSchemaVersion, Unreadable>;

    Kind kind;
    // Where the stored text was backed up, when that succeeded or a backup already existed.
    std::optional<std::string> backupKey;
    // The diagnostic text; not part of the user message.
    std::string message;

    // The text shown to the user.
    std::string userMessage() const;

    friend bool operator==(const AppConfigLoadIssue&, const AppConfigLoadIssue&) = default;
};

struct AppConfigLoadResult {
    AppConfig config;
    std::optional<AppConfigLoadIssue> issue;
};

// The configuration store's work, run synchronously; ConfigStore serializes it on its actor.
// A stored document that cannot be used as it is is copied to a backup row before anything may
// overwrite it; loading itself never fails.
class ConfigStoreCore {
public:
    // The clock names corrupt backups by the time they were made.
    ConfigStoreCore(std::filesystem::path databaseURL, ConfigMigrator migrator = ConfigMigrator::standard(),
                    std::shared_ptr<quill::Clock> clock = quill::Clock::system(), BundleInfo bundle = BundleInfo::main());

    AppConfigLoadResult load();
    // Throws what the document store throws.
    void save(const AppConfig& config);

    AppConfigLoadResult backUpUndecodableConfig(const std::string& storedText, const std::string& message);
    AppConfigLoadResult loadNewerSchemaConfig(const std::string& storedText, std::int64_t storedVersion);
    // The key when the backup row exists afterwards; a row kept (replace false) counts.
    std::optional<std::string> backUpRawConfig(const std::string& text, const std::string& key, bool replace);
    void persistMigratedConfig(const std::string& storedText, const AppConfig& config, std::int64_t storedVersion,
                               std::int64_t targetVersion, const std::vector<std::string>& stepNames);

    // "app_config.corrupt-" and the time in UTC to the second, e.g. app_config.corrupt-2026-03-01T09:05:07Z.
    static std::string corruptBackupKey(std::chrono::system_clock::time_point time);

    SQLiteDocumentStore<AppConfig>& documentStore() { return documentStore_; }
    const ConfigMigrator& migrator() const { return migrator_; }

private:
    AppConfigLoadResult decodedOrBackedUp(const nlohmann::json& document, const std::string& storedText);
    void rememberInlineKeys(const AppConfig& config);

    SQLiteDocumentStore<AppConfig> documentStore_;
    ConfigMigrator migrator_;
    std::shared_ptr<quill::Clock> clock_;
    // Service keys that the stored document held inline when it was loaded, by model id. They are
    // written back unchanged until the credential store takes them over, so saving never loses them;
    // no other key is ever written into the document.
    std::map<quill::UUID, std::string> inlineKeysFromDocument_;
};

} // namespace quillmere
