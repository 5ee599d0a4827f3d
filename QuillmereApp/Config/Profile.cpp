#include "QuillmereApp/Config/Profile.hpp"

#include <unicode/utf8.h>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Storage/JSONCoding.hpp"
#include "QuillmereApp/Support/RecordFields.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

ProfileTaskMode decodeProfileTaskMode(const Json& json) {
    return decodeString(json) == "fileTranscription" ? ProfileTaskMode::fileTranscription : ProfileTaskMode::pushToTalk;
}

CustomVocabularyEntry CustomVocabularyEntry::decode(const Json& json) { return decodeRecord<CustomVocabularyEntry>(json); }

Json CustomVocabularyEntry::encode() const { return encodeRecord(*this); }

const Profile& Profile::defaultProfile() {
    static const Profile profile = [] {
        Profile p;
        p.id = quill::UUID();
        p.name = "General";
        p.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, kDefaultLocalModelID};
        return p;
    }();
    return profile;
}

void Profile::applyProfileRules() {
    smartPunctuationEnabled = true;
    recordingFinalizationMode =
        taskMode == ProfileTaskMode::pushToTalk ? RecordingFinalizationMode::fastChunk : RecordingFinalizationMode::finalOnly;
    appBundleIDs = trimmedNonEmptyStringSet(appBundleIDs);
}

Profile Profile::decode(const Json& json) {
    requireObject(json);
    Profile profile;
    profile.id = decodeIfPresent(json, "id", decodeUUID).value_or(quill::UUID());
    profile.name = decodeRequired(json, "name", decodeString);
    profile.taskMode = decodeOrNone(json, "taskMode", decodeProfileTaskMode).value_or(ProfileTaskMode::pushToTalk);
    profile.modelSelectionMode = decodeOrNone(json, "modelSelectionMode", decodeEnum<ModelSelectionMode>).value_or(ModelSelectionMode::automatic);
    profile.selectedModelID = decodeIfPresent(json, "selectedModelID", decodeString).value_or(defaultProfile().selectedModelID);
    profile.transcriptionModelSelection = decodeOrNone(json, "transcriptionModelSelection", TranscriptionModelSelection::decode)
                                              .value_or(TranscriptionModelSelection{TranscriptionModelKind::local, profile.selectedModelID});
    std::string language = decodeIfPresent(json, "preferredLanguage", decodeString).value_or("auto");
    profile.preferredLanguage = lowercased(quill::trimmingWhitespaceAndNewlines(TranscriptionLanguage::normalizedCode(language)));
    decodeIfPresent(json, "smartPunctuationEnabled", decodeBool); // a wrong type still fails; the value is always on
    decodeOrNone(json, "recordingFinalizationMode", decodeEnum<RecordingFinalizationMode>); // derived below
    profile.realtimePreviewEnabled = decodeIfPresent(json, "realtimePreviewEnabled", decodeBool).value_or(false);
    profile.storeHistoryEnabled = decodeIfPresent(json, "storeHistoryEnabled", decodeBool).value_or(true);
    profile.outputMode = decodeOrNone(json, "outputMode", decodeEnum<OutputMode>).value_or(OutputMode::insertAtCursorPreferred);
    profile.insertTargetPreference =
        decodeOrNone(json, "insertTargetPreference", decodeEnum<InsertTargetPreference>).value_or(InsertTargetPreference::originalField);
    profile.customVocabulary = decodeIfPresent(json, "customVocabulary", [](const Json& v) {
                                   return decodeArray(v, CustomVocabularyEntry::decode);
                               }).value_or(std::vector<CustomVocabularyEntry>{});
    profile.pipeline = decodeIfPresent(json, "pipeline", PipelineProfile::decode).value_or(PipelineProfile::defaultProfile());
    profile.hotkey = decodeIfPresent(json, "hotkey", HotkeyShortcut::decode);
    auto bundleIDs = decodeIfPresent(json, "appBundleIDs", [](const Json& v) { return decodeArray(v, decodeString); });
    if (bundleIDs) profile.appBundleIDs = std::set<std::string>(bundleIDs->begin(), bundleIDs->end());
    profile.applyProfileRules();
    return profile;
}

