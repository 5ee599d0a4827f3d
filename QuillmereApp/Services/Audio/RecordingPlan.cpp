#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"

namespace quillmere {

std::filesystem::path sixteenKilohertzWAVCompanionURL(const std::filesystem::path& recording) {
    return recording.parent_path() / (recording.stem().string() + "-16k.wav");
}

bool insertsIntoOriginalField(OutputMode outputMode, InsertTargetPreference insertTarget) {
    return outputMode == OutputMode::insertAtCursorPreferred && insertTarget == InsertTargetPreference::originalField;
}

bool insertsIntoOriginalField(const Profile& profile) {
    return insertsIntoOriginalField(profile.outputMode, profile.insertTargetPreference);
}

} // namespace quillmere
