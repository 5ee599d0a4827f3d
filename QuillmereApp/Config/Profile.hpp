#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Pipeline/PipelineProfile.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

enum class ProfileTaskMode { pushToTalk, fileTranscription };
enum class ModelSelectionMode { automatic, manual };
enum class RecordingFinalizationMode { finalOnly, fastChunk };

template <> struct EnumNames<ProfileTaskMode> {
    static constexpr std::array<std::pair<ProfileTaskMode, std::string_view>, 2> cases{{
        {ProfileTaskMode::pushToTalk, "pushToTalk"}, {ProfileTaskMode::fileTranscription, "fileTranscription"}}};
};
template <> struct EnumNames<ModelSelectionMode> {
    static constexpr std::array<std::pair<ModelSelectionMode, std::string_view>, 2> cases{{
        {ModelSelectionMode::automatic, "automatic"}, {ModelSelectionMode::manual, "manual"}}};
};
template <> struct EnumNames<RecordingFinalizationMode> {
    static constexpr std::array<std::pair<RecordingFinalizationMode, std::string_view>, 2> cases{{
        {RecordingFinalizationMode::finalOnly, "finalOnly"}, {RecordingFinalizationMode::fastChunk, "fastChunk"}}};
};

// A stored task mode: "fileTranscription" is file transcription and every other text push-to-talk;
// only a value that is not a string fails.
ProfileTaskMode decodeProfileTaskMode(const nlohmann::json& json);

// One vocabulary term with other spellings that stand for it.
struct CustomVocabularyEntry {
    std::string text;
    std::vector<std::string> aliases;

    static constexpr auto fields() {
        return std::make_tuple(field("text", &CustomVocabularyEntry::text),
                               field("aliases", &CustomVocabularyEntry::aliases));
    }

    // Both keys are required.
    static CustomVocabularyEntry decode(const nlohmann::json& json);
    nlohmann::json encode() const;
    friend bool operator==(const CustomVocabularyEntry&, const CustomVocabularyEntry&) = default;
};

inline constexpr const char* kDefaultLocalModelID = "Brookworks/parakeet-tdt-0.6b-v3-coreml";

// One dictation profile.
struct Profile {
    quill::UUID id;
    std::string name;
    ProfileTaskMode taskMode = ProfileTaskMode::pushToTalk;
    ModelSelectionMode modelSelectionMode = ModelSelectionMode::automatic;
    std::string selectedModelID = kDefaultLocalModelID;
    std::optional<TranscriptionModelSelection> transcriptionModelSelection;
    // A trimmed lower-case language code, or "auto".
    std::string preferredLanguage = "auto";
    bool smartPunctuationEnabled = true;
    RecordingFinalizationMode recordingFinalizationMode = RecordingFinalizationMode::fastChunk;
    bool realtimePreviewEnabled = false;
    bool storeHistoryEnabled = true;
    OutputMode outputMode = OutputMode::insertAtCursorPreferred;
    InsertTargetPreference insertTargetPreference = InsertTargetPreference::originalField;
    std::vector<CustomVocabularyEntry> customVocabulary;
    PipelineProfile pipeline;
    std::optional<HotkeyShortcut> hotkey;
    // Applications that select this profile when frontmost.
    std::set<std::string> appBundleIDs;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", &Profile::id), field("name", &Profile::name), field("taskMode", &Profile::taskMode),
            field("modelSelectionMode", &Profile::modelSelectionMode),
            field("selectedModelID", &Profile::selectedModelID),
            field("transcriptionModelSelection", &Profile::transcriptionModelSelection),
            field("preferredLanguage", &Profile::preferredLanguage),
            field("smartPunctuationEnabled", &Profile::smartPunctuationEnabled),
            field("recordingFinalizationMode", &Profile::recordingFinalizationMode),
            field("realtimePreviewEnabled", &Profile::realtimePreviewEnabled),
            field("storeHistoryEnabled", &Profile::storeHistoryEnabled), field("outputMode", &Profile::outputMode),
            field("insertTargetPreference", &Profile::insertTargetPreference),
            field("customVocabulary", &Profile::customVocabulary), field("pipeline", &Profile::pipeline),
            field("hotkey", &Profile::hotkey), field("appBundleIDs", &Profile::appBundleIDs));
    }

    // "General", with a random id drawn once per process.
    static const Profile& defaultProfile();

    // Tolerant decoding with the profile rules applied (see applyProfileRules).
    static Profile decode(const nlohmann::json& json);
    // Leaves "transcriptionModelSelection" and "hotkey" out when they are none.
    nlohmann::json encode() const;

    // Smart punctuation on, finalization derived from the task mode, bundle identifiers trimmed.
    void applyProfileRules();

    friend bool operator==(const Profile&, const Profile&) = default;
};

// Why a session uses its profile.
struct SessionProfileSelection {
    struct FrontmostApp {
        std::string bundleID;
        friend bool operator==(const FrontmostApp&, const FrontmostApp&) = default;
    };
    struct ActiveProfile {
        friend bool operator==(const ActiveProfile&, const ActiveProfile&) = default;
    };
    struct ProfileHotkey {
        friend bool operator==(const ProfileHotkey&, const ProfileHotkey&) = default;
    };
    using Source = std::variant<FrontmostApp, ActiveProfile, ProfileHotkey>;

    Profile profile;
    Source source;

    friend bool operator==(const SessionProfileSelection&, const SessionProfileSelection&) = default;
};

// Every element trimmed of white space and line breaks; empty ones dropped, equal ones collapsed.
std::set<std::string> trimmedNonEmptyStringSet(const std::set<std::string>& strings);
// Gives each bundle identifier to the first profile that lists it (exact, case-sensitive comparison).
void deduplicateAppBundleIDsAcrossProfiles(std::vector<Profile>& profiles);

// The editable text form of a vocabulary: one "term: alias, alias" line per entry.
std::string customVocabularyText(const std::vector<CustomVocabularyEntry>& entries);
std::vector<CustomVocabularyEntry> parseCustomVocabularyText(std::string_view text);
// None for blank lines, comments ("#") and lines without a term.
std::optional<CustomVocabularyEntry> parseCustomVocabularyLine(std::string_view line);
// Trimmed, empty ones dropped, duplicates ignoring letter case dropped; the first spelling is kept.
std::vector<std::string> normalizedVocabularyAliases(const std::vector<std::string>& aliases);

void to_json(nlohmann::json& json, const CustomVocabularyEntry& value);
void from_json(const nlohmann::json& json, CustomVocabularyEntry& value);
void to_json(nlohmann::json& json, const Profile& value);
void from_json(const nlohmann::json& json, Profile& value);

} // namespace quillmere

template <> struct std::hash<quillmere::CustomVocabularyEntry> { std::size_t operator()(const quillmere::CustomVocabularyEntry&) const noexcept; };
template <> struct std::hash<quillmere::Profile> { std::size_t operator()(const quillmere::Profile&) const noexcept; };
