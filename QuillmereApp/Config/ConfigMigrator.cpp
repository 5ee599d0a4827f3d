#include "QuillmereApp/Config/ConfigMigrator.hpp"

#include <cmath>
#include <limits>

#include "QuillmereApp/Config/AppConfig.hpp"

namespace quillmere {

using Json = nlohmann::json;

ConfigMigrationError::ConfigMigrationError(Kind kind, std::int64_t stored, std::int64_t supported, std::string message)
    : kind_(kind), stored_(stored), supported_(supported), message_(std::move(message)) {
    switch (kind_) {
    case Kind::newerThanSupported:
        description_ = "Config schema v" + std::to_string(stored_) + " is newer than the supported v" + std::to_string(supported_) + ".";
        break;
    case Kind::invalidMigrationChain: description_ = "Invalid config migration chain: " + message_; break;
    case Kind::stepFailed: description_ = "Config migration step failed: " + message_; break;
    }
}

ConfigMigrationError ConfigMigrationError::newerThanSupported(std::int64_t stored, std::int64_t supported) {
    return {Kind::newerThanSupported, stored, supported, {}};
}
ConfigMigrationError ConfigMigrationError::invalidMigrationChain(std::string message) {
    return {Kind::invalidMigrationChain, 0, 0, std::move(message)};
}
ConfigMigrationError ConfigMigrationError::stepFailed(std::string message) { return {Kind::stepFailed, 0, 0, std::move(message)}; }

std::int64_t readConfigSchemaVersion(const Json& document) {
    if (!document.is_object()) return 1;
    auto it = document.find("schemaVersion");
    if (it == document.end() || !it->is_number()) return 1; // booleans are not numbers here
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                          : static_cast<std::int64_t>(u);
    }
    // Out-of-range numbers saturate rather than overflow: they still read as far newer or older versions.
    double d = std::trunc(it->get<double>());
    if (std::isnan(d)) return 1;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

void ConfigMigrator::validateChain() const {
    std::int64_t previousEnd = std::numeric_limits<std::int64_t>::min();
    for (const auto& step : migrations) {
        if (step.fromVersion >= step.toVersion) throw ConfigMigrationError::invalidMigrationChain(step.name + " does not increase the version");
        if (step.fromVersion < previousEnd) throw ConfigMigrationError::invalidMigrationChain(step.name + " is out of order");
        previousEnd = step.toVersion;
    }
    if (!migrations.empty() && migrations.back().toVersion != currentVersion)
        throw ConfigMigrationError::invalidMigrationChain("last step ends at v" + std::to_string(migrations.back().toVersion) +
                                                          ", expected v" + std::to_string(currentVersion));
}

ConfigMigrationResult ConfigMigrator::migrate(Json document) const {
    std::int64_t stored = readConfigSchemaVersion(document);
    if (currentVersion < stored) throw ConfigMigrationError::newerThanSupported(stored, currentVersion);
    if (stored == currentVersion) return {std::move(document), stored, stored, {}};
    validateChain();
    std::int64_t running = stored;
    std::vector<std::string> names;
    for (const auto& step : migrations) {
        if (running >= step.toVersion) continue;
        step.migrate(document);
        names.push_back(step.name);
        running = step.toVersion;
    }
    document["schemaVersion"] = currentVersion;
    return {std::move(document), stored, currentVersion, std::move(names)};
}

ConfigMigrator ConfigMigrator::standard() {
    return ConfigMigrator{{{"moveSharedDeliveryIntoProfiles", 16, 17, moveSharedDeliveryIntoProfiles},
                           {"renameLegacyRemoteLLMKeys", 17, 18, renameLegacyRemoteLLMKeys}},
                          AppConfig::currentSchemaVersion};
}

namespace {
bool isArrayOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value)
        if (!element.is_object()) return false;
    return true;
}

std::optional<Json> removeKey(Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    Json value = std::move(*it);
    object.erase(it);
    return value;
}
} // namespace

void moveSharedDeliveryIntoProfiles(Json& document) {
    std::optional<std::string> outputMode;
    if (auto value = removeKey(document, "outputMode"); value && value->is_string()) {
        auto text = value->get<std::string>();
        if (enumFromName<OutputMode>(text)) outputMode = text;
    }
    std::optional<std::string> insertTarget;
    if (auto value = removeKey(document, "insertTargetPreference"); value && value->is_string()) {
        auto text = value->get<std::string>();
        if (enumFromName<InsertTargetPreference>(text)) insertTarget = text;
    }
    if (!outputMode && !insertTarget) return;

    Json profiles;
    auto it = document.find("profiles");
    if (it == document.end() || it->is_null() || (it->is_array() && it->empty())) {
        Json encoded = Profile::defaultProfile().encode();
        if (!encoded.is_object()) throw ConfigMigrationError::stepFailed("could not encode Profile as a JSON object");
        profiles = Json::array({std::move(encoded)});
    } else if (isArrayOfObjects(*it)) {
        profiles = *it;
    } else {
        return;
    }
    for (auto& profile : profiles) {
        if (outputMode) profile["outputMode"] = *outputMode;
        if (insertTarget) profile["insertTargetPreference"] = *insertTarget;
    }
    document["profiles"] = std::move(profiles);
}

void renameLegacyRemoteLLMKeys(Json& document) {
    auto legacyModels = removeKey(document, "cleanupCloudModels");
    auto current = document.find("remoteLLMModels");
    bool hasCurrent = current != document.end() && !current->is_null();
    if (!hasCurrent && legacyModels && !legacyModels->is_null()) document["remoteLLMModels"] = std::move(*legacyModels);

    auto profiles = document.find("profiles");
    if (profiles == document.end() || !isArrayOfObjects(*profiles)) return;
    for (auto& profile : *profiles) {
        auto pipeline = profile.find("pipeline");
        if (pipeline == profile.end() || !pipeline->is_object()) continue;
        auto cleanup = pipeline->find("cleanup");
        if (cleanup == pipeline->end() || !cleanup->is_object()) continue;

        auto legacySelection = removeKey(*cleanup, "providerSelection");
        auto selection = cleanup->find("llmModelSelection");
        bool hasSelectionObject = selection != cleanup->end() && selection->is_object();
        if (!hasSelectionObject && legacySelection && legacySelection->is_object())
            (*cleanup)["llmModelSelection"] = std::move(*legacySelection);

        selection = cleanup->find("llmModelSelection");
        if (selection != cleanup->end() && selection->is_object()) {
            auto kind = selection->find("kind");
            if (kind != selection->end() && kind->is_string()) {
                if (*kind == "cloudModel") *kind = "remote";
                else if (*kind == "localModel") *kind = "local";
            }
        }
    }
}

} // namespace quillmere
