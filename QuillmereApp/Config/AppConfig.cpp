#include "QuillmereApp/Config/AppConfig.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "QuillmereApp/Storage/JSONCoding.hpp"

namespace quillmere {

std::int64_t normalizedModelIdleReleaseMinutes(std::int64_t minutes) {
    if (minutes > 59) minutes = 60;
    else if (minutes < 1) return 0;
    auto rounded = static_cast<std::int64_t>(std::round(static_cast<double>(minutes) / 5.0)) * 5;
    return std::min<std::int64_t>(rounded, 60);
}

const AppConfig& AppConfig::defaultConfig() {
    static const AppConfig config = [] {
        AppConfig c;
        c.profiles = {Profile::defaultProfile()};
        c.activeProfileID = Profile::defaultProfile().id;
        return c;
    }();
    return config;
}

namespace {
// Keeps the first model of each id, in stored order.
template <typename Model>
std::vector<Model> firstOfEachID(std::vector<Model> models) {
    std::unordered_set<quill::UUID> seen;
    std::vector<Model> kept;
    for (auto& model : models)
        if (seen.insert(model.id).second) kept.push_back(std::move(model));
    return kept;
}
} // namespace

AppConfig AppConfig::decode(const Json& json) {
    requireObject(json);
    const AppConfig& defaults = defaultConfig();
    AppConfig config;
    config.schemaVersion = decodeOrNone(json, "schemaVersion", decodeInt).value_or(1);
    config.onboardingCompleted = decodeIfPresent(json, "onboardingCompleted", decodeBool).value_or(false);
    config.autoCheckUpdatesOnSettingsOpen = decodeIfPresent(json, "autoCheckUpdatesOnSettingsOpen", decodeBool).value_or(true);
    config.storeAudioHistoryEnabled = decodeIfPresent(json, "storeAudioHistoryEnabled", decodeBool).value_or(true);
    config.sound = decodeIfPresent(json, "sound", SoundSettingsConfig::decode).value_or(defaults.sound);
    config.notchUI = decodeIfPresent(json, "notchUI", NotchUIConfig::decode).value_or(NotchUIConfig::defaultConfig());
    config.realtimeChunking =
        decodeIfPresent(json, "realtimeChunking", RealtimeChunkingConfig::decode).value_or(RealtimeChunkingConfig::defaultConfig());
    config.modelIdleReleaseIntervalMinutes = normalizedModelIdleReleaseMinutes(
        decodeIfPresent(json, "modelIdleReleaseIntervalMinutes", decodeInt).value_or(defaults.modelIdleReleaseIntervalMinutes));
    config.launchAtLoginEnabled = decodeIfPresent(json, "launchAtLoginEnabled", decodeBool).value_or(false);
    config.pushToTalkHotkey = decodeIfPresent(json, "pushToTalkHotkey", HotkeyShortcut::decode).value_or(HotkeyShortcut::defaultPushToTalk());
    auto holdSeconds = decodeIfPresent(json, "hotkeyHoldTriggerDurationSeconds", decodeInt).value_or(0);
    config.hotkeyHoldTriggerDurationSeconds = std::clamp<std::int64_t>(holdSeconds, 0, 15);
    config.wakeWord = decodeOrNone(json, "wakeWord", WakeWordConfig::decode).value_or(WakeWordConfig::defaultConfig());
    config.remoteLLMModels = firstOfEachID(decodeIfPresent(json, "remoteLLMModels", [](const Json& v) {
                                               return decodeArray(v, RemoteLLMModel::decode);
                                           }).value_or(std::vector<RemoteLLMModel>{}));
    config.remoteTranscriptionModels = firstOfEachID(decodeIfPresent(json, "remoteTranscriptionModels", [](const Json& v) {
                                                         return decodeArray(v, RemoteTranscriptionModel::decode);
                                                     }).value_or(std::vector<RemoteTranscriptionModel>{}));

    config.profiles = decodeIfPresent(json, "profiles", [](const Json& v) { return decodeArray(v, Profile::decode); })
                          .value_or(std::vector<Profile>{});
    if (config.profiles.empty()) config.profiles.push_back(Profile::defaultProfile());
    for (auto& profile : config.profiles) profile.applyProfileRules();
    deduplicateAppBundleIDsAcrossProfiles(config.profiles);

    auto active = decodeIfPresent(json, "activeProfileID", decodeUUID);
    bool named = active && std::any_of(config.profiles.begin(), config.profiles.end(), [&](const Profile& p) { return p.id == *active; });
    config.activeProfileID = named ? *active : config.profiles.front().id;
    return config;
}

Json AppConfig::encode() const {
    Json llmModels = Json::array();
    for (const auto& model : remoteLLMModels) llmModels.push_back(model.encode());
    Json transcriptionModels = Json::array();
    for (const auto& model : remoteTranscriptionModels) transcriptionModels.push_back(model.encode());
    Json profileList = Json::array();
    for (const auto& profile : profiles) profileList.push_back(profile.encode());
    return Json{{"schemaVersion", currentSchemaVersion},
                {"onboardingCompleted", onboardingCompleted},
                {"autoCheckUpdatesOnSettingsOpen", autoCheckUpdatesOnSettingsOpen},
                {"storeAudioHistoryEnabled", storeAudioHistoryEnabled},
                {"sound", sound.encode()},
                {"notchUI", notchUI.encode()},
                {"realtimeChunking", realtimeChunking.encode()},
                {"modelIdleReleaseIntervalMinutes", modelIdleReleaseIntervalMinutes},
                {"launchAtLoginEnabled", launchAtLoginEnabled},
                {"pushToTalkHotkey", pushToTalkHotkey.encode()},
                {"hotkeyHoldTriggerDurationSeconds", hotkeyHoldTriggerDurationSeconds},
                {"wakeWord", wakeWord.encode()},
                {"remoteLLMModels", std::move(llmModels)},
                {"remoteTranscriptionModels", std::move(transcriptionModels)},
                {"activeProfileID", activeProfileID.uuidString()},
                {"profiles", std::move(profileList)}};
}

void to_json(Json& json, const AppConfig& value) { json = value.encode(); }
void from_json(const Json& json, AppConfig& value) { value = AppConfig::decode(json); }

} // namespace quillmere
