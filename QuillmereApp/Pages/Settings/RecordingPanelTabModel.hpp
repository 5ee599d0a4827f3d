#pragma once
#include <optional>
#include <string>
#include <vector>

#include "QuillmereApp/Config/AppConfig.hpp"

namespace quillmere::recording_panel_tab {

template <typename T>
struct Choice {
    T value;
    std::string title;
};
std::string title(RecordingOverlayStyle value);
std::string title(NotchUIDisplay value);
std::string title(RecordingOverlayPlacement value);
std::string title(RecordingOverlayFixedPosition value);
std::string title(NotchUIContent value);

// What the "Panel" box shows for the stored settings.
struct Rows {
    bool controlsEnabled;                     // every row but the switch, and the content box
    bool placementEnabled;
    std::optional<std::string> placementDetail;
    std::vector<Choice<RecordingOverlayPlacement>> placementOptions;
    bool showsPinnedPosition;                 // directly below Placement
    bool showsPreviewLines;
    std::string previewLinesLabel;            // the stored limit clamped to 2...10
};
Rows rows(const NotchUIConfig& notch);

// What the preview surface draws, taken from the configuration and the active profile.
struct PreviewFeed {
    NotchUIConfig notch;
    bool usesBackgroundAudio;
    std::string profileName;
    std::string profileLanguage;
};
PreviewFeed previewFeed(const AppConfig& config, const Profile& activeProfile);

} // namespace quillmere::recording_panel_tab