Json Profile::encode() const { return encodeRecord(*this); }

std::set<std::string> trimmedNonEmptyStringSet(const std::set<std::string>& strings) {
    std::set<std::string> out;
    for (const auto& s : strings) {
        std::string trimmed = quill::trimmingWhitespaceAndNewlines(s);
        if (!trimmed.empty()) out.insert(std::move(trimmed));
    }
    return out;
}

void deduplicateAppBundleIDsAcrossProfiles(std::vector<Profile>& profiles) {
    std::set<std::string> claimed;
    for (auto& profile : profiles) {
        std::set<std::string> kept;
        for (const auto& id : profile.appBundleIDs) {
            std::string trimmed = quill::trimmingWhitespaceAndNewlines(id);
            if (trimmed.empty()) continue;
            if (claimed.insert(trimmed).second) kept.insert(std::move(trimmed));
        }
        profile.appBundleIDs = std::move(kept);
    }
}

std::string customVocabularyText(const std::vector<CustomVocabularyEntry>& entries) {
    std::string text;
    bool first = true;
    for (const auto& entry : entries) {
        if (entry.text.empty()) continue;
        if (!first) text += '\n';
        first = false;
        text += entry.text;
        if (!entry.aliases.empty()) {
            text += ": ";
            for (std::size_t i = 0; i < entry.aliases.size(); ++i) {
                if (i) text += ", ";
                text += entry.aliases[i];
            }
        }
    }
    return text;
}

namespace {
bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
} // namespace

std::vector<CustomVocabularyEntry> parseCustomVocabularyText(std::string_view text) {
    std::vector<CustomVocabularyEntry> entries;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t lineStart = 0;
    auto flush = [&](int32_t end) {
        if (end > lineStart)
            if (auto entry = parseCustomVocabularyLine(text.substr(static_cast<std::size_t>(lineStart), static_cast<std::size_t>(end - lineStart))))
                entries.push_back(std::move(*entry));
    };
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && isLineBreak(c)) {
            flush(start);
            lineStart = i;
        }
    }
    flush(length);
    return entries;
}

std::optional<CustomVocabularyEntry> parseCustomVocabularyLine(std::string_view line) {
    std::string trimmed = quill::trimmingWhitespaceAndNewlines(line);
    if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
    CustomVocabularyEntry entry;
    auto colon = trimmed.find(':');
    if (colon == std::string::npos) {
        entry.text = trimmed;
        return entry;
    }
    entry.text = quill::trimmingWhitespaceAndNewlines(std::string_view(trimmed).substr(0, colon));
    if (entry.text.empty()) return std::nullopt;
    std::vector<std::string> pieces;
    std::string_view rest = std::string_view(trimmed).substr(colon + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto comma = rest.find(',', start);
        auto piece = rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!piece.empty()) pieces.push_back(quill::trimmingWhitespaceAndNewlines(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    entry.aliases = normalizedVocabularyAliases(pieces);
    return entry;
}

std::vector<std::string> normalizedVocabularyAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& alias : aliases) {
        std::string trimmed = quill::trimmingWhitespaceAndNewlines(alias);
        if (trimmed.empty()) continue;
        if (!seen.insert(lowercased(trimmed)).second) continue;
        out.push_back(std::move(trimmed));
    }
    return out;
}

void to_json(Json& json, const CustomVocabularyEntry& value) { json = value.encode(); }
void from_json(const Json& json, CustomVocabularyEntry& value) { value = CustomVocabularyEntry::decode(json); }
void to_json(Json& json, const Profile& value) { json = value.encode(); }
void from_json(const Json& json, Profile& value) { value = Profile::decode(json); }

} // namespace quillmere

QUILL_RECORD_HASH(quillmere::CustomVocabularyEntry)
QUILL_RECORD_HASH(quillmere::Profile)
