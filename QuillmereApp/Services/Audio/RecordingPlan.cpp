#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"

namespace quillmere {

bool insertsIntoOriginalField(OutputMode outputMode, InsertTargetPreference insertTarget) {
    return outputMode == OutputMode::insertAtCursorPreferred && insertTarget == InsertTargetPreference::originalField;
}

bool insertsIntoOriginalField(const Profile& profile) {
    return insertsIntoOriginalField(profile.outputMode, profile.insertTargetPreference);
}

} // namespace quillmere
