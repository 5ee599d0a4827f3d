#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere {

class ConfigMigrationError : public std::exception {
public:
    enum class Kind { newerThanSupported, invalidMigrationChain, stepFailed };

    static ConfigMigrationError newerThanSupported(std::int64_t stored, std::int64_t supported);
    static ConfigMigrationError invalidMigrationChain(std::string message);
    static ConfigMigrationError stepFailed(std::string message);

    Kind kind() const { return kind_; }
    std::int64_t storedVersion() const { return stored_; }
    std::int64_t supportedVersion() const { return supported_; }
    const std::string& message() const { return message_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const ConfigMigrationError& a, const ConfigMigrationError& b) {
        return a.kind_ == b.kind_ && a.stored_ == b.stored_ && a.supported_ == b.supported_ && a.message_ == b.message_;
    }

private:
    ConfigMigrationError(Kind kind, std::int64_t stored, std::int64_t supported, std::string message);
    Kind kind_;
    std::int64_t stored_ = 0;
    std::int64_t supported_ = 0;
    std::string message_;
    std::string description_;
};

// One step of the chain; it changes the document in place and may throw.
struct ConfigMigration {
    std::string name;
    std::int64_t fromVersion = 0;
    std::int64_t toVersion = 0;
    std::function<void(nlohmann::json& document)> migrate;
};

struct ConfigMigrationResult {
    nlohmann::json document;
    std::int64_t storedVersion = 0;
    std::int64_t targetVersion = 0;
    // The steps that ran, in order.
    std::vector<std::string> stepNames;
};

// Brings a parsed configuration document up to the version the application writes. Works on the JSON
// object so that a step can move keys the current record no longer has.
struct ConfigMigrator {
    std::vector<ConfigMigration> migrations;
    std::int64_t currentVersion = 0;

    // The application's chain, ending at the current schema version.
    static ConfigMigrator standard();

    // Throws invalidMigrationChain for steps that do not increase, are out of order, or end elsewhere.
    void validateChain() const;
    // Throws newerThanSupported, invalidMigrationChain, or the error of a failing step.
    ConfigMigrationResult migrate(nlohmann::json document) const;
};

// The stored "schemaVersion"; 1 when it is missing or not a number. Fractions are truncated.
std::int64_t readConfigSchemaVersion(const nlohmann::json& document);

// Version 16 -> 17: the top-level output choice moves into every profile.
void moveSharedDeliveryIntoProfiles(nlohmann::json& document);
// Version 17 -> 18: the remote cleanup services and each profile's cleanup model choice get their new names.
void renameLegacyRemoteLLMKeys(nlohmann::json& document);

} // namespace quillmere
