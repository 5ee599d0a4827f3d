#pragma once
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMModel.hpp"
#include "QuillmereApp/Services/Audio/WakeWordConfig.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

// The whole persistent settings document ("app_config").
struct AppConfig {
    static constexpr std::int64_t currentSchemaVersion = 18;

    std::int64_t schemaVersion = currentSchemaVersion;
    bool onboardingCompleted = false;
    bool autoCheckUpdatesOnSettingsOpen = true;
    bool storeAudioHistoryEnabled = true;
    SoundSettingsConfig sound;
    NotchUIConfig notchUI;
    RealtimeChunkingConfig realtimeChunking;
    // A multiple of 5 in 0...60; 0 turns idle release of models off.
    std::int64_t modelIdleReleaseIntervalMinutes = 30;
    bool launchAtLoginEnabled = false;
    HotkeyShortcut pushToTalkHotkey = HotkeyShortcut::defaultPushToTalk();
    // Hold-to-lock delay in whole seconds, 0...15; 0 turns hold-to-lock off.
    std::int64_t hotkeyHoldTriggerDurationSeconds = 0;
    WakeWordConfig wakeWord;
    std::vector<RemoteLLMModel> remoteLLMModels;
    std::vector<RemoteTranscriptionModel> remoteTranscriptionModels;
    quill::UUID activeProfileID;
    std::vector<Profile> profiles;

    // Built once per process: one default profile, which is also the active one.
    static const AppConfig& defaultConfig();

    // Tolerant decoding with the normalisations of the document; see the .cpp for the rules per key.
    static AppConfig decode(const nlohmann::json& json);
    // Writes all sixteen keys; the schema version is always the current one.
    nlohmann::json encode() const;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The idle-release interval rounded to a multiple of 5 within 0...60.
std::int64_t normalizedModelIdleReleaseMinutes(std::int64_t minutes);

void to_json(nlohmann::json& json, const AppConfig& value);
void from_json(const nlohmann::json& json, AppConfig& value);

} // namespace quillmere
